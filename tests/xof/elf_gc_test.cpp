// Removal of unreferenced sections through the library: kymat objects
// linked with the test link driver keeping the section of `_start`.
#include <gtest/gtest.h>

#include "kit_test_paths.h"
#include "tests/xof/elf_link_driver.h"
#include "xof/elf_gc.h"
#include "xof/error.h"

using namespace elflink;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// What each part is there for: `dead` calls `unused`, but nothing calls `dead`, so both go. The
// call of gfun keeps gtext, and gdata stays as a member of the same group; nothing refers to grp2.
// The entry `vt, 8` marks byte 8 of the table as used, which is slot 8 / 4 = 2, so f2 is the only
// one of the four functions to stay.
const char GC_S[] = R"(
.section .text.start,"ax"
.global _start
_start:
 call used
 call gfun
 movhi r3, %hiadj(vt)
 addi r3, r3, %lo(vt)
 .vtable_entry vt, 8
 ldw r5, 8(r3)
 callr r5
 movi r2, 93
 trap
.section .text.used,"ax"
used: ret
.section .text.dead,"ax"
dead: call unused
 ret
.section .text.unused,"ax"
unused: ret
.section gtext,"axG",@progbits,grp,comdat
gfun: ret
.section gdata,"awG",@progbits,grp,comdat
 .word 5
.section gtext2,"axG",@progbits,grp2,comdat
 ret
.section gdata2,"awG",@progbits,grp2,comdat
 .word 6
.section .debug_x,"",@progbits
 .word 1
.data
.global vt
.type vt, @object
.size vt, 16
vt:
 .vtable_inherit vt, 0
 .word f0, f1, f2, f3
.section .text.f0,"ax"
f0: ret
.section .text.f1,"ax"
f1: ret
.section .text.f2,"ax"
f2: movi r4, 7
 ret
.section .text.f3,"ax"
f3: ret
)";

// Names the sections to be removed as well: place() skips the excluded ones, so a section that
// wrongly survived would show up in the output. .debug_x is not listed and therefore never placed.
const std::vector<std::string> GC_ORDER = {
    ".text.start", ".text.used", ".text.dead", ".text.unused", "gtext",    "gdata",    "gtext2",
    "gdata2",      ".text.f0",   ".text.f1",   ".text.f2",     ".text.f3", ".data"};

// Looks in the first input only, and after the link has run, since order_of_inputs is empty before
// that. A section that is not found fails the test and counts as not excluded.
bool excluded(const Link &link, const char *section)
{
  xof_section *s = xof_get_section_by_name(link.order_of_inputs.at(0), section);
  EXPECT_NE(s, nullptr) << section;
  return s && (s->flags & SEC_EXCLUDE);
}

TEST(ElfGc, UnreferencedSectionsGoAndTheProgramRuns)
{
  const char *o = assemble("gc", GC_S);
  Link link;
  link.gc = true;
  link.text = 0x10074;
  link.order = GC_ORDER;
  ASSERT_TRUE(link({o}, "gc")) << xof_error_text(xof_get_error());
  EXPECT_TRUE(link.events().empty());
  struct Case {
    const char *section;
    bool gone;
  } cases[] = {
      {".text.start", false}, {".text.used", false}, {".text.dead", true},
      {".text.unused", true}, {".debug_x", false},   {"gtext", false},
      {"gdata", false},       {"gtext2", true},      {"gdata2", true},
      {".text.f0", true},     {".text.f1", true},    {".text.f2", false},
      {".text.f3", true},     {".data", false},
  };
  // .debug_x stays although nothing refers to it: it is not an allocated section, and being
  // unreferenced is no ground to drop it.
  for (const Case &c : cases)
    EXPECT_EQ(excluded(link, c.section), c.gone) << c.section;

  // The flags tell what was decided; the output read back tells that the final link followed it.
  Output out(link.out_path);
  EXPECT_EQ(xof_get_section_by_name(out.file.get(), ".text.dead"), nullptr);
  xof_section *f2 = xof_get_section_by_name(out.file.get(), ".text.f2");
  ASSERT_NE(f2, nullptr);
  // Only slot 2 of the table keeps its relocation.
  EXPECT_EQ(out.word(".data", 0), 0u);
  EXPECT_EQ(out.word(".data", 4), 0u);
  // f2 stands at offset 0 of its section, which is alone in the output section of that name, so
  // the section's vma is the address the slot has to hold.
  EXPECT_EQ(out.word(".data", 8), static_cast<uint32_t>(f2->vma));
  EXPECT_EQ(out.word(".data", 12), 0u);
  // f2, reached through the table, sets the exit status.
  EXPECT_EQ(run({"qemu-nios2", link.out_path}), 7);
}

// Without the option's effect: a warning, success, and no section changed.
TEST(ElfGc, LinksThatKeepEverySectionOnlyWarn)
{
  // The same source as above, so the sections checked below are ones that a normal link removes.
  const char *o = assemble("gc_keep", GC_S);
  for (uint32_t flags : {uint32_t{XOF_LINK_RELOCATABLE}, uint32_t{XOF_LINK_EMIT_RELOCATIONS}}) {
    Link link;
    // The flag is added to the default XOF_LINK_EXECUTABLE and does not replace it.
    link.flags |= flags;
    link.gc = true;
    link.order = GC_ORDER;
    // Capture starts after assembling, so only what the link itself prints is searched.
    CaptureStderr();
    bool ok = link({o}, "gc_keep_out");
    std::string err = GetCapturedStderr();
    EXPECT_TRUE(ok) << flags;
    EXPECT_NE(err.find("Warning: gc-sections option ignored"), std::string::npos) << err;
    for (const char *s : {".text.dead", ".text.unused", "gtext2", ".text.f0"})
      EXPECT_FALSE(excluded(link, s)) << flags << " " << s;
  }

  // A generic ELF output: its backend cannot remove sections.
  const char *path = path_of("generic_out");
  xof_file *out = xof_openw(path, "elf32-little");
  ASSERT_TRUE(out && xof_set_format(out, xof_format_object));
  {
    // The inner scope ends the linker double and closes the input before the output is closed
    // below.
    LinkerDouble linker(out);
    file_ptr in = open_object(o);
    linker.inputs({in.get()});
    CaptureStderr();
    // Ignoring the option counts as success, so the caller goes on with the link.
    EXPECT_TRUE(out->target->gc_sections(out, &linker.info));
    EXPECT_NE(GetCapturedStderr().find("Warning: gc-sections option ignored"),
              std::string::npos);
    // Clear marks show that the call returned before it began marking, not merely that it excluded
    // nothing.
    for (xof_section *s = in->sections; s; s = s->next)
      EXPECT_FALSE(s->gc_mark) << s->name;
    EXPECT_FALSE(xof_get_section_by_name(in.get(), ".text.dead")->flags & SEC_EXCLUDE);
  }
  xof_close(out);
}

// Parent chains that loop end, and a child table smaller than its parent
// takes only the slots it has.
TEST(ElfGc, VirtualTableChainsAreBounded)
{
  // a and b name each other as parent, so a walk up the chain comes back to its start. parent has
  // 16 / 4 = 4 slots and uses slot 12 / 4 = 3, while child has only 4 / 4 = 1 slot: taking over
  // slot 3 would run past the end of child's table. The movhi lines refer to the tables and so
  // keep .data, and with it the relocations of the slots in use.
  const char *o = assemble("gc_vt", R"(
.section .text.start,"ax"
.global _start
_start:
 movhi r3, %hiadj(a)
 movhi r3, %hiadj(b)
 movhi r3, %hiadj(child)
 .vtable_entry a, 4
 .vtable_entry parent, 12
 .vtable_entry child, 0
 movi r4, 0
 movi r2, 93
 trap
.data
.global a, b, parent, child
.type a, @object; .size a, 8
.type b, @object; .size b, 8
.type parent, @object; .size parent, 16
.type child, @object; .size child, 4
a: .vtable_inherit a, b
 .word fa0, fa1
b: .vtable_inherit b, a
 .word fb0, fb1
parent: .word 0, 0, 0, 0
child: .vtable_inherit child, parent
 .word fc0
.section .text.fa0,"ax"
fa0: ret
.section .text.fa1,"ax"
fa1: ret
.section .text.fb0,"ax"
fb0: ret
.section .text.fb1,"ax"
fb1: ret
.section .text.fc0,"ax"
fc0: ret
)");
  Link link;
  link.gc = true;
  link.text = 0x10074;
  link.order = {".text.start", ".text.fa0", ".text.fa1", ".text.fb0",
                ".text.fb1",   ".text.fc0", ".data"};
  ASSERT_TRUE(link({o}, "gc_vt")) << xof_error_text(xof_get_error());
  // a uses slot 1 and b inherits it; neither uses slot 0.
  EXPECT_TRUE(excluded(link, ".text.fa0"));
  EXPECT_FALSE(excluded(link, ".text.fa1"));
  // The entry for a gives b slot 1 only; its slot 0 stays unused, although b itself is referenced
  // from _start.
  EXPECT_TRUE(excluded(link, ".text.fb0"));
  EXPECT_FALSE(excluded(link, ".text.fb1"));
  // Kept by child's own entry for offset 0, not by anything taken from parent.
  EXPECT_FALSE(excluded(link, ".text.fc0"));
  EXPECT_EQ(run({"qemu-nios2", link.out_path}), 0);
}

// A long chain of calls is marked without deep recursion.
TEST(ElfGc, LongCallChain)
{
  // The source is generated: _start calls f0, each f<i> calls f<i+1>, and f2999 returns. Every
  // function has a section of its own, so marking has to pass through 3000 sections one after
  // another.
  std::string s = ".section .text.start,\"ax\"\n.global _start\n_start: call f0\n movi r4, 0\n"
                  " movi r2, 93\n trap\n";
  const int n = 3000;
  for (int i = 0; i < n; ++i)
    s += ".section .text.f" + std::to_string(i) + ",\"ax\"\nf" + std::to_string(i) +
         (i + 1 < n ? ": call f" + std::to_string(i + 1) + "\n" : ": ret\n");
  // `lost` calls into the live chain, but a reference from a section does not keep that section;
  // only one to it does.
  s += ".section .text.lost,\"ax\"\nlost: call f0\n";
  const char *o = assemble("gc_chain", s);
  // The default order names none of these sections, so they are not placed and the test reads only
  // their flags.
  Link link;
  link.gc = true;
  ASSERT_TRUE(link({o}, "gc_chain")) << xof_error_text(xof_get_error());
  EXPECT_FALSE(excluded(link, ".text.f2999"));
  EXPECT_TRUE(excluded(link, ".text.lost"));
}

// A relocation whose symbol has no entry keeps nothing alive.
TEST(ElfGc, SymbolWithoutEntryKeepsNothing)
{
  // The fixtures go below the scratch directory because path_of resolves "gfx/..." against it.
  std::string dir = scratch_dir() + "/gfx";
  std::filesystem::create_directories(dir);
  ASSERT_EQ(run({"python3", std::string(KIT_TEST_SRC_DIR) + "/xof/relax_gc_fixtures.py",
                 "--all", dir}),
            0);
  Link link;
  link.gc = true;
  link.order = {".text", ".text.x"};
  EXPECT_TRUE(link({path_of("gfx/no_entry_gc.o")}, "no_entry_gc"));
  EXPECT_FALSE(excluded(link, ".text"));
  EXPECT_TRUE(excluded(link, ".text.x"));
}

// GOT offsets for backends that count references: locals first, then the
// entries, one address-sized slot each; unreferenced ones get -1.
TEST(ElfGc, GotOffsets)
{
  // No Link here: the test drives the library itself, so that it can set the reference counts by
  // hand between adding the symbols and assigning the offsets.
  const char *o = assemble("got", ".text; .global ga, gb; ga: ret; gb: ret; la: ret; lb: ret");
  xof_file *out = xof_openw(path_of("got_out"), "elf32-littlenios2");
  ASSERT_TRUE(out && xof_set_format(out, xof_format_object));
  {
    LinkerDouble linker(out);
    file_ptr in = open_object(o);
    linker.inputs({in.get()});
    ASSERT_TRUE(in->target->link_add_symbols(in.get(), &linker.info));
    xof_elf_file_data *d = elf_tdata(in.get());
    // In an ELF symbol table sh_info is the index of the first global symbol, and so the number of
    // locals, the null symbol included.
    uint32_t locals = d->symtab_header.sh_info;
    // The null symbol, la and lb make at least three, so indexes 1 and 2 exist.
    ASSERT_GE(locals, 3u);
    auto *counts = static_cast<int32_t *>(xof_alloc(in.get(), sizeof(int32_t) * locals));
    // Counts of 0 and -1 both stand for unreferenced; index 1 has two references.
    for (uint32_t i = 0; i < locals; ++i)
      counts[i] = i == 1 ? 2 : i == 2 ? -1 : 0;
    counts[locals - 1] = 1;
    // One array serves for both: it holds counts before the call and offsets after it.
    d->local_got = counts;
    auto entry = [&](const char *name) {
      return elf_entry(xof_link_hash_lookup(linker.info.hash, name, false, false, true));
    };
    entry("ga")->got = 3;
    entry("gb")->got = 0;
    // The offset starts at 0 and grows by 4 for each referenced symbol, however high its count:
    // local 1 gets 0, the last local 4 and ga 8. gb has count 0, so it gets -1 and takes no slot.
    ASSERT_TRUE(xof_elf_gc_finalize_got_offsets(out, &linker.info));
    EXPECT_EQ(counts[0], -1);
    EXPECT_EQ(counts[1], 0);
    EXPECT_EQ(counts[2], -1);
    EXPECT_EQ(counts[locals - 1], 4);
    EXPECT_EQ(entry("ga")->got, 8);
    EXPECT_EQ(entry("gb")->got, -1);
  }
  xof_close(out);
}

// The deleted-test the .stab and .eh_frame editors use.
TEST(ElfGc, RelocSymbolDeleted)
{
  // Each section has one global and one local symbol, so both ways of finding a symbol's section
  // are tried for a dropped and for a kept section.
  const char *o = assemble("deleted", R"(
.section .text.a,"ax"
.global ga
ga: ret
la: ret
.section .text.b,"ax"
.global gb
gb: ret
lb: ret
)");
  xof_file *out = xof_openw(path_of("deleted_out"), "elf32-littlenios2");
  ASSERT_TRUE(out && xof_set_format(out, xof_format_object));
  {
    LinkerDouble linker(out);
    file_ptr in = open_object(o);
    ASSERT_TRUE(in->target->link_add_symbols(in.get(), &linker.info));
    xof_elf_file_data *d = elf_tdata(in.get());
    uint32_t count = d->symtab_header.sh_size / ELF_SYM_SIZE;
    std::vector<elf_internal_symbol> syms(count);
    ASSERT_TRUE(xof_elf_read_symbols(in.get(), &d->symtab_header, count, 0, syms.data(),
                                     nullptr, nullptr));
    // Index of the named symbol in the whole table, locals and globals alike. An unknown name
    // fails the test and gives 0, the null symbol.
    auto index = [&](const char *name) {
      for (uint32_t i = 0; i < count; ++i) {
        const char *n = xof_elf_string_at(in.get(), d->symtab_header.sh_link, syms[i].st_name);
        if (n && std::string(n) == name)
          return i;
      }
      ADD_FAILURE() << name;
      return 0u;
    };
    xof_section *a = xof_get_section_by_name(in.get(), ".text.a");
    xof_section *b = xof_get_section_by_name(in.get(), ".text.b");
    a->output_section = &xof_abs_section;  // dropped
    // Mapping b to itself is enough: it only has to go somewhere other than the absolute section.
    b->output_section = b;
    // Sorted by offset, because the search only moves forward. The symbol index sits above the low
    // 8 bits, which hold the type. The first record names symbol 0, and offset 20 is left without
    // a relocation.
    std::vector<elf_internal_reloc> relocs = {
        {0, 0, 0},
        {4, index("la") << 8 | 1, 0},
        {8, index("ga") << 8 | 1, 0},
        {12, index("lb") << 8 | 1, 0},
        {16, index("gb") << 8 | 1, 0},
        {24, index("ga") << 8 | 1, 0},
    };
    // rels stays at the start, while rel is the position that moves on from one call to the next.
    xof_elf_reloc_cookie c{};
    c.rels = c.rel = relocs.data();
    c.relend = relocs.data() + relocs.size();
    c.locsyms = syms.data();
    c.file = in.get();
    // Splits the indexes: those below sh_info are looked up in locsyms, the others in sym_hashes
    // at index minus extsymoff.
    c.locsymcount = d->symtab_header.sh_info;
    c.extsymoff = d->symtab_header.sh_info;
    c.sym_hashes = d->symbol_hashes;
    c.sym_hashes_count = count - d->symtab_header.sh_info;
    c.r_sym_shift = 8;
    // The queries share one cookie, so their order matters. Offset 0 counts as deleted because its
    // relocation has no symbol. Offset 20 finds nothing and must not step over the record at 24,
    // which the next query needs. Offset 28 lies past the last record.
    struct Case {
      uint32_t offset;
      bool deleted;
    } cases[] = {{0, true},   {4, true},   {8, true},  {12, false},
                 {16, false}, {20, false}, {24, true}, {28, false}};
    for (const Case &k : cases)
      EXPECT_EQ(xof_elf_reloc_symbol_deleted(k.offset, &c), k.deleted) << k.offset;
    // The search went on from where it stood: an earlier offset is not met
    // again unless the symbol table is bad.
    EXPECT_FALSE(xof_elf_reloc_symbol_deleted(4, &c));
    c.bad_symtab = true;
    EXPECT_TRUE(xof_elf_reloc_symbol_deleted(4, &c));
  }
  xof_close(out);
}

}  // namespace

// Stabs of dropped code go with it once the discard step edits .stab; the
// entries of kept code and the unit's stay.
TEST(ElfGc, DiscardStepDropsTheStabsOfRemovedCode)
{
  // After the source file entry each function has three stabs: its name (36), a line (68) and an
  // end entry (36) with an empty string and the size 4. The end entry has no relocation of its
  // own, so it has to go or stay with the function before it.
  const char *o = assemble("discard", R"(
.section .text.start,"ax"
.global _start
_start: call live
 br _start
.section .text.live,"ax"
live: ret
.section .text.dead,"ax"
dead: ret
 .stabs "t.c",100,0,0,0
 .stabs "live:F1",36,0,0,live
 .stabn 68,0,5,0
 .stabs "",36,0,0,4
 .stabs "dead:F1",36,0,0,dead
 .stabn 68,0,9,0
 .stabs "",36,0,0,4
)");
  // Static because after_place is a plain function pointer: its lambda cannot capture, and reaches
  // these two only as statics.
  static Link link;
  static bool edited;
  // Statics outlive a repeat of the test in one process, so a true from an earlier run is cleared.
  edited = false;
  link.gc = true;
  link.order = {".text.start", ".text.live", ".text.dead", ".stab", ".stabstr"};
  link.after_place = [](xof_file *out) {
    // Dropped code goes to the absolute section, as a linker's discard does.
    for (xof_file *f : link.order_of_inputs)
      for (xof_section *s = f->sections; s; s = s->next)
        if ((s->flags & SEC_EXCLUDE) && !s->output_section)
          s->output_section = &xof_abs_section;
    // Has to come after the loop above, since an entry is dropped when its symbol's section went
    // to the absolute section.
    edited = xof_elf_discard_info(out, &link.linker->info);
    // A linker edits before it sizes; the driver has placed already.
    xof_section *in = xof_get_section_by_name(link.order_of_inputs.at(0), ".stab");
    // Without this the output section would keep the size from before the edit: 8 entries of 12
    // bytes, 96, where 5 entries, 60, are left.
    xof_set_section_size(out, xof_get_section_by_name(out, ".stab"), in->cooked_size);
  };
  ASSERT_TRUE(link({o}, "discard")) << xof_error_text(xof_get_error());
  EXPECT_TRUE(edited);
  Output out(link.out_path);
  std::vector<uint8_t> stab = out.contents(".stab");
  std::vector<int> types;
  // A stab is 12 bytes: the string offset takes the first four, and the type is the byte after
  // them.
  for (size_t i = 0; i + 12 <= stab.size(); i += 12)
    types.push_back(stab[i + 4]);
  // The unit header, t.c, live with its line and end; nothing of dead.
  EXPECT_EQ(types, (std::vector<int>{0, 100, 36, 68, 36}));

  // A traditional-format link edits nothing.
  xof_link_info plain{};
  plain.flags = XOF_LINK_TRADITIONAL_FORMAT;
  // The null output shows that the flag is tested before the output is used.
  EXPECT_FALSE(xof_elf_discard_info(nullptr, &plain));
}
