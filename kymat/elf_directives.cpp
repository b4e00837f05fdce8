// ELF directives: .section with flags, types, entity sizes and groups,
// .previous/.pushsection/.popsection/.subsection, .type, .size, .weak,
// .local, visibility, .symver, .comm/.lcomm/.tls_common, .ident, .version,
// .line and the vtable relocations; the writer's ELF hooks.
#include "kymat/elf_directives.h"

#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kymat/config/nios2.h"
#include "kymat/data_directives.h"
#include "kymat/directives.h"
#include "kymat/frags.h"
#include "kymat/input.h"
#include "kymat/messages.h"
#include "kymat/output_file.h"
#include "kymat/read.h"
#include "kymat/section_directives.h"
#include "kymat/symbol_directives.h"
#include "kymat/symbols.h"
#include "kymat/write.h"
#include "xof/elf.h"
#include "xof/xof.h"

namespace kymat {

// The ELF words of a section the directives set.
struct elf_section_attributes {
  // Zero means no directive gave a type; elf_output_section then leaves the header's type as it
  // is.
  uint32_t type = 0;
  uint32_t flags = 0;  // SHF_*
  // Signature name of the group, empty for a section in none. finish_file gathers members by this
  // string.
  std::string group;
  bool is_group = false;
  std::vector<asm_section*> members;  // of a group section
};

namespace {

// Reached from the sections themselves: a lookup by section for each of
// hundreds of thousands of sections misses the cache every time.
std::deque<elf_section_attributes> attribute_store;

// Makes the attributes on first use. A deque does not move its elements when it grows at the end,
// so the pointer kept in the section stays good.
elf_section_attributes& attributes_of(asm_section* section) {
  if (!section->elf) section->elf = &attribute_store.emplace_back();
  return *section->elf;
}

// Holds the current and the previous position together, so that .popsection also brings back what
// .previous would return to.
struct stack_node {
  asm_section* section;
  int subsection;
  asm_section* previous;
  int previous_subsection;
};

// The target of .previous; null until a first switch has been recorded.
asm_section* prior_section = nullptr;
int prior_subsection = 0;
std::vector<stack_node> section_stack;
asm_section* comment_section = nullptr;
// Alignment of common symbols in bytes, not as a power of two. It waits here until
// elf_output_symbol puts it into the symbol's value field.
std::unordered_map<const asm_symbol*, uint32_t> common_alignment;

// Has to be called before the section changes, because it saves whatever is current at that
// moment.
void record_previous() {
  prior_section = now_seg;
  prior_subsection = now_subseg;
}

// Takes a quoted string or a bare word that ends at a blank, tab, comma or end of statement. An
// empty result tells the caller to give up; in the failing cases the rest of the statement has
// already been skipped.
std::string read_section_name() {
  skip_whitespace();
  if (*input_pointer == '"') {
    int length = 0;
    char* s = demand_copy_c_string(&length);
    if (!s) {
      skip_rest_of_statement();
      return std::string();
    }
    return std::string(s, static_cast<size_t>(length));
  }
  char* start = input_pointer;
  while (!is_end_of_statement_char(*input_pointer) && !strchr("\t, ", *input_pointer)) input_pointer++;
  std::string name(start, input_pointer);
  if (name.empty()) {
    asm_error("missing name");
    skip_rest_of_statement();
  }
  return name;
}

// Stops at a dot as well, although a dot may be part of a symbol name.
std::string read_word() {
  char* start = input_pointer;
  while (is_part_of_name(*input_pointer) && *input_pointer != '.') input_pointer++;
  return std::string(start, input_pointer);
}

// An unknown word only warns and yields 0, which counts as no type given, so a matching row of the
// special-section table can still supply one.
uint32_t section_type_word(const std::string& word) {
  if (word == "progbits") return SHT_PROGBITS;
  if (word == "nobits") return SHT_NOBITS;
  if (word == "note") return SHT_NOTE;
  asm_warning("unrecognized section type");
  return 0;
}

// The library flags of ELF section attributes.
uint32_t section_flags_of(uint32_t type, uint32_t attributes) {
  // Read-only is the default and is lifted by SHF_WRITE. Allocated NOBITS sections get SEC_ALLOC
  // without SEC_LOAD, as they have no bytes to load. So "aw" with progbits gives SEC_RELOC,
  // SEC_ALLOC and SEC_LOAD before the processor adds its own bits.
  uint32_t flags = SEC_RELOC;
  if (!(attributes & SHF_WRITE)) flags |= SEC_READONLY;
  if (attributes & SHF_ALLOC) flags |= SEC_ALLOC;
  if ((attributes & SHF_ALLOC) && type != SHT_NOBITS) flags |= SEC_LOAD;
  if (attributes & SHF_EXECINSTR) flags |= SEC_CODE;
  if (attributes & SHF_MERGE) flags |= SEC_MERGE;
  if (attributes & SHF_TLS) flags |= SEC_THREAD_LOCAL;
  return nios2_section_flag_bits(flags, attributes);
}

// The flags that count as a change when a section is entered again. SEC_HAS_CONTENTS is left out
// because it is added only at creation, so comparing it would warn on every repeated directive.
constexpr uint32_t compared_flags =
    SEC_ALLOC | SEC_LOAD | SEC_READONLY | SEC_CODE | SEC_THREAD_LOCAL | SEC_LINK_ONCE | SEC_MERGE;

// Enters the section and settles its attributes. The first directive for a section defines them;
// later ones are only compared with what is stored, and differences are reported, not applied.
void switch_section(const std::string& name, uint32_t type, uint32_t attributes, uint32_t entsize,
                    const std::string& group, bool linkonce, bool push) {
  // The push comes before record_previous, which overwrites the previous pair that the stack node
  // must keep.
  if (push) section_stack.push_back({now_seg, now_subseg, prior_section, prior_subsection});
  record_previous();

  bool existed;
  asm_section* sec = section_enter(name.c_str(), 0, &existed);
  elf_section_attributes& ea = attributes_of(sec);

  const xof_elf_special_section* row = nullptr;
  if (xof_file* out = output_file_library())
    row = xof_elf_special_section_attributes(out, name.c_str());
  // A name in the special-section table has expected values. A missing type is filled in from it.
  // A differing type is replaced if the section exists already or the table asks for one of the
  // array types; otherwise the given type stands, with a warning unless the table says note.
  if (row) {
    if (type == 0) {
      type = row->type;
    } else if (type != row->type) {
      if (existed || row->type == SHT_INIT_ARRAY || row->type == SHT_FINI_ARRAY ||
          row->type == SHT_PREINIT_ARRAY) {
        asm_warning("ignoring incorrect section type for %s", name.c_str());
        type = row->type;
      } else if (row->type != SHT_NOTE) {
        asm_warning("setting incorrect section type for %s", name.c_str());
      }
    }
    // Attributes asked for beyond the table's. If the table held alloc and execinstr and the
    // source said "aw", the extra bit would be write: the warning is given and "aw" stays as
    // written, without execinstr. With nothing extra, the table's bits are added.
    uint32_t extra = attributes & ~row->attributes;
    if (!existed && extra) {
      bool silent = (row->type == SHT_NOTE && (attributes == SHF_ALLOC || attributes == SHF_EXECINSTR)) ||
                    (row->suffix_length == -2 && (extra & ~(SHF_MERGE | SHF_STRINGS)) == 0);
      bool exact_alloc = attributes == SHF_ALLOC &&
                         (name == ".interp" || name == ".strtab" || name == ".symtab");
      if (exact_alloc) {
      } else if (silent) {
        attributes |= row->attributes;
      } else {
        asm_warning("setting incorrect section attributes for %s", name.c_str());
      }
    } else if (!existed) {
      attributes |= row->attributes;
    }
  }

  uint32_t flags = section_flags_of(type, attributes);
  // Only a new section has its type, flags, entity size and group stored. The entity size is taken
  // only while SEC_MERGE is set, and the section symbol is made here too.
  if (!existed) {
    if (type != 0) ea.type = type;
    if (attributes != 0) ea.flags = attributes;
    if (type == SHT_NOBITS) section_info_of(sec)->bss = true;
    if (linkonce) flags |= SEC_LINK_ONCE;
    if (type != SHT_NOBITS) flags |= SEC_HAS_CONTENTS;
    sec->flags = flags;
    if (flags & SEC_MERGE) sec->entsize = entsize;
    ea.group = group;
    // A directive without attributes simply returns to the section, so no comparison is made.
    // Re-entering an "ax" section as "aw" differs in SEC_READONLY and SEC_CODE: it warns, and the
    // section stays executable and read-only.
    section_symbol(sec);
  } else if (attributes != 0) {
    if ((flags ^ sec->flags) & compared_flags & ~SEC_LINK_ONCE) {
      asm_warning("ignoring changed section attributes for %s", name.c_str());
    } else if ((flags & SEC_MERGE) && entsize != sec->entsize) {
      asm_warning("ignoring changed section entity size for %s", name.c_str());
    } else if ((attributes & SHF_GROUP) && group != ea.group) {
      asm_warning("ignoring new section group for %s", name.c_str());
    }
  }
}

}  // namespace

// --- sections ---------------------------------------------------------------------

void obj_elf_section(int push) {
  if (opts.mri_mode) {
    record_previous();
    mri_section_refusal();
    return;
  }
  // The fields come in a fixed order: name, flags, type, entity size, group, comdat. For example
  // .section .s,"aMSG",@progbits,1,sig,comdat gives entity size 1, group "sig" and linkonce.
  std::string name = read_section_name();
  if (name.empty()) return;
  uint32_t type = 0;
  uint32_t attributes = 0;
  uint32_t entsize = 0;
  std::string group;
  bool linkonce = false;
  skip_whitespace();
  if (*input_pointer == ',') {
    input_pointer++;
    skip_whitespace();
    if (*input_pointer == '"') {
      int length = 0;
      char* letters = demand_copy_c_string(&length);
      if (!letters) return;
      for (int i = 0; i < length; i++) {
        switch (letters[i]) {
          case 'a':
            attributes |= SHF_ALLOC;
            // Directly after "a", a small "m" means merge and a small "s" after that means
            // strings, so "ams" equals "aMS". Anywhere else these letters fall through to the
            // processor's own letters.
            if (letters[i + 1] == 'm') {
              attributes |= SHF_MERGE;
              i++;
              if (letters[i + 1] == 's') {
                attributes |= SHF_STRINGS;
                i++;
              }
            }
            break;
          case 'w': attributes |= SHF_WRITE; break;
          case 'x': attributes |= SHF_EXECINSTR; break;
          case 'M': attributes |= SHF_MERGE; break;
          case 'S': attributes |= SHF_STRINGS; break;
          case 'G': attributes |= SHF_GROUP; break;
          case 'T': attributes |= SHF_TLS; break;
          default: {
            const char* message = nullptr;
            // Letters not known here are offered to the processor; zero bits means that it does
            // not know the letter either, and assembly stops with its message.
            uint32_t bits = nios2_section_letter(letters[i], &message);
            if (!bits) asm_fatal("%s", message);
            attributes |= bits;
          }
        }
      }
      skip_whitespace();
      if (*input_pointer == ',') {
        input_pointer++;
        skip_whitespace();
        // The type may be quoted or follow @ or %. With anything else it stays 0.
        if (*input_pointer == '"') {
          int l = 0;
          char* word = demand_copy_c_string(&l);
          if (!word) return;
          type = section_type_word(std::string(word, static_cast<size_t>(l)));
        } else if (*input_pointer == '@' || *input_pointer == '%') {
          input_pointer++;
          type = section_type_word(read_word());
        }
        skip_whitespace();
        // The entity size field is present only for merge sections, so for others the next field
        // is the group. A missing or negative size removes SHF_MERGE, which keeps SEC_MERGE from
        // being set without a usable size.
        if ((attributes & SHF_MERGE) && *input_pointer == ',') {
          input_pointer++;
          int32_t size = read_absolute_expression();
          skip_whitespace();
          if (size < 0) {
            asm_warning("invalid merge entity size");
            attributes &= ~SHF_MERGE;
            size = 0;
          }
          entsize = static_cast<uint32_t>(size);
        } else if (attributes & SHF_MERGE) {
          asm_warning("entity size for SHF_MERGE not specified");
          attributes &= ~SHF_MERGE;
        }
        if ((attributes & SHF_GROUP) && *input_pointer == ',') {
          input_pointer++;
          skip_whitespace();
          char* start = input_pointer;
          while (!is_end_of_statement_char(*input_pointer) && !strchr("\t, ", *input_pointer))
            input_pointer++;
          group.assign(start, input_pointer);
          skip_whitespace();
          if (strncmp(input_pointer, ",comdat", 7) == 0) {
            input_pointer += 7;
            linkonce = true;
          }
          // With no signature name the section cannot belong to a group, so the flag goes too.
          if (group.empty()) attributes &= ~SHF_GROUP;
        } else if (attributes & SHF_GROUP) {
          asm_warning("group name for SHF_GROUP not specified");
          attributes &= ~SHF_GROUP;
        }
      } else {
        // Entity size and group can only follow a type. If the statement ends after the flags,
        // neither can be given, and both flags are dropped with a warning.
        if (attributes & SHF_MERGE) {
          asm_warning("entity size for SHF_MERGE not specified");
          attributes &= ~SHF_MERGE;
        }
        if (attributes & SHF_GROUP) {
          asm_warning("group name for SHF_GROUP not specified");
          attributes &= ~SHF_GROUP;
        }
      }
      // In a group, the name prefix alone is enough for link-once treatment, without ",comdat".
      if (name.rfind(".gnu.linkonce", 0) == 0 && !group.empty()) linkonce = true;
    } else {
      // The other syntax is a list of words such as #alloc,#write. It sets attributes only; type,
      // entity size and group keep their empty defaults.
      for (;;) {
        skip_whitespace();
        if (*input_pointer != '#') {
          asm_error("character following name is not '#'");
          skip_rest_of_statement();
          return;
        }
        input_pointer++;
        std::string word = read_word();
        if (word == "write")
          attributes |= SHF_WRITE;
        else if (word == "alloc")
          attributes |= SHF_ALLOC;
        else if (word == "execinstr")
          attributes |= SHF_EXECINSTR;
        else if (word == "tls")
          attributes |= SHF_TLS;
        else
          asm_warning("unrecognized section attribute");
        skip_whitespace();
        if (*input_pointer != ',') break;
        input_pointer++;
      }
    }
  }
  demand_end_of_statement();
  switch_section(name, type, attributes, entsize, group, linkonce, push != 0);
}

// The target is copied first because record_previous overwrites it with the current position. Two
// .previous in a row therefore lead back to where they started.
void obj_elf_previous(int) {
  if (!prior_section) {
    asm_warning(".previous without corresponding .section; ignored");
    return;
  }
  asm_section* s = prior_section;
  int sub = prior_subsection;
  record_previous();
  subsection_switch(s, sub);
}

void obj_elf_popsection(int) {
  if (section_stack.empty()) {
    asm_warning(".popsection without corresponding .pushsection; ignored");
    return;
  }
  stack_node node = section_stack.back();
  section_stack.pop_back();
  // Restores the pair saved by the push rather than recording the section being left, so .previous
  // acts as it did before .pushsection.
  prior_section = node.previous;
  prior_subsection = node.previous_subsection;
  subsection_switch(node.section, node.subsection);
}

void obj_elf_subsection(int) {
  record_previous();
  int32_t sub = read_absolute_expression();
  subsection_switch(now_seg, sub);
  demand_end_of_statement();
}

void obj_elf_text(int value) {
  record_previous();
  s_text(value);
}

void obj_elf_data(int value) {
  record_previous();
  s_data(value);
}

// --- symbols ------------------------------------------------------------------------

namespace {

// Returns an empty string if no name starts here; the caller reports it.
std::string read_symbol_name() {
  skip_whitespace();
  char* start = input_pointer;
  if (!is_name_beginner(*start)) return std::string();
  // scan_symbol_name ends the name in the input buffer and returns the character it replaced. That
  // character is put back once the name is copied, because callers go on to test for a comma.
  char end = scan_symbol_name();
  std::string name(start, static_cast<size_t>(input_pointer - start));
  *input_pointer = end;
  return name;
}

// Runs f on each symbol of a comma-separated list, creating those not yet known. At least one name
// is needed, but a comma at the end of the statement is accepted.
template <class F>
void for_each_name(F f) {
  for (;;) {
    std::string name = read_symbol_name();
    if (name.empty()) {
      asm_error("expected symbol name");
      skip_rest_of_statement();
      return;
    }
    f(local_symbol_convert(symbol_find_or_create(name.c_str())));
    skip_whitespace();
    if (*input_pointer != ',') break;
    input_pointer++;
    skip_whitespace();
    if (is_end_of_statement_char(*input_pointer)) break;
  }
  demand_end_of_statement();
}

// Called by common_worker once name and size are read. It handles the optional last operand, a
// quoted segment name or an alignment, and returns null on an error so that callers add no flags.
asm_symbol* elf_common_tail(int, asm_symbol* s, uint32_t size) {
  int align = 0;
  skip_whitespace();
  if (*input_pointer == ',') {
    char* after = input_pointer + 1;
    while (*after == ' ') after++;
    if (*after == '"') {
      input_pointer = after;
      int l = 0;
      char* text = demand_copy_c_string(&l);
      if (!text) return nullptr;
      std::string word(text, static_cast<size_t>(l));
      // The four words only pass the check; whichever is given, the symbol goes to the common
      // section.
      if (word != "bss" && word != ".bss" && word != "data" && word != ".data") {
        asm_error("bad .common segment %s", word.c_str());
        skip_rest_of_statement();
        return nullptr;
      }
      symbol_make_global(s);
      symbol_value_set(s, static_cast<int32_t>(size));
      symbol_set_section(s, common_section);
      s->sym_flags |= SYM_OBJECT;
      return s;
    }
    align = parse_common_alignment(false);
    if (align < 0) return nullptr;
  }
  // A symbol marked local gets its storage in .bss at once instead of being left as common for the
  // linker.
  if (s->elf && s->elf->local) {
    // Finds the smallest power of two not below the alignment: 8 gives 3, and 6 also gives 3. The
    // cap at 31 keeps the shift within an int and ends the loop.
    int power = 0;
    while ((1 << power) < align && power < 31) power++;
    bss_allocate(s, size, align ? power : 0);
    symbol_make_local(s);
  } else {
    symbol_make_global(s);
    // A nonzero constant already in the symbol is kept, so repeating the directive with another
    // size does not replace the first.
    if (!(s->value.kind == O_constant && s->value.add_number != 0)) symbol_value_set(s, static_cast<int32_t>(size));
    symbol_set_section(s, common_section);
    common_alignment[s] = static_cast<uint32_t>(align);
  }
  s->sym_flags |= SYM_OBJECT;
  return s;
}

}  // namespace

// Lets code elsewhere enter an alignment, in bytes, in the same table that elf_common_tail fills.
// A later call for the symbol replaces the earlier value.
void elf_set_common_alignment(asm_symbol* symbol, uint32_t alignment) {
  common_alignment[symbol] = alignment;
}

void obj_elf_comm(int is_common) {
  if (opts.mri_mode && is_common) {
    mri_common_directive(0);
    return;
  }
  common_worker(0, elf_common_tail);
}

void obj_elf_tls_common(int) {
  asm_symbol* s = common_worker(0, elf_common_tail);
  // The worker returns null after an error, hence the test.
  if (s) s->sym_flags |= SYM_THREAD_LOCAL;
}

void obj_elf_lcomm(int) {
  asm_symbol* s = common_worker(0, [](int param, asm_symbol* sym, uint32_t size) {
    return local_common_place(param, sym, size);
  });
  if (s) s->sym_flags |= SYM_OBJECT;
}

void obj_elf_local(int) {
  for_each_name([](asm_symbol* s) {
    symbol_make_local(s);
    // The mark is what elf_common_tail looks at, so .local must come before .comm for the symbol
    // to land in .bss.
    symbol_elf(s)->local = true;
  });
}

void obj_elf_weak(int) {
  for_each_name([](asm_symbol* s) {
    symbol_make_weak(s);
    // Sets the same mark as .local, so a later .comm of this name takes its storage from .bss.
    symbol_elf(s)->local = true;
  });
}

void obj_elf_visibility(int v) {
  for_each_name([v](asm_symbol* s) {
    symbol_elf_data* e = symbol_elf(s);
    // Visibility sits in the low two bits of st_other, so v must be 0 to 3. The other bits are
    // kept, and the last directive for a symbol wins.
    e->other = static_cast<uint8_t>((e->other & ~3) | v);
  });
}

void obj_elf_type(int) {
  std::string name = read_symbol_name();
  if (name.empty()) {
    asm_error("expected symbol name");
    skip_rest_of_statement();
    return;
  }
  asm_symbol* s = local_symbol_convert(symbol_find_or_create(name.c_str()));
  skip_whitespace();
  // The comma is optional, and so is one leading quote, #, % or @ before the type word.
  if (*input_pointer == ',') input_pointer++;
  skip_whitespace();
  if (*input_pointer == '"' || *input_pointer == '#' || *input_pointer == '%' || *input_pointer == '@')
    input_pointer++;
  char* start = input_pointer;
  while (is_part_of_name(*input_pointer)) input_pointer++;
  std::string word(start, input_pointer);
  // Flags are only added. notype clears nothing, and a symbol declared function and later object
  // carries both flags.
  if (word == "function" || word == "STT_FUNC")
    s->sym_flags |= SYM_FUNCTION;
  else if (word == "object" || word == "STT_OBJECT")
    s->sym_flags |= SYM_OBJECT;
  else if (word == "tls_object" || word == "STT_TLS")
    s->sym_flags |= SYM_OBJECT | SYM_THREAD_LOCAL;
  else if (word != "notype" && word != "STT_NOTYPE")
    asm_error("unrecognized symbol type \"%s\"", word.c_str());
  if (*input_pointer == '"') input_pointer++;
  demand_end_of_statement();
}

void obj_elf_size(int) {
  std::string name = read_symbol_name();
  if (name.empty()) {
    asm_error("expected symbol name");
    skip_rest_of_statement();
    return;
  }
  skip_whitespace();
  if (*input_pointer != ',') {
    asm_error("expected comma after name `%s' in .size directive", name.c_str());
    skip_rest_of_statement();
    return;
  }
  input_pointer++;
  expression e;
  expr(0, &e);
  asm_symbol* s = local_symbol_convert(symbol_find_or_create(name.c_str()));
  symbol_elf_data* d = symbol_elf(s);
  if (e.kind == O_absent) {
    asm_error("missing expression in .size directive");
    e.kind = O_constant;
    e.add_number = 0;
  }
  // A constant is final and discards an expression left by an earlier .size. Anything else, such
  // as .-f, is copied to lasting storage and worked out in finish_symbol, when addresses are
  // known.
  if (e.kind == O_constant) {
    d->st_size = static_cast<uint32_t>(e.add_number);
    d->size = nullptr;
  } else {
    d->size = static_cast<expression*>(notes_alloc(sizeof(expression)));
    *d->size = e;
  }
  demand_end_of_statement();
}

void obj_elf_symver(int) {
  std::string name = read_symbol_name();
  if (name.empty()) {
    asm_error("expected symbol name");
    skip_rest_of_statement();
    return;
  }
  asm_symbol* s = local_symbol_convert(symbol_find_or_create(name.c_str()));
  skip_whitespace();
  if (*input_pointer != ',') {
    asm_error("expected comma after name in .symver");
    skip_rest_of_statement();
    return;
  }
  input_pointer++;
  skip_whitespace();
  char* start = input_pointer;
  while (is_part_of_name(*input_pointer) || *input_pointer == '@') input_pointer++;
  std::string version(start, input_pointer);
  symbol_elf_data* d = symbol_elf(s);
  // Repeating the same version is harmless, while a different one is an error and the first stays.
  // The symbol itself is renamed or given an alias only in finish_symbol.
  if (d->version_name) {
    if (version != d->version_name) {
      asm_error("multiple versions [`%s'|`%s'] for symbol `%s'", d->version_name, version.c_str(),
                name.c_str());
      skip_rest_of_statement();
      return;
    }
  } else {
    d->version_name = notes_copy(version.c_str());
    if (version.find('@') == std::string::npos) {
      asm_error("missing version name in `%s' for symbol `%s'", version.c_str(), name.c_str());
      skip_rest_of_statement();
      return;
    }
  }
  demand_end_of_statement();
}

void obj_elf_vtable_inherit(int) {
  skip_whitespace();
  if (*input_pointer == '#') input_pointer++;
  std::string child = read_symbol_name();
  asm_symbol* cs = child.empty() ? nullptr : symbol_lookup(child.c_str());
  // The child must already be defined at a place in a fragment, because the relocation below is
  // attached at that very position.
  if (!cs || !cs->sym_frag || cs->sym_frag == &zero_address_frag) {
    asm_error("expected `%s' to have already been set for .vtable_inherit", child.c_str());
    skip_rest_of_statement();
    return;
  }
  skip_whitespace();
  if (*input_pointer != ',') {
    asm_error("expected comma after name in .vtable_inherit");
    skip_rest_of_statement();
    return;
  }
  input_pointer++;
  skip_whitespace();
  if (*input_pointer == '#') input_pointer++;
  asm_symbol* parent;
  // A lone 0 means that there is no parent and becomes the absolute symbol. The test of the next
  // character keeps a longer word starting with 0 out of this case.
  if (*input_pointer == '0' && !is_part_of_name(input_pointer[1])) {
    input_pointer++;
    parent = &abs_symbol;
  } else {
    std::string pname = read_symbol_name();
    parent = symbol_find_or_create(pname.c_str());
  }
  demand_end_of_statement();
  // Size 0 makes this a pure marker: it covers no bytes of the section.
  fix_new_internal(cs->sym_frag, static_cast<uint32_t>(cs->value.add_number), 0, parent, nullptr, 0,
                   false, RELOC_VTABLE_INHERIT);
}

void obj_elf_vtable_entry(int) {
  skip_whitespace();
  if (*input_pointer == '#') input_pointer++;
  std::string name = read_symbol_name();
  asm_symbol* s = symbol_find_or_create(name.c_str());
  skip_whitespace();
  if (*input_pointer != ',') {
    asm_error("expected comma after name in .vtable_entry");
    skip_rest_of_statement();
    return;
  }
  input_pointer++;
  if (*input_pointer == '#') input_pointer++;
  int32_t offset = read_absolute_expression();
  demand_end_of_statement();
  // Also a marker of size 0, placed at the current position, with the table offset as its addend.
  fix_new_internal(frag_now, static_cast<uint32_t>(frag_current_offset()), 0, s, nullptr, offset,
                   false, RELOC_VTABLE_ENTRY);
}

// --- notes and comments -------------------------------------------------------------

void obj_elf_version(int) {
  skip_whitespace();
  if (*input_pointer != '"') {
    asm_error("expected quoted string");
    skip_rest_of_statement();
    return;
  }
  input_pointer++;
  char* start = input_pointer;
  while (*input_pointer != '"' && !is_end_of_statement_char(*input_pointer)) input_pointer++;
  std::string text(start, input_pointer);
  if (*input_pointer == '"') input_pointer++;
  asm_section* saved = now_seg;
  int saved_sub = now_subseg;
  asm_section* note = section_enter(".note", 0);
  if (!(note->flags & SEC_HAS_CONTENTS)) note->flags = SEC_HAS_CONTENTS | SEC_READONLY;
  // Length of the text plus its zero byte, rounded up to 4. Five characters give (5 + 4) & ~3 = 8,
  // which matches the bytes written below: text, one zero, then padding to the boundary.
  uint32_t namesz = static_cast<uint32_t>((text.size() + 4) & ~3u);
  unsigned char* p = frag_extend(12);
  number_to_chars_littleendian(p, namesz, 4);
  number_to_chars_littleendian(p + 4, 0, 4);
  number_to_chars_littleendian(p + 8, 1, 4);
  for (char c : text) frag_append_byte(c);
  frag_append_byte(0);
  frag_pad_to_alignment(2, 0, 0);
  subsection_switch(saved, saved_sub);
  demand_end_of_statement();
}

void obj_elf_ident(int) {
  asm_section* saved = now_seg;
  int saved_sub = now_subseg;
  // The first .ident creates the section and puts a single zero byte in front of the strings;
  // later ones just append.
  if (!comment_section) {
    comment_section = section_enter(".comment", 0);
    comment_section->flags = SEC_HAS_CONTENTS | SEC_READONLY;
    frag_append_byte(0);
  } else {
    subsection_switch(comment_section, 0);
  }
  string_directive(1);
  subsection_switch(saved, saved_sub);
}

void obj_elf_line(int) {
  new_logical_line(nullptr, read_absolute_expression());
  demand_end_of_statement();
}

// --- writer hooks -------------------------------------------------------------------

namespace {

bool used(const asm_symbol* s) { return (s->flags & (SF_USED | SF_USED_IN_RELOC)) != 0; }

// Runs over undefined symbols and removes unused ones that would otherwise reach the symbol table
// for no reason: those with an "@@@" version, and weak ones without any version.
void finish_before_adjust() {
  for (asm_symbol* s = symbol_root; s;) {
    // Read before the body, since s may be unlinked from the list.
    asm_symbol* next = s->next;
    if (s->section == undefined_section) {
      const char* v = s->elf ? s->elf->version_name : nullptr;
      if (v && strstr(v, "@@@")) {
        std::string name(v);
        // For an undefined symbol "@@@" means a plain reference, so two signs go: foo@@@V1 becomes
        // foo@V1.
        name.erase(name.find("@@@"), 2);
        s->elf->version_name = notes_copy(name.c_str());
        if (!used(s)) symbol_remove(s);
      } else if (!v && symbol_is_weak(s) && !used(s)) {
        symbol_remove(s);
      }
    }
    s = next;
  }
}

// Settles a delayed .size and the version name of one symbol. A true result marks a symbol to be
// dropped.
bool finish_symbol(asm_symbol* s) {
  bool drop = false;
  if (s->elf && s->elf->size) {
    expression* e = s->elf->size;
    // Only a difference of two symbols plus a constant can be worked out. With the end at 0x40 and
    // the start at 0x10 the size is 0x30.
    if (e->kind == O_subtract && e->add_symbol && e->op_symbol) {
      asm_section* add_section;
      asm_section* op_section;
      int32_t add = resolve_symbol_value(e->add_symbol, &add_section);
      int32_t op = resolve_symbol_value(e->op_symbol, &op_section);
      // Ends in two sections, or one only named here, have no distance.
      if (add_section != op_section || add_section == undefined_section || add_section == common_section)
        asm_error(".size of `%s': `%s' and `%s' are not in one section", s->name ? s->name : "",
                  e->add_symbol->name ? e->add_symbol->name : "", e->op_symbol->name ? e->op_symbol->name : "");
      s->elf->st_size = static_cast<uint32_t>(wrap_sub(wrap_add(add, e->add_number), op));
    } else {
      asm_error(".size expression too complicated to fix up");
    }
    s->elf->size = nullptr;
  }
  if (s->elf && s->elf->version_name) {
    const char* v = s->elf->version_name;
    // An undefined symbol takes the versioned name itself. A default version, with "@@", makes
    // sense only for a definition, so here it is an error and the symbol is dropped.
    if (s->section == undefined_section) {
      if (strstr(v, "@@"))
        asm_error("invalid attempt to declare external version name as default in symbol `%s'", v);
      s->name = v;
      drop = strstr(v, "@@") != nullptr && !strstr(v, "@@@");
    } else if (const char* at = strstr(v, "@@@")) {
      std::string name(v);
      // In a defined symbol "@@@" asks for the default version, so one sign goes: foo@@@V1 becomes
      // foo@@V1, and the symbol is renamed instead of doubled.
      name.erase(static_cast<size_t>(at - v), 1);
      s->name = notes_copy(name.c_str());
    } else {
      // A defined symbol with one or two signs keeps its own name and gets a second symbol under
      // the versioned one, with the same place, value, size and visibility. SF_RESOLVED is set
      // because the value is copied as it stands.
      asm_symbol* alias = symbol_new(v, s->section, 0, s->sym_frag);
      alias->value = s->value;
      alias->flags |= SF_RESOLVED;
      alias->sym_flags |= s->sym_flags & (SYM_FUNCTION | SYM_OBJECT | SYM_GLOBAL | SYM_WEAK);
      if (!(alias->sym_flags & (SYM_GLOBAL | SYM_WEAK))) alias->sym_flags |= SYM_LOCAL;
      symbol_elf(alias)->st_size = s->elf->st_size;
      symbol_elf(alias)->other = s->elf->other;
      s->elf->version_name = nullptr;
    }
  }
  if (symbol_is_weak(s) && symbol_is_common(s))
    asm_error("symbol `%s' can not be both weak and common", s->name);
  return drop;
}

void finish_file() {
  // Groups in order of first appearance; the names stay in the members'
  // attributes.
  struct group_members {
    std::string name;
    std::vector<asm_section*> list;
  };
  // The vector keeps the order of first appearance, which the hash map alone would lose, so output
  // does not depend on hashing.
  std::vector<group_members> order;
  std::unordered_map<std::string_view, size_t> index;
  for (asm_section* s : std::vector<asm_section*>(all_sections())) {
    if (!s->elf || s->elf->group.empty()) continue;
    auto [it, fresh] = index.try_emplace(s->elf->group, order.size());
    if (fresh) order.push_back({s->elf->group, {}});
    order[it->second].list.push_back(s);
  }
  index.clear();
  for (group_members& members : order) {
    const std::string& g = members.name;
    std::vector<asm_section*>& list = members.list;
    // The first member sets the expectation. If any other differs, the whole group becomes COMDAT.
    bool linkonce = (list.front()->flags & SEC_LINK_ONCE) != 0;
    for (asm_section* m : list)
      if (((m->flags & SEC_LINK_ONCE) != 0) != linkonce) {
        if (linkonce) asm_warning("assuming all members of group `%s' are COMDAT", g.c_str());
        linkonce = true;
        break;
      }
    // If a symbol has the signature's name, the section is called ".group"; otherwise it takes the
    // signature as its own name.
    bool named_group = symbol_lookup(g.c_str()) != nullptr;
    asm_section* group = section_get_or_make(named_group ? ".group" : g.c_str(), true);
    group->flags = SEC_READONLY | SEC_HAS_CONTENTS | (linkonce ? SEC_LINK_ONCE : 0);
    group->alignment_power = 2;
    // One 4-byte flag word and one word per member, so two members make 12 bytes.
    group->size = static_cast<uint32_t>(4 * (list.size() + 1));
    // The ELF writer fills the member list.
    elf_section_attributes& ea = attributes_of(group);
    ea.type = SHT_GROUP;
    ea.is_group = true;
    ea.group = g;
    ea.members = std::move(list);
  }
}

}  // namespace

// Installs the three writer hooks: clean-up of undefined symbols, the work on each symbol, and the
// making of group sections.
void elf_object_init() {
  object_format.finish_before_adjust = finish_before_adjust;
  object_format.symbol_hook = finish_symbol;
  object_format.file_hook = finish_file;
}

void elf_start_sections() {
  section_symbol(text_section);
  section_symbol(data_section);
  section_symbol(bss_section);
}

namespace {

// Group sections by signature name, for the symbol of that name to sign
// them once it is made.
std::unordered_map<std::string, std::vector<xof_section*>> groups_by_signature;

}  // namespace

void elf_output_section(asm_section* section, xof_file* out, xof_section* sec) {
  // A section that no directive here has touched keeps what the library chose for it.
  if (!section->elf) return;
  const elf_section_attributes& ea = *section->elf;
  xof_elf_section_data* d = elf_section_data(sec);
  if (!d) return;
  if (ea.type) d->header.sh_type = ea.type;
  uint32_t extra = 0;
  if (ea.flags & SHF_STRINGS) extra |= ::SEC_STRINGS;
  if (ea.is_group) {
    extra |= ::SEC_GROUP;
    // The members form a ring that starts at the first one.
    std::vector<xof_section*> ring;
    // Members without an output section are left out, so the ring holds only sections that will
    // exist in the file.
    for (asm_section* m : ea.members)
      if (m->output) ring.push_back(m->output);
    for (size_t i = 0; i < ring.size(); i++) {
      // Each member is its own output section: the writer lists the
      // output sections' indices.
      if (!ring[i]->output_section) ring[i]->output_section = ring[i];
      xof_elf_section_data* md = elf_section_data(ring[i]);
      md->group_name = notes_copy(ea.group.c_str());
      // The modulo closes the ring: with three members the links run 0, 1, 2 and back to 0. A
      // single member points to itself.
      md->next_in_group = ring[(i + 1) % ring.size()];
    }
    d->next_in_group = ring.empty() ? nullptr : ring.front();
    d->group_name = notes_copy(ea.group.c_str());
    // elf_output_symbol looks the signature up here, so the group section has to be handled before
    // the symbol that signs it.
    groups_by_signature[ea.group].push_back(sec);
  }
  if (extra) xof_set_section_flags(out, sec, sec->flags | extra);
}

void elf_output_symbol(asm_symbol* s, xof_symbol* sym) {
  xof_elf_symbol* e = xof_elf_symbol_of(sym);
  if (!e) return;
  // The first symbol with the signature's name signs the group; later ones of that name do not
  // replace it.
  if (!groups_by_signature.empty() && sym->name)
    if (auto g = groups_by_signature.find(sym->name); g != groups_by_signature.end())
      for (xof_section* group : g->second)
        if (xof_elf_section_data* gd = elf_section_data(group); gd && !gd->group_signature)
          gd->group_signature = sym;
  if (s->sym_flags & kymat::SYM_THREAD_LOCAL) sym->flags |= kymat::SYM_THREAD_LOCAL;
  sym->flags |= s->sym_flags & ::SYM_FILE;
  if (!s->elf) {
    // In ELF a common symbol's value field holds its alignment. An alignment of 0 means that none
    // was given and leaves the field alone. Symbols without ELF data need this as well, so the
    // step appears in both branches.
    if (symbol_is_common(s)) {
      auto a = common_alignment.find(s);
      if (a != common_alignment.end() && a->second) e->internal_elf_sym.st_value = a->second;
    }
    return;
  }
  e->internal_elf_sym.st_size = s->elf->st_size;
  e->internal_elf_sym.st_other = s->elf->other;
  if (symbol_is_common(s)) {
    auto a = common_alignment.find(s);
    if (a != common_alignment.end() && a->second) e->internal_elf_sym.st_value = a->second;
  }
}

}  // namespace kymat
