// Dynamic linking records of the ELF linker: the shared-object queries, the
// refusal of shared objects in a Nios II link, the dynamic sections made
// through a test backend that has the hooks Nios II lacks, the sort of
// dynamic relocations and the final-link steps that .dynamic, thread-local
// symbols, backend relocation hooks and partial-in-place orders need.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kit_test_paths.h"
#include "tests/xof/elf_link_driver.h"
#include "xof/elf_dynamic.h"
#include "xof/elf_edit.h"
#include "xof/elf_strtab.h"
#include "xof/error.h"

using namespace elflink;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Tag values from the ELF dynamic section, given a uint32_t type so that they compare with a d_tag
// read back without a cast. DT_NEEDED and DT_NULL come from the headers and are wrapped in
// uint32_t{} where they are compared.
enum : uint32_t {
  T_HASH = 4, T_STRTAB = 5, T_SYMTAB = 6, T_STRSZ = 10, T_SYMENT = 11, T_RELACOUNT = 0x6ffffff9,
};
// The relocation type that relative_class below reports as relative. With symbol index 0 the whole
// r_info word equals the type, so the relocation rows of the sizing test can use this constant as
// r_info directly.
constexpr uint32_t RELATIVE_TYPE = 21;

// Gives the path of one generated object. The first call makes the whole set of fixtures, so the
// cost is paid once per process and tests may run in any order or alone.
const char *fixture(const std::string &name)
{
  // A function-local static, so the generator script runs on the first call and its outcome is
  // remembered: after a failed run each later call fails the expectation below again, instead of
  // trying once more.
  static const bool written = [] {
    std::string script = std::string(KIT_TEST_SRC_DIR) + "/xof/elf_dynamic_fixtures.py";
    std::string dir = scratch_dir() + "/dfx";
    std::filesystem::create_directories(dir);
    return run({"python3", script, "--all", dir}) == 0;
  }();
  EXPECT_TRUE(written) << "the fixture generator failed";
  return path_of("dfx/" + name + ".o");
}

// elf32-littlenios2 with a backend of the test's choosing.
struct Clone {
  // A private copy of the target and of its backend, so that a test can replace hooks without
  // changing the entries of xof_target_vector that other tests link through. The target's
  // backend_data has to point at the backend in the same Clone, or changed hooks would have no
  // effect.
  xof_target target;
  xof_elf_backend backend;
};

// Finds the target by name in the vector, which ends with a null pointer. The result is null when
// no entry has that name.
const xof_target *nios2_target()
{
  for (const xof_target *const *t = xof_target_vector; *t; ++t)
    if (std::strcmp((*t)->target_name, "elf32-littlenios2") == 0)
      return *t;
  return nullptr;
}

// Hands out one shared Clone, reset on each call. A second call therefore discards hooks set after
// the first, and a file whose target was pointed at the clone sees that change too. The object is
// not freed, so such a file may outlive the test body that set it up.
Clone &clone()
{
  static Clone *c = [] {
    const xof_target *base = nios2_target();
    auto *made = new Clone{*base, *static_cast<const xof_elf_backend *>(base->backend_data)};
    made->target.backend_data = &made->backend;
    return made;
  }();
  // Every use starts from the Nios II backend.
  const xof_target *base = nios2_target();
  // Copying the base target also copies its backend_data pointer, which leads to the shared
  // backend. The redirection two lines down must follow this copy, or hooks set through c->backend
  // would not be reached through c->target.
  c->target = *base;
  c->backend = *static_cast<const xof_elf_backend *>(base->backend_data);
  c->target.backend_data = &c->backend;
  return *c;
}

// Counts the calls of create_hook, so that a test can tell one creation of the dynamic sections
// from two. SetUp sets it back to zero.
int create_calls = 0;
bool create_hook(xof_file *, xof_link_info *)
{
  ++create_calls;
  return true;
}
// Accepts a symbol without changing it: these tests need the hook to be present and to succeed,
// not to allocate anything.
bool adjust_hook(xof_link_info *, xof_elf_link_hash_entry *) { return true; }
// Splits relocations into two classes, 1 for relative and 0 for the rest. The sort of dynamic
// relocations relies on this to put the relative ones first and to count them.
int relative_class(const elf_internal_reloc *r)
{
  return elf_r_type(r->r_info) == RELATIVE_TYPE ? 1 : 0;
}

// Decodes the in-memory contents of a .dynamic section. An entry takes 8 bytes, a tag and a value,
// so 96 bytes give 12 entries; a tail shorter than 8 bytes is not read. The result is a copy and
// has to be fetched again after the section changes.
std::vector<elf_internal_dyn> dynamic_entries(xof_section *s)
{
  std::vector<elf_internal_dyn> out;
  for (uint32_t off = 0; off + 8 <= s->raw_size; off += 8) {
    elf_internal_dyn d;
    xof_elf32_swap_dyn_in(s->owner, s->contents + off, &d);
    out.push_back(d);
  }
  return out;
}

// ------------------------------------------------------------ queries

TEST(ElfDynamicQueries, NeededNamesOfAFile)
{
  // The file query returns libb.so before liba.so, while the link test further down gets liba.so
  // first from the same fixture. The two lists run in opposite orders, and both orders are pinned.
  file_ptr f = open_object(fixture("needed"));
  elf_link_needed_list *list = nullptr;
  ASSERT_TRUE(xof_elf_get_file_needed_list(f.get(), &list));
  ASSERT_TRUE(list && list->next);
  EXPECT_STREQ(list->name, "libb.so");
  EXPECT_STREQ(list->next->name, "liba.so");
  EXPECT_EQ(list->by, f.get());
  EXPECT_EQ(list->next->next, nullptr);

  // No .dynamic, or not an ELF object at all: an empty list.
  file_ptr plain = open_object(fixture("tls"));
  // The pointer starts out as a value that is not null, so the null found afterwards proves that
  // the query cleared it rather than left it alone.
  list = reinterpret_cast<elf_link_needed_list *>(1);
  EXPECT_TRUE(xof_elf_get_file_needed_list(plain.get(), &list));
  EXPECT_EQ(list, nullptr);
  // Opening the same ELF file with the binary target makes it a plain run of bytes, which
  // exercises the case of a file that is not an ELF object. That counts as success with an empty
  // list, not as an error.
  file_ptr raw(xof_openr(fixture("tls"), "binary"));
  ASSERT_TRUE(raw && xof_check_format(raw.get(), xof_format_object));
  EXPECT_TRUE(xof_elf_get_file_needed_list(raw.get(), &list));
  EXPECT_EQ(list, nullptr);

  // A name outside the string table fails the query.
  file_ptr bad = open_object(fixture("bad_needed"));
  // The error is cleared first so that the code checked below must come from this query and not
  // from an earlier call. The other failure tests do the same.
  xof_set_error(xof_error_none);
  CaptureStderr();
  EXPECT_FALSE(xof_elf_get_file_needed_list(bad.get(), &list));
  GetCapturedStderr();
  EXPECT_EQ(xof_get_error(), xof_error_bad_value);
  EXPECT_EQ(list, nullptr);

  // A .dynamic larger than the file is refused before anything is read.
  const char *past_end = fixture("dynamic_past_end");
  // The file still opens and is recognised as an object; it is the query that compares the size of
  // .dynamic with the size of the file and fails.
  file_ptr big = open_object(past_end);
  xof_set_error(xof_error_none);
  CaptureStderr();
  EXPECT_FALSE(xof_elf_get_file_needed_list(big.get(), &list));
  std::string err = GetCapturedStderr();
  EXPECT_EQ(xof_get_error(), xof_error_file_truncated);
  EXPECT_NE(err.find(std::string(past_end) + ": section `.dynamic' lies beyond the end of the file"),
            std::string::npos)
      << err;
}

TEST(ElfDynamicQueries, NamesAndClassesOnlyForElfObjects)
{
  file_ptr f = open_object(fixture("tls"));
  EXPECT_EQ(xof_elf_get_dt_soname(f.get()), nullptr);
  // Despite the difference in their names, this setter and xof_elf_get_dt_soname work on the same
  // stored name: null before the call, the given string after it.
  xof_elf_set_dt_needed_name(f.get(), "libx.so.1");
  EXPECT_STREQ(xof_elf_get_dt_soname(f.get()), "libx.so.1");
  xof_elf_set_dyn_lib_class(f.get(), 2);
  EXPECT_EQ(elf_tdata(f.get())->dyn_lib_class, 2u);

  file_ptr raw(xof_openr(fixture("tls"), "binary"));
  ASSERT_TRUE(raw && xof_check_format(raw.get(), xof_format_object));
  // On a file that is not ELF the setter does nothing and reports nothing, so the getter still
  // returns null.
  xof_elf_set_dt_needed_name(raw.get(), "libx.so.1");
  EXPECT_EQ(xof_elf_get_dt_soname(raw.get()), nullptr);

  // A generic link table has neither list.
  xof_file *out = xof_openw(path_of("generic_out"), "elf32-little");
  ASSERT_TRUE(out && xof_set_format(out, xof_format_object));
  {
    // The inner scope destroys the linker double before the output it was built on is closed. The
    // fixture class below keeps the same order in TearDown.
    LinkerDouble linker(out);
    EXPECT_EQ(linker.info.hash->kind, 0u);
    EXPECT_EQ(xof_elf_get_needed_list(out, &linker.info), nullptr);
    EXPECT_EQ(xof_elf_get_runpath_list(out, &linker.info), nullptr);
  }
  xof_close(out);
}

// ------------------------------------------------------------ shared objects in a link

TEST(ElfDynamicLink, SharedObjectRefusedByNios2)
{
  const char *path = fixture("needed");
  Link link;
  xof_set_error(xof_error_none);
  CaptureStderr();
  EXPECT_FALSE(link({path}));
  std::string err = GetCapturedStderr();
  EXPECT_EQ(xof_get_error(), xof_error_invalid_operation);
  EXPECT_NE(err.find(std::string(path) + ": dynamic linking is not supported for this target"),
            std::string::npos)
      << err;
  // Its DT_NEEDED names were met before the refusal.
  elf_link_needed_list *needed = xof_elf_get_needed_list(nullptr, &link.linker->info);
  // The list was asked for with a null output file, so it comes from the link info's hash table
  // alone. It can still be read after the failed link because link owns the linker double.
  ASSERT_TRUE(needed && needed->next);
  EXPECT_STREQ(needed->name, "liba.so");
  EXPECT_STREQ(needed->next->name, "libb.so");
  // The refusal comes before any input is chosen to hold the dynamic sections: dynobj stays null
  // and nothing is marked as created.
  xof_elf_link_hash_table *t = xof_elf_hash_table(&link.linker->info);
  EXPECT_FALSE(t->dynamic_sections_created);
  EXPECT_EQ(t->dynobj, nullptr);
}

// The generic ELF targets link through a generic table: no shared object.
TEST(ElfDynamicLink, SharedObjectRefusedByTheGenericTargets)
{
  const char *path = fixture("needed");
  xof_file *out = xof_openw(path_of("generic_dyn_out"), "elf32-little");
  ASSERT_TRUE(out && xof_set_format(out, xof_format_object));
  {
    LinkerDouble linker(out);
    // The target is named explicitly so that the input is read as elf32-little instead of as Nios
    // II. The call through in->target below then reaches the generic target's own
    // link_add_symbols.
    file_ptr in(xof_openr(path, "elf32-little"));
    ASSERT_TRUE(in && xof_check_format(in.get(), xof_format_object))
        << xof_error_text(xof_get_error());
    xof_set_error(xof_error_none);
    CaptureStderr();
    EXPECT_FALSE(in->target->link_add_symbols(in.get(), &linker.info));
    std::string err = GetCapturedStderr();
    EXPECT_EQ(xof_get_error(), xof_error_invalid_operation);
    EXPECT_NE(err.find(std::string(path) + ": shared objects cannot be linked into this output"),
              std::string::npos)
        << err;
  }
  xof_close(out);
}

// Here the input is an ordinary object. The shared output alone asks for dynamic sections, so the
// link must fail with the same error as a shared input does, and the message names the object.
TEST(ElfDynamicLink, SharedOutputNeedsTheBackendsHooks)
{
  const char *a = assemble("dyn_shared", ".text; .global f; f: ret");
  Link link;
  link.flags = XOF_LINK_SHARED;
  xof_set_error(xof_error_none);
  CaptureStderr();
  EXPECT_FALSE(link({a}));
  std::string err = GetCapturedStderr();
  EXPECT_EQ(xof_get_error(), xof_error_invalid_operation);
  EXPECT_NE(err.find("dyn_shared.o: dynamic linking is not supported"), std::string::npos) << err;
}

// ------------------------------------------------------------ the dynamic sections

class ElfDynamicSections : public testing::Test {
 protected:
  // Opens the output under its real target name and then points it at the clone, before the linker
  // double is built on it, so that the link is set up with the changed backend. The input is moved
  // to the clone as well, since it serves as dynobj.
  void SetUp() override
  {
    Clone &c = clone();
    // Hooks are stored under one generic function type, so the compiler can't check them. The
    // signature of create_hook must match the one the library uses for the call.
    c.backend.create_dynamic_sections = reinterpret_cast<xof_elf_hook>(create_hook);
    c.backend.adjust_dynamic_symbol = reinterpret_cast<xof_elf_hook>(adjust_hook);
    c.backend.reloc_type_class = relative_class;
    create_calls = 0;
    out_ = xof_openw(path_of("dyn_out"), "elf32-littlenios2");
    ASSERT_TRUE(out_ && xof_set_format(out_, xof_format_object));
    out_->target = &c.target;
    linker_ = std::make_unique<LinkerDouble>(out_);
    linker_->info.flags = XOF_LINK_EXECUTABLE;
    in_ = open_object(fixture("tls"));
    in_->target = &c.target;
    linker_->inputs({in_.get()});
  }
  // The linker double goes first because it was built on out_. A null out_ means that the test
  // closed the file itself, as WrittenIntoTheOutput does, and it must not be closed again.
  void TearDown() override
  {
    linker_.reset();
    if (out_)
      xof_close(out_);
  }
  xof_elf_link_hash_table *table() { return xof_elf_hash_table(&linker_->info); }
  // Enters a symbol as if a regular object had defined it: a 4-byte data object in the absolute
  // section, so no input section is needed. The argument other carries the ELF visibility, where 2
  // is hidden. The symbol is not dynamic until it is recorded, or exported while the sections are
  // sized.
  xof_elf_link_hash_entry *defined(const char *name, uint8_t other = 0)
  {
    auto *h = elf_entry(xof_link_hash_lookup(linker_->info.hash, name, true, true, false));
    h->root.type = lh_defined;
    h->root.u.def.section = &xof_abs_section;
    h->flags = ELF_LINK_HASH_DEF_REGULAR;
    h->type = STT_OBJECT;
    h->size = 4;
    h->other = other;
    return h;
  }
  // Every section of dynobj goes to an output section of its name.
  void place_dynobj()
  {
    // Output sections are spaced 0x100 apart from 0x1000, giving 0x1000, 0x1100, 0x1200 and so on,
    // so the addresses later found in .dynamic differ and a mix-up would show. It works on
    // sections that exist already, so it must follow xof_elf_create_dynamic_sections.
    xof_vma at = 0x1000;
    for (xof_section *s = in_->sections; s; s = s->next) {
      // Sections read from the fixture itself, such as .tbss, are skipped; a test that needs one
      // places it by hand.
      if (!(s->flags & SEC_LINKER_CREATED))
        continue;
      xof_section *o = xof_make_section(out_, s->name);
      ASSERT_NE(o, nullptr) << s->name;
      // The two flags describe how the input section was made and where its bytes are held. The
      // output section is an ordinary one that gets written to the file, so they are not carried
      // over.
      o->flags = s->flags & ~(SEC_LINKER_CREATED | SEC_IN_MEMORY);
      o->vma = at;
      at += 0x100;
      s->output_section = o;
      s->output_offset = 0;
    }
  }
  // A raw pointer closed by TearDown, unlike in_, which closes itself. A test that closes the
  // output early must set this to null.
  xof_file *out_ = nullptr;
  std::unique_ptr<LinkerDouble> linker_;
  file_ptr in_;
};

TEST_F(ElfDynamicSections, CreatedOnceWithTheirFlags)
{
  // The second call must succeed without doing anything: the hook count stays at 1.
  ASSERT_TRUE(xof_elf_create_dynamic_sections(in_.get(), &linker_->info));
  ASSERT_TRUE(xof_elf_create_dynamic_sections(in_.get(), &linker_->info));
  EXPECT_EQ(create_calls, 1);
  EXPECT_TRUE(table()->dynamic_sections_created);
  EXPECT_EQ(table()->dynobj, in_.get());
  // The rows differ in a single bit: .dynamic lacks the 0x10 that the other eight sections have.
  struct {
    const char *name;
    uint32_t flags;
  } rows[] = {{".interp", 0x820213},  {".eh_frame_hdr", 0x820213}, {".gnu.version_d", 0x820213},
              {".gnu.version", 0x820213}, {".gnu.version_r", 0x820213}, {".dynsym", 0x820213},
              {".dynstr", 0x820213}, {".dynamic", 0x820203},      {".hash", 0x820213}};
  for (auto &row : rows) {
    xof_section *s = xof_get_section_by_name(in_.get(), row.name);
    ASSERT_NE(s, nullptr) << row.name;
    EXPECT_EQ(s->flags, row.flags) << row.name;
  }
  EXPECT_EQ(xof_get_section_by_name(in_.get(), ".hash")->entsize, 4u);
  // The .eh_frame editor finds the header section it fills.
  auto *eh = static_cast<xof_elf_eh_frame_hdr_info *>(table()->eh_info);
  ASSERT_NE(eh, nullptr);
  EXPECT_EQ(eh->hdr_sec, xof_get_section_by_name(in_.get(), ".eh_frame_hdr"));
  // The lookup is made without creating the name, so a null result would mean that creation had
  // not defined _DYNAMIC.
  xof_link_hash_entry *d = xof_link_hash_lookup(linker_->info.hash, "_DYNAMIC", false, false, false);
  ASSERT_TRUE(d && d->type == lh_defined);
  EXPECT_EQ(d->u.def.section, xof_get_section_by_name(in_.get(), ".dynamic"));
  EXPECT_EQ(elf_entry(d)->type, STT_OBJECT);
  // An executable does not export it.
  EXPECT_EQ(elf_entry(d)->dynindx, -1);
}

TEST_F(ElfDynamicSections, NeededTagAddedOnce)
{
  ASSERT_TRUE(xof_elf_create_dynamic_sections(in_.get(), &linker_->info));
  // The result is 0 when the name was not there yet and 1 when it was. The last argument says
  // whether to add the entry: libm.so is asked about with false, so it returns 0 and leaves
  // .dynamic with its single entry.
  EXPECT_EQ(xof_elf_add_dt_needed_tag(&linker_->info, "libc.so", true), 0);
  EXPECT_EQ(xof_elf_add_dt_needed_tag(&linker_->info, "libc.so", true), 1);
  EXPECT_EQ(xof_elf_add_dt_needed_tag(&linker_->info, "libm.so", false), 0);
  std::vector<elf_internal_dyn> d =
      dynamic_entries(xof_get_section_by_name(in_.get(), ".dynamic"));
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].d_tag, uint32_t{DT_NEEDED});
}

TEST_F(ElfDynamicSections, BucketCounts)
{
  // The plain count is the largest bucket size of a fixed series that does not exceed the number
  // of symbols, with a minimum of 1. So 16 symbols still get 3 buckets, 17 get 17 and 40 get 37.
  // The rows sit on both sides of the steps at 3 and 17.
  const struct {
    uint32_t symbols, buckets;
  } rows[] = {{0, 1}, {1, 1}, {2, 1}, {3, 3}, {16, 3}, {17, 17}, {40, 37}};
  for (auto &row : rows) {
    SCOPED_TRACE(row.symbols);
    // The old double is destroyed before the new one is made, since a plain assignment would build
    // the second on out_ while the first was still in place. A fresh hash table makes each row
    // count from zero.
    linker_.reset();
    linker_ = std::make_unique<LinkerDouble>(out_);
    for (uint32_t i = 0; i < row.symbols; ++i)
      ASSERT_TRUE(xof_elf_link_record_dynamic_symbol(
          &linker_->info, defined(("s" + std::to_string(i)).c_str())));
    EXPECT_EQ(xof_elf_dynamic_bucket_count(&linker_->info), row.buckets);
  }
  // The optimised count weighs the chains: never more buckets than twice
  // the symbols, never fewer than a quarter.
  linker_->info.flags |= XOF_LINK_OPTIMIZE;
  // The table still holds the 40 symbols of the last row, hence the bounds: a quarter is 10 and
  // twice is 80.
  uint32_t optimised = xof_elf_dynamic_bucket_count(&linker_->info);
  EXPECT_GE(optimised, 10u);
  EXPECT_LT(optimised, 80u);
}

TEST_F(ElfDynamicSections, HiddenAndVersionedDynamicSymbols)
{
  // Visibility 2 is hidden. Recording such a symbol reports success but leaves its dynindx at -1,
  // so callers can't take a true result to mean that the symbol became dynamic.
  ASSERT_TRUE(xof_elf_link_record_dynamic_symbol(&linker_->info, defined("hid", 2)));
  EXPECT_EQ(elf_entry(xof_link_hash_lookup(linker_->info.hash, "hid", false, false, false))->dynindx,
            -1);
  xof_elf_link_hash_entry *v = defined("foo@V1");
  ASSERT_TRUE(xof_elf_link_record_dynamic_symbol(&linker_->info, v));
  auto *dynstr = static_cast<xof_elf_strtab *>(table()->dynstr);
  xof_elf_strtab_finish(dynstr);
  // The size is asked for after xof_elf_strtab_finish, which lays the strings out. The 5 bytes
  // expected below are the leading null, the three letters of foo and its terminator; the hidden
  // symbol added no string either, as "hid" would have needed four more.
  std::vector<char> bytes(xof_elf_strtab_size(dynstr));
  uint32_t at = xof_elf_strtab_offset_of(dynstr, v->dynstr_index);
  ASSERT_LT(at, bytes.size());
  // Only the string table gets the shortened name. The hash entry keeps its version, because later
  // lookups use the full name.
  EXPECT_STREQ(v->root.root.string, "foo@V1");
  // The table holds "foo" and nothing longer.
  EXPECT_EQ(bytes.size(), 5u);
}

TEST_F(ElfDynamicSections, SizedThenFilledByTheFinalLinkSteps)
{
  ASSERT_TRUE(xof_elf_create_dynamic_sections(in_.get(), &linker_->info));
  ASSERT_EQ(xof_elf_add_dt_needed_tag(&linker_->info, "libc.so", true), 0);
  // With this flag x, y and z become dynamic during sizing without being recorded by hand, and
  // _DYNAMIC joins them.
  linker_->info.flags |= XOF_LINK_EXPORT_DYNAMIC;
  defined("x");
  defined("y");
  defined("z");
  place_dynobj();
  xof_section *interp = nullptr;
  ASSERT_TRUE(xof_elf_size_dynamic_sections(out_, nullptr, nullptr, nullptr, nullptr,
                                            &linker_->info, &interp, nullptr))
      << xof_error_text(xof_get_error());
  EXPECT_EQ(interp, xof_get_section_by_name(in_.get(), ".interp"));
  // x, y, z and _DYNAMIC (all exported) and the null symbol; versions
  // have nothing to say.
  EXPECT_EQ(table()->dynsymcount, 5u);
  // Four symbols besides the null one fall between the steps at 3 and 17, so there are 3 buckets.
  // Below, .dynsym takes 5 times 16 bytes, which is 80.
  EXPECT_EQ(table()->bucketcount, 3u);
  EXPECT_EQ(xof_get_section_by_name(in_.get(), ".dynsym")->raw_size, 80u);
  xof_section *hash = xof_get_section_by_name(in_.get(), ".hash");
  // A .hash section is made of 4-byte words: the bucket count, the chain count, the buckets and
  // then one chain word per dynamic symbol, the null one included. Here that is 2 + 3 + 5 words,
  // or 40 bytes.
  ASSERT_EQ(hash->raw_size, (2u + 3u + 5u) * 4u);
  EXPECT_EQ(out_->target->get_32(hash->contents), 3u);
  EXPECT_EQ(out_->target->get_32(hash->contents + 4), 5u);
  EXPECT_TRUE(xof_get_section_by_name(in_.get(), ".gnu.version")->flags & SEC_EXCLUDE);
  EXPECT_TRUE(xof_get_section_by_name(in_.get(), ".gnu.version_d")->flags & SEC_EXCLUDE);
  EXPECT_TRUE(xof_get_section_by_name(in_.get(), ".gnu.version_r")->flags & SEC_EXCLUDE);
  // No input has an .eh_frame.
  EXPECT_TRUE(xof_get_section_by_name(in_.get(), ".eh_frame_hdr")->flags & SEC_EXCLUDE);

  xof_section *dynamic = xof_get_section_by_name(in_.get(), ".dynamic");
  std::vector<elf_internal_dyn> d = dynamic_entries(dynamic);
  // DT_NEEDED, DT_HASH, DT_STRTAB, DT_SYMTAB, DT_STRSZ, DT_SYMENT, then
  // spare_dynamic_tags (5) + 1 DT_NULL.
  ASSERT_EQ(d.size(), 12u);
  // DT_NEEDED leads because the test added it before sizing, which appends its own tags after what
  // is already there.
  uint32_t tags[] = {DT_NEEDED, T_HASH, T_STRTAB, T_SYMTAB, T_STRSZ, T_SYMENT};
  for (size_t i = 0; i < 6; ++i)
    EXPECT_EQ(d[i].d_tag, tags[i]) << i;
  for (size_t i = 6; i < 12; ++i)
    EXPECT_EQ(d[i].d_tag, uint32_t{DT_NULL}) << i;
  auto *dynstr = static_cast<xof_elf_strtab *>(table()->dynstr);
  EXPECT_EQ(d[4].d_val, xof_elf_strtab_size(dynstr));
  EXPECT_EQ(d[5].d_val, 16u);
  std::vector<char> strings(xof_elf_strtab_size(dynstr) + 1);
  ASSERT_LT(d[0].d_val, strings.size());

  // Three relative relocations and two others, out of order.
  xof_section *rela_in = xof_make_section(in_.get(), ".rela.dyn");
  rela_in->flags = SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS | SEC_IN_MEMORY | SEC_LINKER_CREATED;
  // The symbol index sits above the low 8 bits of r_info and the type within them, so 2u << 8 | 1
  // is type 1 against symbol 2. The relative rows are scattered and out of order, so that both the
  // grouping and the order by offset are tested.
  const elf_internal_reloc rows[] = {{0x30, 2u << 8 | 1, 0},
                                     {0x10, RELATIVE_TYPE, 0x100},
                                     {0x20, 1u << 8 | 1, 0},
                                     {0x08, RELATIVE_TYPE, 0x200},
                                     {0x04, RELATIVE_TYPE, 0x300}};
  rela_in->raw_size = sizeof rows / sizeof rows[0] * 12;
  rela_in->contents = static_cast<uint8_t *>(xof_zalloc(in_.get(), rela_in->raw_size));
  for (size_t i = 0; i < 5; ++i)
    xof_elf32_size_info.swap_rela_out(out_, &rows[i], rela_in->contents + i * 12);
  xof_section *rela_out = xof_make_section(out_, ".rela.dyn");
  xof_set_section_size(out_, rela_out, rela_in->raw_size);
  rela_in->output_section = rela_out;
  // The sort reaches the relocations through the link orders of the output section, so the input
  // section must be attached as an indirect order. Its 60 bytes, five entries of 12, match the
  // size set on the output section.
  xof_link_order *l = xof_new_link_order(out_, rela_out);
  l->type = lo_indirect;
  l->size = rela_in->raw_size;
  l->u.indirect.section = rela_in;

  xof_section *sorted = nullptr;
  // The return value is the number of relative relocations. They move to the front, ordered by
  // offset as 0x04, 0x08, 0x10, and the two symbol relocations follow. The sort rewrites rela_in's
  // contents in place, which is where the loop below reads them.
  EXPECT_EQ(xof_elf_sort_dynamic_relocs(out_, &linker_->info, &sorted), 3u);
  EXPECT_EQ(sorted, rela_out);
  const uint32_t offsets[] = {0x04, 0x08, 0x10, 0x20, 0x30};
  for (size_t i = 0; i < 5; ++i) {
    elf_internal_reloc r;
    xof_elf32_size_info.swap_rela_in(out_, rela_in->contents + i * 12, &r);
    EXPECT_EQ(r.r_offset, offsets[i]) << i;
  }

  // Fills in what was unknown while sizing: addresses of the placed sections, and a relative count
  // of 3. The count takes over the first spare DT_NULL, entry 6, so the section keeps its size and
  // entries 7 to 11 stay null.
  ASSERT_TRUE(xof_elf_finish_dynamic_entries(out_, &linker_->info, 3, sorted));
  d = dynamic_entries(dynamic);
  EXPECT_EQ(d[1].d_val, xof_get_section_by_name(out_, ".hash")->vma);
  EXPECT_EQ(d[2].d_val, xof_get_section_by_name(out_, ".dynstr")->vma);
  EXPECT_EQ(d[3].d_val, xof_get_section_by_name(out_, ".dynsym")->vma);
  EXPECT_EQ(d[6].d_tag, T_RELACOUNT);
  EXPECT_EQ(d[6].d_val, 3u);
  for (size_t i = 7; i < 12; ++i)
    EXPECT_EQ(d[i].d_tag, uint32_t{DT_NULL}) << i;

  // Parts that do not add up to the section are left alone.
  xof_set_section_size(out_, rela_out, rela_in->raw_size + 12);
  // The section now claims 72 bytes while its one part supplies 60. The sort then returns 0 and
  // resets the pointer that the successful call had set.
  EXPECT_EQ(xof_elf_sort_dynamic_relocs(out_, &linker_->info, &sorted), 0u);
  EXPECT_EQ(sorted, nullptr);
}

TEST_F(ElfDynamicSections, LocalDynamicSymbolsComeFirst)
{
  // tls.o: symbol 1 is the local `l' in .tbss.
  xof_section *tbss = xof_get_section_by_name(in_.get(), ".tbss");
  ASSERT_NE(tbss, nullptr);
  tbss->output_section = &xof_abs_section;
  // An output section equal to the absolute section stands for an input section that was dropped.
  // The call returns 2 and records nothing, which the single list entry checked below confirms.
  EXPECT_EQ(xof_elf_link_record_local_dynamic_symbol(&linker_->info, in_.get(), 1), 2);
  xof_section *o = xof_make_section(out_, ".tbss");
  tbss->output_section = o;
  // Once .tbss has a real output section the symbol is recorded and the result is 1. Repeating the
  // call also returns 1 but adds no second entry.
  EXPECT_EQ(xof_elf_link_record_local_dynamic_symbol(&linker_->info, in_.get(), 1), 1);
  EXPECT_EQ(xof_elf_link_record_local_dynamic_symbol(&linker_->info, in_.get(), 1), 1);
  auto *local = static_cast<elf_link_local_dynamic_entry *>(table()->dynlocal);
  ASSERT_TRUE(local);
  EXPECT_EQ(local->next, nullptr);
  EXPECT_EQ(elf_st_bind(local->isym.st_info), STB_LOCAL);
  xof_elf_link_hash_entry *g = defined("g");
  ASSERT_TRUE(xof_elf_link_record_dynamic_symbol(&linker_->info, g));
  // Index 0 is the null symbol, the local one gets 1 and g gets 2, so the count is 3. Locals have
  // to come before globals in an ELF symbol table. Symbol 2 of the input was not recorded, so its
  // lookup below gives -1.
  EXPECT_EQ(xof_elf_link_renumber_dynsyms(out_, &linker_->info), 3u);
  EXPECT_EQ(xof_elf_link_lookup_local_dynindx(&linker_->info, in_.get(), 1), 1);
  EXPECT_EQ(xof_elf_link_lookup_local_dynindx(&linker_->info, in_.get(), 2), -1);
  EXPECT_EQ(g->dynindx, 2);
}

TEST_F(ElfDynamicSections, SymbolsWrittenIntoDynsymAndHash)
{
  ASSERT_TRUE(xof_elf_create_dynamic_sections(in_.get(), &linker_->info));
  place_dynobj();
  xof_section *tbss = xof_get_section_by_name(in_.get(), ".tbss");
  xof_section *o = xof_make_section(out_, ".tbss");
  o->vma = 0x3000;
  tbss->output_section = o;
  tbss->output_offset = 0x10;
  // Local symbols have to be recorded before sizing, which assigns the indices and fixes the size
  // of .dynsym. Afterwards there would be no slot to write this one into.
  ASSERT_EQ(xof_elf_link_record_local_dynamic_symbol(&linker_->info, in_.get(), 1), 1);
  xof_elf_link_hash_entry *x = defined("x");
  ASSERT_TRUE(xof_elf_link_record_dynamic_symbol(&linker_->info, x));
  xof_section *interp = nullptr;
  ASSERT_TRUE(xof_elf_size_dynamic_sections(out_, nullptr, nullptr, nullptr, nullptr,
                                            &linker_->info, &interp, nullptr));
  ASSERT_EQ(x->dynindx, 2);

  ASSERT_TRUE(xof_elf_link_output_local_dynsyms(out_, &linker_->info));
  elf_internal_symbol sym{};
  sym.st_value = 0x1234;
  sym.st_info = STB_GLOBAL << 4 | STT_OBJECT;
  ASSERT_TRUE(xof_elf_link_output_dynsym(out_, &linker_->info, x, &sym));

  xof_section *dynsym = xof_get_section_by_name(in_.get(), ".dynsym");
  // Decodes entry i of .dynsym. Entries are 16 bytes long, so the global symbol at index 2 starts
  // at byte 32.
  auto read = [&](uint32_t i) {
    elf_internal_symbol r{};
    EXPECT_TRUE(xof_elf32_size_info.swap_symbol_in(out_, dynsym->contents + i * 16, nullptr, &r));
    return r;
  };
  elf_internal_symbol local = read(1);
  EXPECT_EQ(local.st_value, 0x3014u);  // section address + output offset + value 4
  EXPECT_EQ(elf_st_bind(local.st_info), STB_LOCAL);
  // In a symbol table section sh_info holds the index of the first symbol that is not local. With
  // the null symbol and one local that is 2.
  EXPECT_EQ(elf_section_data(dynsym->output_section)->header.sh_info, 2u);
  elf_internal_symbol global = read(2);
  EXPECT_EQ(global.st_value, 0x1234u);
  EXPECT_EQ(global.st_name, x->dynstr_index);
  xof_section *hash = xof_get_section_by_name(in_.get(), ".hash");
  // With one bucket the words are: 0 the bucket count, 1 the chain count, 2 the bucket, and the
  // chains from word 3. The chain word of x, index 2, is therefore word 5, and a zero there ends
  // the chain.
  uint32_t buckets = out_->target->get_32(hash->contents);
  ASSERT_EQ(buckets, 1u);
  EXPECT_EQ(out_->target->get_32(hash->contents + 8), 2u);          // the bucket: x
  EXPECT_EQ(out_->target->get_32(hash->contents + (3 + 2) * 4), 0u);  // x's chain ends
}

// Each dynamic symbol is chained from the bucket of its name's hash, taken
// without a version.
TEST_F(ElfDynamicSections, SymbolsChainFromTheBucketOfTheirUnversionedName)
{
  ASSERT_TRUE(xof_elf_create_dynamic_sections(in_.get(), &linker_->info));
  place_dynobj();
  // Covers names without a version, with @ and with @@. The bases are what a lookup would hash, so
  // foo@V1 must be found under the hash of foo.
  const char *names[] = {"s0", "s1", "s2", "foo@V1", "bar@@V2"};
  const char *bases[] = {"s0", "s1", "s2", "foo", "bar"};
  std::vector<xof_elf_link_hash_entry *> entries;
  for (const char *name : names) {
    entries.push_back(defined(name));
    ASSERT_TRUE(xof_elf_link_record_dynamic_symbol(&linker_->info, entries.back()));
  }
  xof_section *interp = nullptr;
  ASSERT_TRUE(xof_elf_size_dynamic_sections(out_, nullptr, nullptr, nullptr, nullptr,
                                            &linker_->info, &interp, nullptr));
  ASSERT_TRUE(xof_elf_link_output_local_dynsyms(out_, &linker_->info));
  for (xof_elf_link_hash_entry *h : entries) {
    elf_internal_symbol sym{};
    sym.st_info = STB_GLOBAL << 4 | STT_OBJECT;
    ASSERT_TRUE(xof_elf_link_output_dynsym(out_, &linker_->info, h, &sym));
  }
  xof_section *hash = xof_get_section_by_name(in_.get(), ".hash");
  auto word = [&](uint32_t i) { return out_->target->get_32(hash->contents + 4 * i); };
  uint32_t buckets = word(0);
  // With a single bucket each symbol would be found whatever hash was used, and the test would
  // prove nothing.
  ASSERT_GT(buckets, 1u);
  for (size_t k = 0; k < entries.size(); k++) {
    SCOPED_TRACE(names[k]);
    // Follows the chain as a dynamic loader does: the bucket word gives a symbol index, and the
    // chain word at that index gives the next, until zero. The limit of 10 steps exceeds the five
    // symbols, so a chain that loops fails the test instead of hanging it.
    uint32_t at = word(2 + xof_elf_hash(bases[k]) % buckets);
    for (int steps = 0; at != 0 && at != uint32_t(entries[k]->dynindx) && steps < 10; steps++)
      at = word(2 + buckets + at);
    EXPECT_EQ(at, uint32_t(entries[k]->dynindx));
  }
}

TEST_F(ElfDynamicSections, WrittenIntoTheOutput)
{
  ASSERT_TRUE(xof_elf_create_dynamic_sections(in_.get(), &linker_->info));
  ASSERT_EQ(xof_elf_add_dt_needed_tag(&linker_->info, "libc.so", true), 0);
  ASSERT_TRUE(xof_elf_link_record_dynamic_symbol(&linker_->info, defined("x")));
  place_dynobj();
  xof_section *interp = nullptr;
  ASSERT_TRUE(xof_elf_size_dynamic_sections(out_, nullptr, nullptr, nullptr, nullptr,
                                            &linker_->info, &interp, nullptr));
  // The output sections made by place_dynobj have no size yet. They take it from the sized input
  // sections, and this must happen before file positions are computed. The absolute section is
  // shared by the whole program and is left alone.
  for (xof_section *s = in_->sections; s; s = s->next)
    if (s->output_section && s->output_section != &xof_abs_section)
      xof_set_section_size(out_, s->output_section, s->raw_size);
  ASSERT_TRUE(xof_elf_compute_section_file_positions(out_, &linker_->info));
  ASSERT_TRUE(xof_elf_write_dynamic_sections(out_, &linker_->info))
      << xof_error_text(xof_get_error());
  std::vector<uint8_t> hash(xof_get_section_by_name(in_.get(), ".hash")->contents,
                            xof_get_section_by_name(in_.get(), ".hash")->contents +
                                xof_get_section_by_name(in_.get(), ".hash")->raw_size);
  linker_.reset();
  ASSERT_TRUE(xof_close(out_));
  // Closing has finished the file and released it, so TearDown must find a null pointer.
  out_ = nullptr;

  Output out(path_of("dyn_out"));
  EXPECT_EQ(out.contents(".hash"), hash);
  std::vector<uint8_t> dynstr = out.contents(".dynstr");
  std::string text(dynstr.begin(), dynstr.end());
  // The terminator is part of the search, so a longer name that merely starts with libc.so would
  // not match.
  EXPECT_NE(text.find(std::string("libc.so") + '\0'), std::string::npos);
  EXPECT_NE(text.find(std::string("x") + '\0'), std::string::npos);
  EXPECT_EQ(out.contents(".dynamic").size(), 12u * 8u);
}

// Without the backend's hook nothing is made and the input is named.
TEST(ElfDynamicFaults, CreationWithoutTheBackendHook)
{
  xof_file *out = xof_openw(path_of("nohook_out"), "elf32-littlenios2");
  ASSERT_TRUE(out && xof_set_format(out, xof_format_object));
  {
    // The output keeps the real Nios II target here instead of the clone, so the backend has no
    // hook to create the sections with.
    LinkerDouble linker(out);
    const char *path = fixture("tls");
    file_ptr in = open_object(path);
    xof_set_error(xof_error_none);
    CaptureStderr();
    EXPECT_FALSE(xof_elf_create_dynamic_sections(in.get(), &linker.info));
    std::string err = GetCapturedStderr();
    EXPECT_EQ(xof_get_error(), xof_error_invalid_operation);
    EXPECT_NE(err.find(std::string(path) + ": dynamic linking is not supported"),
              std::string::npos)
        << err;
    // The failure comes before anything is changed: the input has no .dynamic and was not taken as
    // dynobj.
    EXPECT_EQ(xof_get_section_by_name(in.get(), ".dynamic"), nullptr);
    EXPECT_EQ(xof_elf_hash_table(&linker.info)->dynobj, nullptr);
  }
  xof_close(out);
}

// ------------------------------------------------------------ final link steps

Link *tls_link = nullptr;

TEST(ElfDynamicFinalLink, ThreadLocalBlock)
{
  Link link;
  link.order = {".tdata", ".tbss"};
  // The after_place lambda captures nothing, so it reaches the link info through this pointer,
  // which must be set before the link runs.
  tls_link = &link;
  link.after_place = [](xof_file *out) {
    for (const char *name : {".tdata", ".tbss"})
      xof_get_section_by_name(out, name)->flags |= SEC_THREAD_LOCAL;
    // Thread-local zero data has a size but no bytes in the file. The flags are put right before
    // xof_elf_tls_setup, so that it sees both sections as they will be written.
    xof_get_section_by_name(out, ".tbss")->flags &= ~(SEC_LOAD | SEC_HAS_CONTENTS);
    ASSERT_NE(xof_elf_tls_setup(out, &tls_link->linker->info), nullptr);
  };
  ASSERT_TRUE(link({fixture("tls")})) << xof_error_text(xof_get_error());
  // .tdata at 0x1000 (8 bytes), .tbss at 0x1008 (8 bytes, aligned to 8).
  EXPECT_EQ(xof_elf_hash_table(&link.linker->info)->tls_size, 0x10u);
  Output out(link.out_path);
  ASSERT_TRUE(out.symbol("t") && out.symbol("l"));
  // A thread-local symbol's value is its offset in the thread-local block, not an address. The
  // block starts with .tdata at 0x1000; l lies 4 bytes into .tbss at 0x1008, so 0x100c - 0x1000
  // gives 0xc.
  EXPECT_EQ(out.symbol("t")->st_value, 4u);
  EXPECT_EQ(out.symbol("l")->st_value, 0xcu);
}

// An 8-bit field whose addend is kept in the section contents, with 0xff as both masks: bits
// outside the lowest byte must survive the relocation.
const xof_reloc_howto PARTIAL8 = {1, 0, 0, 8, false, 0, ovf_bitfield, nullptr, "PARTIAL8",
                                  true, 0xff, 0xff, false};
const xof_reloc_howto PARTIAL32 = {1, 0, 2, 32, false, 0, ovf_bitfield, nullptr, "PARTIAL32",
                                   true, 0xffffffff, 0xffffffff, false};

TEST(ElfDynamicFinalLink, PartialInPlaceRelocationOrders)
{
  // Each order patches the second nop, at offset 4. The word row stores 0x1234 with the low byte
  // first. In the byte row 0x1ff does not fit in 8 bits, so 0xff is stored and an overflow is
  // reported.
  const struct {
    const char *name;
    xof_reloc_code code;
    int32_t addend;
    std::vector<uint8_t> field;
    bool overflow;
  } rows[] = {
      {"word", XOF_RELOC_32, 0x1234, {0x34, 0x12, 0, 0}, false},
      // Only the field changes: the rest of the nop stays.
      {"byte", XOF_RELOC_8, 0x1ff, {0xff, 0x88, 0x01, 0x00}, true},
  };
  for (auto &row : rows) {
    SCOPED_TRACE(row.name);
    const char *a = assemble(std::string("pip_") + row.name, ".text; nop; nop");
    Link link;
    link.flags = XOF_LINK_RELOCATABLE;
    // Statics let the lambda, which captures nothing, read the current row. They are assigned
    // separately because a static initialiser would run for the first row alone.
    static xof_reloc_code code;
    static int32_t addend;
    code = row.code;
    addend = row.addend;
    link.after_place = [](xof_file *out) {
      Clone &c = clone();
      c.target.reloc_type_lookup = [](xof_file *, xof_reloc_code rc) {
        return rc == XOF_RELOC_8 ? &PARTIAL8 : &PARTIAL32;
      };
      out->target = &c.target;
      xof_section *text = xof_get_section_by_name(out, ".text");
      // The order keeps a pointer to this record until the final link, long after the lambda has
      // returned, so the record is allocated from the output file and not on the stack.
      auto *p = static_cast<xof_link_order_reloc *>(xof_zalloc(out, sizeof(xof_link_order_reloc)));
      p->reloc = code;
      p->addend = addend;
      p->u.name = "und";
      xof_link_order *o = xof_new_link_order(out, text);
      o->type = lo_symbol_reloc;
      o->offset = 4;
      o->u.reloc.p = p;
    };
    ASSERT_TRUE(link({a})) << xof_error_text(xof_get_error());
    if (row.overflow)
      ASSERT_EQ(link.events().size(), 2u);
    // The symbol und does not exist in the output, so the linker reports it and carries on with
    // the addend alone. In the overflow row a second event follows, with the addend 0x1ff printed
    // as 511.
    std::vector<std::string> expected{"reloc_to_unoutput_symbol(und, NULL, NULL, 0)"};
    if (row.overflow)
      expected.push_back("field_overflow(und, PARTIAL8, 511, NULL, NULL, 0)");
    EXPECT_EQ(link.events(), expected);
    Output out(link.out_path);
    std::vector<uint8_t> text = out.contents(".text");
    ASSERT_EQ(text.size(), 8u);
    EXPECT_EQ(std::vector<uint8_t>(text.begin() + 4, text.end()), row.field);
  }
}

// A backend that keeps only the call relocations of a final link.
uint32_t count_calls(xof_section *s, const elf_internal_reloc *relocs)
{
  // Must select the same relocations as emit_calls: the count given here is what the output has
  // room for, and emit_calls writes one entry for each match without checking the space.
  uint32_t n = 0;
  for (uint32_t i = 0; i < s->reloc_count; ++i)
    n += elf_r_type(relocs[i].r_info) == R_NIOS2_CALL26;
  return n;
}
bool emit_calls(xof_file *out, xof_section *s, elf_internal_section_header *,
                elf_internal_reloc *relocs)
{
  // The output section's reloc_count serves as the write position. It moves on by one per entry of
  // 12 bytes, so relocations from several input sections would follow one another.
  xof_elf_section_data *oesd = elf_section_data(s->output_section);
  for (uint32_t i = 0; i < s->reloc_count; ++i)
    if (elf_r_type(relocs[i].r_info) == R_NIOS2_CALL26)
      xof_elf32_size_info.swap_rela_out(
          out, &relocs[i], oesd->reloc_header.contents + size_t{oesd->reloc_count++} * 12);
  return true;
}

TEST(ElfDynamicFinalLink, BackendCountsAndEmitsRelocations)
{
  const char *a = assemble("emit_hooks", ".text; .global _start; _start: call f; "
                                         "movhi r2, %hi(f); .global f; f: ret");
  for (bool hooks : {false, true}) {
    SCOPED_TRACE(hooks);
    Link link;
    // Static for the same reason as in the test above: the lambda captures nothing. Without hooks
    // the lambda returns early and the link runs on the plain Nios II backend, which writes no
    // relocations in a final link.
    static bool with_hooks;
    with_hooks = hooks;
    link.after_place = [](xof_file *out) {
      if (!with_hooks)
        return;
      Clone &c = clone();
      c.backend.count_relocs = reinterpret_cast<xof_elf_hook>(count_calls);
      c.backend.emit_relocs = reinterpret_cast<xof_elf_hook>(emit_calls);
      out->target = &c.target;
    };
    ASSERT_TRUE(link({a})) << xof_error_text(xof_get_error());
    Output out(link.out_path);
    std::vector<elf_internal_reloc> r = out.relocs(".text");
    if (!hooks) {
      EXPECT_TRUE(r.empty());
      continue;
    }
    // The source has a call and a movhi that both refer to f, and the filter keeps the call alone.
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(elf_r_type(r[0].r_info), uint32_t{R_NIOS2_CALL26});
    // The offset is an output address, 0x1000 being the start of .text, where the call stands.
    // emit_calls copies the record unchanged, so the linker had converted both the offset and the
    // symbol index before calling the hook.
    EXPECT_EQ(r[0].r_offset, 0x1000u);
    uint32_t sym = elf_r_sym(r[0].r_info);
    ASSERT_LT(sym, out.names.size());
    EXPECT_EQ(out.names[sym], "f");
  }
}

}  // namespace
