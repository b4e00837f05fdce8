// The nios2elf emulation's five built-in linker scripts, made from one
// template so the executable, -n, -N, -r and -Ur texts cannot drift apart.
#include "vork/builtin_scripts.h"

#include <cstring>
#include <string>

namespace vork {

namespace {

// One output section of the template.  `full` is the body for an executable
// link, `plain` the body of a -r link (plain section names only); an empty
// `plain` means the same body.  Sections marked `final_only` are left out of
// -r links; `at_zero` sections sit at address 0 in every script.
struct section_rule {
  const char *name;
  const char *full;
  const char *plain;
  bool at_zero;
  bool final_only;
};

// Bodies are written in the script's own syntax; "\n" starts an indented
// line of a multi-line body.
const section_rule rules_before_data[] = {
    {".interp", "*(.interp)", "", false, false},
    {".hash", "*(.hash)", "", false, false},
    {".dynsym", "*(.dynsym)", "", false, false},
    {".dynstr", "*(.dynstr)", "", false, false},
    {".gnu.version", "*(.gnu.version)", "", false, false},
    {".gnu.version_d", "*(.gnu.version_d)", "", false, false},
    {".gnu.version_r", "*(.gnu.version_r)", "", false, false},
    {".rel.init", "*(.rel.init)", "", false, false},
    {".rela.init", "*(.rela.init)", "", false, false},
};

// Relocation sections whose executable rules take the ".*" and linkonce
// forms as well: name suffix and linkonce letter.
const struct {
  const char *suffix;
  // Null where the group has no linkonce form; make_script then leaves out the ".*" pattern too,
  // so .rel.fini gets just *(.rel.fini).
  const char *linkonce;
} rel_groups_a[] = {{"text", "t"}, {"fini", nullptr}, {"rodata", "r"}, {"data", "d"},
                    {"tdata", "td"}, {"tbss", "tb"}, {"ctors", nullptr}, {"dtors", nullptr},
                    {"got", nullptr}, {"sdata", "s"}, {"sbss", "sb"}, {"sdata2", "s2"},
                    {"sbss2", "sb2"}, {"bss", "b"}, {"plt", nullptr}};

void add_line(std::string &out, const std::string &line) {
  out += line;
  out += '\n';
}

// What stands between a section's name and its colon: the name padded to
// 16 columns, except in the lines these scripts have always laid out
// otherwise (users diff them against their own scripts).
std::string name_gap(const char *name) {
  // The gaps are stored as text, not widths, because some mix tabs and spaces. Names are compared
  // whole, so .rel.tdata and .tdata each need an entry.
  static const struct {
    const char *name;
    const char *gap;
  } odd[] = {{".rel.tdata", "\t  "},   {".rela.tdata", "\t  "},     {".rel.tbss", "\t  "},
             {".rela.tbss", "\t  "},   {".tdata", "\t  "},          {".tbss", "\t\t  "},
             {".eh_frame_hdr", " "},  {".preinit_array", "     "}, {".gcc_except_table", "   "},
             {".stab", "          "}, {".stabstr", "       "},     {".stab.excl", "     "},
             {".stab.exclstr", "  "}, {".stab.index", "    "},     {".stab.indexstr", " "},
             {".comment", "       "}, {".debug_varnames", "  "}};
  for (const auto &o : odd)
    if (std::strcmp(o.name, name) == 0) return o.gap;
  // .text has 5 characters and gets 11 spaces; .debug_typenames has 16 and still gets one, which
  // keeps the name apart from its colon.
  size_t length = std::strlen(name);
  return std::string(length < 16 ? 16 - length : 1, ' ');
}

// The body's newlines choose the layout: with none it becomes "{ body }" on the header line,
// otherwise its lines are indented in a block between braces. A fill goes after the closing brace,
// where the script syntax expects a section's fill value.
void add_section(std::string &out, const char *name, const std::string &body, bool at_zero,
                 const char *fill = nullptr, const char *indent = "    ") {
  std::string head = "  " + std::string(name) + name_gap(name);
  head += at_zero ? "0 :" : ":";
  if (body.find('\n') == std::string::npos) {
    head += " { " + body + " }";
  } else {
    head += "\n  {\n";
    // A trailing newline only asks for the block form.
    size_t last = body.back() == '\n' ? body.size() - 1 : body.size();
    // "*(.data)\n" has 9 characters, so last is 8: the loop writes one line, moves start to 9 and
    // stops without adding a blank line.
    size_t start = 0;
    while (start <= last) {
      size_t end = body.find('\n', start);
      if (end == std::string::npos || end > last) end = last;
      head += indent + body.substr(start, end - start) + "\n";
      start = end + 1;
    }
    head += "  }";
  }
  if (fill) head += std::string(" =") + fill;
  add_line(out, head);
}

void add_rule(std::string &out, const section_rule &rule, bool reloc) {
  if (reloc && rule.final_only) return;
  // An empty plain, as in the .interp rule, falls back to full.
  const char *body = reloc && *rule.plain ? rule.plain : rule.full;
  add_section(out, rule.name, body, rule.at_zero || reloc);
}

// The order of the calls is the order of the sections, and a symbol assignment takes the location
// counter where it stands, so moving a line can change a symbol's value. The three kinds for final
// links take the same branches after the title comment; -r and -Ur differ from each other just
// there and in .data.
std::string make_script(builtin_script_kind kind) {
  bool reloc = kind == script_relocatable || kind == script_relocatable_ctors;
  std::string out;
  switch (kind) {
    case script_default:
      add_line(out, "/* Default linker script, for normal executables */");
      break;
    case script_nmagic:
      add_line(out, "/* Script for -n: mix text and data on same page */");
      break;
    case script_omagic:
      add_line(out, "/* Script for -N: mix text and data on same page; don't align data */");
      break;
    case script_relocatable:
      add_line(out, "/* Script for vork -r: link without relocation */");
      break;
    case script_relocatable_ctors:
      add_line(out, "/* Script for vork -Ur: link w/out relocation, do create constructors */");
      break;
  }
  // The three names are the default, big-endian and little-endian formats; repeating one makes the
  // output little-endian whichever is asked for.
  add_line(out, "OUTPUT_FORMAT(\"elf32-littlenios2\", \"elf32-littlenios2\",\n"
                "\t      \"elf32-littlenios2\")");
  add_line(out, "OUTPUT_ARCH(nios2)");
  add_line(out, "ENTRY(_start)");
  if (!reloc) add_line(out, "SEARCH_DIR(\"/opt/nios2/nios2-linux-uclibc/lib\");");
  add_line(out, "SECTIONS\n{");
  if (!reloc) add_line(out, "  /* Read-only sections, merged into text segment: */");
  if (!reloc) add_line(out, "  PROVIDE (__executable_start = 0x0); . = 0x0;");
  for (const section_rule &rule : rules_before_data) add_rule(out, rule, reloc);
  for (const auto &group : rel_groups_a) {
    for (const char *rel : {".rel.", ".rela."}) {
      std::string name = std::string(rel) + group.suffix;
      std::string body = "*(" + name;
      // For text this gives *(.rel.text .rel.text.* .rel.gnu.linkonce.t.*) in an executable script
      // and *(.rel.text) under -r.
      if (group.linkonce && !reloc) {
        body += " " + name + ".*";
        body += std::string(" ") + rel + "gnu.linkonce." + group.linkonce + ".*";
      }
      body += ")";
      add_section(out, name.c_str(), body, reloc);
    }
  }
  add_section(out, ".init", "KEEP (*(.init))\n", reloc, "0x0001883a");
  add_section(out, ".plt", "*(.plt)", reloc);
  // Under -r just the plain names are merged. A section such as .text.foo matches no rule here and
  // stays separate, so the final link can still place or drop it on its own.
  add_section(out, ".text",
              reloc ? "*(.text .stub)\n*(.gnu.warning)"
                    : "*(.text .stub .text.* .gnu.linkonce.t.*)\n*(.gnu.warning)",
              reloc, "0x0001883a");
  add_section(out, ".fini", "KEEP (*(.fini))\n", reloc, "0x0001883a");
  if (!reloc) {
    add_line(out, "  PROVIDE (__etext = .);");
    add_line(out, "  PROVIDE (_etext = .);");
    add_line(out, "  PROVIDE (etext = .);");
  }
  add_section(out, ".rodata", reloc ? "*(.rodata)" : "*(.rodata .rodata.* .gnu.linkonce.r.*)",
              reloc);
  add_section(out, ".rodata1", "*(.rodata1)", reloc);
  add_section(out, ".sdata2", reloc ? "*(.sdata2)" : "*(.sdata2 .sdata2.* .gnu.linkonce.s2.*)",
              reloc);
  add_section(out, ".sbss2", reloc ? "*(.sbss2)" : "*(.sbss2 .sbss2.* .gnu.linkonce.sb2.*)",
              reloc);
  // Unlike its neighbours this passes false for every kind, so the -r scripts give it no address 0
  // either.
  add_section(out, ".eh_frame_hdr", "*(.eh_frame_hdr)", false);
  if (!reloc) {
    add_line(out, "  /* Adjust the address for the data segment. */");
    add_line(out, "  . = .;");
    add_line(out, "  /* Ensure the __preinit_array_start label is properly aligned. */");
    // 32 / 8 is 4 bytes, so 0x1002 becomes 0x1004. Otherwise the section's own alignment could put
    // padding after the start symbol, and a walk from that symbol would take the padding for a
    // pointer.
    add_line(out, "  . = ALIGN(32 / 8);");
  }
  for (const char *array : {"preinit_array", "init_array", "fini_array"}) {
    std::string name = std::string(".") + array;
    // The bounds stand outside the braces, so they work even when no input has the section: start
    // then equals end.
    if (!reloc) add_line(out, "  PROVIDE (__" + std::string(array) + "_start = .);");
    add_section(out, name.c_str(), "*(" + name + ")", reloc);
    if (!reloc) add_line(out, "  PROVIDE (__" + std::string(array) + "_end = .);");
  }
  // CONSTRUCTORS is where the linker puts the constructor tables it builds itself. Plain -r builds
  // none, so its .data leaves the command out, while -Ur and final links have it.
  if (kind == script_relocatable)
    add_section(out, ".data", "*(.data)\n", reloc);
  else if (kind == script_relocatable_ctors)
    add_section(out, ".data", "*(.data)\nSORT(CONSTRUCTORS)", reloc);
  else
    add_section(out, ".data", "*(.data .data.* .gnu.linkonce.d.*)\nSORT(CONSTRUCTORS)", reloc);
  add_section(out, ".data1", "*(.data1)", reloc);
  add_section(out, ".tdata", reloc ? "*(.tdata)" : "*(.tdata .tdata.* .gnu.linkonce.td.*)",
              reloc);
  add_section(out, ".tbss",
              reloc ? "*(.tbss)" : "*(.tbss .tbss.* .gnu.linkonce.tb.*) *(.tcommon)", reloc);
  add_section(out, ".eh_frame", "KEEP (*(.eh_frame))", reloc);
  add_section(out, ".gcc_except_table", "*(.gcc_except_table)", reloc);
  add_section(out, ".dynamic", "*(.dynamic)", reloc);
  if (!reloc) {
    // An input section goes to the first pattern that matches it, so the order of these lines sets
    // the order of the table. The EXCLUDE_FILE line passes over crtend's part, which is then left
    // for the last pattern, after the sorted .ctors.* or .dtors.* sections.
    for (const char *table : {"ctors", "dtors"}) {
      std::string t = table;
      add_section(out, ("." + t).c_str(),
                  "/* Constructors from crtbegin.o come first; those of crtend.o last. */\n"
                  "KEEP (*crtbegin*.o(." + t + "))\n"
                  "KEEP (*(EXCLUDE_FILE (*crtend*.o ) ." + t + "))\n"
                  "KEEP (*(SORT(." + t + ".*)))\n"
                  "KEEP (*(." + t + "))",
                  false);
    }
  }
  add_section(out, ".jcr", "KEEP (*(.jcr))", reloc);
  if (!reloc) {
    // With the location counter at 0x12345, ALIGN(16) gives 0x12350 and _gp becomes 0x1a340.
    // Signed 16-bit offsets from there reach 0x12340 to 0x2233f, nearly 64 KiB of what follows, so
    // this has to stand before .got and .sdata.
    add_line(out, "  _gp = ALIGN(16) + 0x7ff0;");
    add_line(out, "  PROVIDE(gp = _gp);");
  }
  add_section(out, ".got", "*(.got.plt) *(.got)", reloc);
  add_section(out, ".sdata", reloc ? "*(.sdata)\n" : "*(.sdata .sdata.* .gnu.linkonce.s.*)\n",
              reloc);
  if (!reloc) {
    // Both symbols are taken before .sbss, so the range from __bss_start to _end holds .sbss and
    // .bss and can be cleared in one pass.
    add_line(out, "  _edata = .;");
    add_line(out, "  PROVIDE (edata = .);");
    add_line(out, "  __bss_start = .;");
    add_section(out, ".sbss",
                "PROVIDE (__sbss_start = .);\n"
                "PROVIDE (___sbss_start = .);\n"
                "*(.dynsbss)\n"
                "*(.sbss .sbss.* .gnu.linkonce.sb.*)\n"
                "*(.scommon)\n"
                "PROVIDE (__sbss_end = .);\n"
                "PROVIDE (___sbss_end = .);",
                false);
    add_section(out, ".bss",
                "*(.dynbss)\n"
                "*(.bss .bss.* .gnu.linkonce.b.*)\n"
                "*(COMMON)\n"
                "/* Align here so that _end is aligned whether or not .bss is empty. */\n"
                ". = ALIGN(32 / 8);",
                false, nullptr, "   ");
    add_line(out, "  . = ALIGN(32 / 8);");
    add_line(out, "  _end = .;");
    add_line(out, "  PROVIDE (end = .);");
  } else {
    add_section(out, ".sbss", "*(.dynsbss)\n*(.sbss)\n*(.scommon)", true);
    add_section(out, ".bss", "*(.dynbss)\n*(.bss)\n*(COMMON)", true, nullptr, "   ");
  }
  add_line(out, "  /* Stabs and DWARF sections live at address 0. */");
  for (const char *name : {".stab", ".stabstr", ".stab.excl", ".stab.exclstr", ".stab.index",
                           ".stab.indexstr", ".comment", ".debug", ".line", ".debug_srcinfo",
                           ".debug_sfnames", ".debug_aranges", ".debug_pubnames"})
    add_section(out, name, std::string("*(") + name + ")", true);
  // Kept apart from the lists around it because it also takes a linkonce pattern, in the -r
  // scripts too.
  add_section(out, ".debug_info", "*(.debug_info .gnu.linkonce.wi.*)", true);
  for (const char *name : {".debug_abbrev", ".debug_line", ".debug_frame", ".debug_str",
                           ".debug_loc", ".debug_macinfo", ".debug_weaknames",
                           ".debug_funcnames", ".debug_typenames", ".debug_varnames"})
    add_section(out, name, std::string("*(") + name + ")", true);
  // A -r script has no rule for this note, so it stays in the output for the final link to see.
  if (!reloc) add_line(out, "  /DISCARD/ : { *(.note.GNU-stack) }");
  add_line(out, "}");
  return out;
}

}  // namespace

const char *builtin_script_text(builtin_script_kind kind) {
  // The five texts are built together on the first call and kept. They must follow the enum's
  // values 0 to 4, because kind is used directly as the index.
  static const std::string texts[] = {
      make_script(script_default), make_script(script_nmagic), make_script(script_omagic),
      make_script(script_relocatable), make_script(script_relocatable_ctors)};
  return texts[kind].c_str();
}

// Relocatable output wins over both paging flags, and writable text wins over the lack of demand
// paging. build_constructors counts only together with relocatable: (false, true, true, false)
// gives script_nmagic.
builtin_script_kind choose_builtin_script(bool relocatable, bool build_constructors,
                                          bool text_read_only, bool demand_paged) {
  if (relocatable && build_constructors) return script_relocatable_ctors;
  if (relocatable) return script_relocatable;
  if (!text_read_only) return script_omagic;
  if (!demand_paged) return script_nmagic;
  return script_default;
}

}  // namespace vork
