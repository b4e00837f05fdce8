// Symbol versions and shared objects in an ELF link, through a test
// backend that has the dynamic hooks Nios II lacks.  In a dynamic output
// the version script's nodes become .gnu.version_d, the versions used from
// shared objects .gnu.version_r, each dynamic symbol's version a word of
// .gnu.version (read back from the written file by the structs below).  A
// shared input's symbols join the link under their versioned names.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "kit_test_paths.h"
#include "tests/xof/elf_link_driver.h"
#include "xof/elf_dynamic.h"
#include "xof/elf_link_add_shared.h"
#include "xof/elf_strtab.h"
#include "xof/error.h"
#include "xof/version_script.h"

using namespace elflink;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// The GNU dynamic-section tags for symbol versions, written out as numbers so that a wrong
// constant in the library's headers cannot make these checks agree with it.
enum : uint32_t {
  T_VERSYM = 0x6ffffff0, T_VERDEF = 0x6ffffffc, T_VERDEFNUM = 0x6ffffffd,
  T_VERNEED = 0x6ffffffe, T_VERNEEDNUM = 0x6fffffff,
};

const char *fixture(const std::string &name)
{
  // The generator runs once per process, on the first call, because the result is a function-local
  // static. Later calls just build a path, but they repeat the expectation below, so a failed
  // generator shows up in whichever test asks for a fixture.
  static const bool written = [] {
    std::string script = std::string(KIT_TEST_SRC_DIR) + "/xof/elf_dynamic_fixtures.py";
    std::string dir = scratch_dir() + "/dvx";
    std::filesystem::create_directories(dir);
    return run({"python3", script, "--all", dir}) == 0;
  }();
  EXPECT_TRUE(written) << "the fixture generator failed";
  return path_of("dvx/" + name + ".o");
}

// target.backend_data points at the backend member beside it, so a copied or moved Clone would
// still refer to the old object. dynamic_clone() therefore fills it in on the heap and hands out a
// reference.
struct Clone {
  xof_target target;
  xof_elf_backend backend;
};

// Both hooks accept everything and do nothing. Their presence in the backend is what counts, since
// the checks below are about versions and not about machine-specific sections.
bool create_hook(xof_file *, xof_link_info *) { return true; }
bool adjust_hook(xof_link_info *, xof_elf_link_hash_entry *) { return true; }

// elf32-littlenios2 with the dynamic hooks.
Clone &dynamic_clone()
{
  static Clone *c = [] {
    const xof_target *base = nullptr;
    for (const xof_target *const *t = xof_target_vector; *t; ++t)
      if (std::strcmp((*t)->target_name, "elf32-littlenios2") == 0)
        base = *t;
    // Both structures are copied by value, so the registered Nios II target keeps its own hooks
    // and tests that open files normally are unaffected. The clone is not deleted, because open
    // files refer to it through their target pointer.
    auto *made = new Clone{*base, *static_cast<const xof_elf_backend *>(base->backend_data)};
    made->target.backend_data = &made->backend;
    // A function pointer may be called only through its true type, so the cast is sound as long as
    // the parameter lists of create_hook and adjust_hook match the type the library calls them
    // through.
    made->backend.create_dynamic_sections = reinterpret_cast<xof_elf_hook>(create_hook);
    made->backend.adjust_dynamic_symbol = reinterpret_cast<xof_elf_hook>(adjust_hook);
    return made;
  }();
  return *c;
}

// Version-script nodes that live as long as the test.
class Script {
 public:
  // Gives back what version_prepare_patterns built in head(). The nodes, expressions and texts
  // themselves belong to the deques, so no node may be used once the Script is gone.
  ~Script()
  {
    for (version_tree &t : nodes_) {
      version_release_patterns(&t.globals);
      version_release_patterns(&t.locals);
    }
  }
  version_tree *node(const char *name, uint32_t vernum, std::vector<std::string> globals,
                     std::vector<std::string> locals = {})
  {
    version_tree &t = nodes_.emplace_back();
    t = {};
    t.name = name;
    t.vernum = vernum;
    t.globals = head(globals);
    t.locals = head(locals);
    t.name_indx = -1;
    t.match = version_matches;
    // Chains the previous node to the new one, so the script's order is the order of the node()
    // calls and first() is the head to pass to size().
    if (nodes_.size() > 1)
      nodes_[nodes_.size() - 2].next = &t;
    return &t;
  }
  // Pushes onto the front of the list, so several dependencies of one node come out in the reverse
  // order of the calls.
  void depends(version_tree *t, version_tree *on)
  {
    version_deps &d = deps_.emplace_back();
    d = {t->deps, on};
    t->deps = &d;
  }
  version_tree *first() { return nodes_.empty() ? nullptr : &nodes_.front(); }

 private:
  version_expr_head head(const std::vector<std::string> &patterns)
  {
    version_expr_head h{};
    // The tail pointer starts at the head and moves to the last expression's next field. Patterns
    // thus keep their written order without a special case for the first one.
    version_expr **tail = &h.list;
    for (const std::string &text : patterns) {
      const char *kept = texts_.emplace_back(text).c_str();
      version_expr &e = exprs_.emplace_back();
      e = {nullptr, kept, version_literal_name(kept, nullptr), 0, VERSION_LANG_C};
      *tail = &e;
      tail = &e.next;
    }
    // An empty pattern list stays all zero and is not prepared. The head is returned by value
    // afterwards, so the copy stored in the node carries whatever the preparation added to it.
    if (h.list)
      version_prepare_patterns(&h);
    return h;
  }
  // Deques rather than vectors, because emplace_back on a deque leaves references to earlier
  // elements valid. Nodes point at each other, expressions at the next expression and at c_str()
  // of a stored text; a vector that grew would leave all of those dangling, even for short
  // strings, whose characters lie inside the string object.
  std::deque<std::string> texts_;
  std::deque<version_expr> exprs_;
  std::deque<version_tree> nodes_;
  std::deque<version_deps> deps_;
};

// Little-endian fields of the written sections, read without the library.
uint16_t u16(const std::vector<uint8_t> &b, size_t at)
{
  // A read past the end gives 0xffff instead of touching foreign memory, so a section that is too
  // short fails a comparison and does not crash the test. The bytes 03 00 give 3.
  return at + 2 <= b.size() ? uint16_t(b[at] | b[at + 1] << 8) : 0xffff;
}
uint32_t u32(const std::vector<uint8_t> &b, size_t at)
{
  // The top byte is widened to uint32_t before the shift, since a byte of 0x80 or more shifted by
  // 24 as an int would run into the sign bit.
  return at + 4 <= b.size()
             ? b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24
             : 0xffffffff;
}
std::string str(const std::vector<uint8_t> &strtab, uint32_t at)
{
  if (at >= strtab.size())
    return "<bad offset>";
  const char *p = reinterpret_cast<const char *>(strtab.data()) + at;
  // The search for the terminator is bounded by the rest of the table, so a last string without
  // its NUL ends at the table's end.
  return std::string(p, strnlen(p, strtab.size() - at));
}

// One .gnu.version_d record with its names resolved. The first name is the version's own, any
// further ones are the versions it depends on.
struct Verdef {
  uint16_t version, flags, ndx, cnt;
  uint32_t hash, aux, next;
  std::vector<std::string> names;
};
std::vector<Verdef> verdefs(const std::vector<uint8_t> &b, const std::vector<uint8_t> &strtab)
{
  std::vector<Verdef> out;
  // A record takes 20 bytes and must fit whole. A non-zero next always moves forward, so the walk
  // ends at the section's end at the latest, and the limit of 16 records keeps a damaged chain
  // from filling the failure message.
  for (size_t pos = 0; pos + 20 <= b.size() && out.size() < 16;) {
    Verdef d{u16(b, pos), u16(b, pos + 2), u16(b, pos + 4), u16(b, pos + 6),
             u32(b, pos + 8), u32(b, pos + 12), u32(b, pos + 16), {}};
    // The offset aux counts from the start of its record, while the link inside an aux entry
    // counts from that entry. For V2 in the first test the record lies at 56, so its names are
    // read at 76 and 84, and the section ends at 92.
    size_t a = pos + d.aux;
    // Both the count and a zero link end the loop. A count larger than the chain therefore leaves
    // fewer names than cnt, which the separate checks of cnt and names bring out.
    for (uint32_t i = 0; i < d.cnt && a + 8 <= b.size(); ++i) {
      d.names.push_back(str(strtab, u32(b, a)));
      if (u32(b, a + 4) == 0)
        break;
      a += u32(b, a + 4);
    }
    out.push_back(d);
    if (d.next == 0)
      break;
    pos += d.next;
  }
  return out;
}

struct Vernaux {
  uint32_t hash;
  uint16_t flags, other;
  std::string name;
  uint32_t next;
};
// One .gnu.version_r record: a needed file, and through aux_entries the versions wanted from it.
struct Verneed {
  uint16_t version, cnt;
  std::string file;
  uint32_t aux, next;
  std::vector<Vernaux> aux_entries;
};
std::vector<Verneed> verneeds(const std::vector<uint8_t> &b, const std::vector<uint8_t> &strtab)
{
  std::vector<Verneed> out;
  // The same walk as verdefs(), but record and aux entry take 16 bytes each. A single requirement
  // has its record at 0 and its entry at 16, 32 bytes in all.
  for (size_t pos = 0; pos + 16 <= b.size() && out.size() < 16;) {
    Verneed n{u16(b, pos), u16(b, pos + 2), str(strtab, u32(b, pos + 4)), u32(b, pos + 8),
              u32(b, pos + 12), {}};
    size_t a = pos + n.aux;
    for (uint32_t i = 0; i < n.cnt && a + 16 <= b.size(); ++i) {
      Vernaux x{u32(b, a), u16(b, a + 4), u16(b, a + 6), str(strtab, u32(b, a + 8)),
                u32(b, a + 12)};
      n.aux_entries.push_back(x);
      if (x.next == 0)
        break;
      a += x.next;
    }
    out.push_back(n);
    if (n.next == 0)
      break;
    pos += n.next;
  }
  return out;
}

// A link whose symbols are made by hand, so a test controls exactly which versions arise. in_ is
// the one input and also holds the linker-created sections; lib_ is not among the inputs and
// serves as the owner of version definitions. The usual order is defined() or from_library(),
// place_dynobj(), size(), then write_out() if the bytes matter.
class ElfDynamicVersions : public testing::Test {
 protected:
  void SetUp() override
  {
    Clone &c = dynamic_clone();
    out_ = xof_openw(path_of("ver_out"), "elf32-littlenios2");
    ASSERT_TRUE(out_ && xof_set_format(out_, xof_format_object));
    // The file is opened by target name, which finds the registered target, so the clone has to be
    // put in its place afterwards. The input below gets the same treatment.
    out_->target = &c.target;
    linker_ = std::make_unique<LinkerDouble>(out_);
    linker_->info.flags = XOF_LINK_SHARED;
    in_ = open_object(fixture("tls"));
    in_->target = &c.target;
    lib_ = open_object(fixture("needed"));
    linker_->inputs({in_.get()});
    // Makes the dynamic sections in in_, which is why the helpers and tests look up .dynamic and
    // the .gnu.version sections there and not in the output.
    ASSERT_TRUE(xof_elf_create_dynamic_sections(in_.get(), &linker_->info));
  }
  void TearDown() override
  {
    // The linker was built over out_ and goes first. After write_out() both are already gone and
    // out_ is null, so nothing is closed twice.
    linker_.reset();
    if (out_)
      xof_close(out_);
  }
  xof_elf_link_hash_table *table() { return xof_elf_hash_table(&linker_->info); }
  xof_elf_link_hash_entry *entry(const char *name)
  {
    return elf_entry(xof_link_hash_lookup(linker_->info.hash, name, false, false, false));
  }
  // A regular definition, dynamic as a shared output's symbols are.
  xof_elf_link_hash_entry *defined(const char *name)
  {
    auto *h = elf_entry(xof_link_hash_lookup(linker_->info.hash, name, true, true, false));
    h->root.type = lh_defined;
    // The absolute section belongs to no input, so the symbol needs no section of in_ to be placed
    // in the output.
    h->root.u.def.section = &xof_abs_section;
    h->flags = ELF_LINK_HASH_DEF_REGULAR;
    h->type = STT_OBJECT;
    h->size = 4;
    // Gives the symbol its dynamic index. Versions are recorded for dynamic symbols, and size()
    // may still take the index away again when the script makes the symbol local.
    EXPECT_TRUE(xof_elf_link_record_dynamic_symbol(&linker_->info, h));
    return h;
  }
  // A definition of the shared object `lib_' at its version `node'.
  xof_elf_link_hash_entry *from_library(const char *name, const char *node)
  {
    auto *def = static_cast<elf_internal_verdef *>(xof_zalloc(lib_.get(), sizeof(elf_internal_verdef)));
    // The owner leads to the file name of the requirement: the recorded DT_NEEDED name of lib_, or
    // its base name where none was recorded. The definition is allocated on lib_, so it lasts as
    // long as that file.
    def->vd_owner = lib_.get();
    def->vd_nodename = node;
    auto *h = elf_entry(xof_link_hash_lookup(linker_->info.hash, name, true, true, false));
    h->root.type = lh_defined;
    h->root.u.def.section = &xof_abs_section;
    // Defined by a shared object and referenced by a regular one, with no regular definition: the
    // state in which the output has to ask for the library's version.
    h->flags = ELF_LINK_HASH_DEF_DYNAMIC | ELF_LINK_HASH_REF_REGULAR;
    h->type = STT_FUNC;
    h->verinfo = def;
    EXPECT_TRUE(xof_elf_link_record_dynamic_symbol(&linker_->info, h));
    return h;
  }
  void place_dynobj()
  {
    // Gives each linker-created section an output section of its own, at 0x1000, 0x1100 and so on.
    // The sizes are not known yet, so the step is fixed and a section should stay below 0x100
    // bytes to keep the addresses apart. Other sections of in_ are left unplaced, and write_out()
    // passes over those without an output section.
    xof_vma at = 0x1000;
    for (xof_section *s = in_->sections; s; s = s->next) {
      if (!(s->flags & SEC_LINKER_CREATED))
        continue;
      xof_section *o = xof_make_section(out_, s->name);
      ASSERT_NE(o, nullptr) << s->name;
      o->flags = s->flags & ~(SEC_LINKER_CREATED | SEC_IN_MEMORY);
      o->vma = at;
      at += 0x100;
      s->output_section = o;
      s->output_offset = 0;
    }
  }
  // Sizes the dynamic sections and assigns versions. The soname also becomes the name of the base
  // version, the first record of .gnu.version_d; script may be null for a link without a version
  // script.
  bool size(version_tree *script, const char *soname = "libv.so.1")
  {
    xof_section *interp = nullptr;
    return xof_elf_size_dynamic_sections(out_, soname, nullptr, nullptr, nullptr, &linker_->info,
                                         &interp, script);
  }
  std::vector<elf_internal_dyn> dynamic()
  {
    // Decodes the 8-byte entries from the section's contents in memory, so the tags can be checked
    // before anything is written to the file.
    std::vector<elf_internal_dyn> out;
    xof_section *s = xof_get_section_by_name(in_.get(), ".dynamic");
    for (uint32_t off = 0; off + 8 <= s->raw_size; off += 8) {
      elf_internal_dyn d;
      xof_elf32_swap_dyn_in(s->owner, s->contents + off, &d);
      out.push_back(d);
    }
    return out;
  }
  uint32_t tag(uint32_t t)
  {
    for (const elf_internal_dyn &d : dynamic())
      if (d.d_tag == t)
        return d.d_val;
    // Stands for a tag that is absent. It has to differ from 0, which is the value of a tag that
    // is present but whose address the final link has yet to fill in.
    return 0xdeadbeef;
  }
  // The global dynamic symbols, .hash and .gnu.version as the final link
  // writes them, then the whole output.
  void write_out()
  {
    std::vector<xof_elf_link_hash_entry *> dynamic;
    xof_link_hash_for_each(
        linker_->info.hash,
        [](xof_link_hash_entry *e, void *p) {
          // Index -1 marks a symbol outside .dynsym, such as one the script made local, and 0
          // belongs to the null symbol, so both are skipped.
          if (elf_entry(e)->dynindx > 0)
            static_cast<std::vector<xof_elf_link_hash_entry *> *>(p)->push_back(elf_entry(e));
          return true;
        },
        &dynamic);
    for (xof_elf_link_hash_entry *h : dynamic) {
      // The same plain symbol serves every entry, functions included, because the test reads back
      // the version words and not the contents of .dynsym.
      elf_internal_symbol sym{};
      sym.st_info = STB_GLOBAL << 4 | STT_OBJECT;
      sym.st_shndx = 0xfff1;
      ASSERT_TRUE(xof_elf_link_output_dynsym(out_, &linker_->info, h, &sym));
    }
    // The output sections were made before size() ran, so they get their sizes only here. File
    // positions depend on these sizes and the write depends on the positions, which fixes the
    // order of the three steps.
    for (xof_section *s = in_->sections; s; s = s->next)
      if (s->output_section && s->output_section != &xof_abs_section)
        xof_set_section_size(out_, s->output_section, s->raw_size);
    ASSERT_TRUE(xof_elf_compute_section_file_positions(out_, &linker_->info));
    ASSERT_TRUE(xof_elf_write_dynamic_sections(out_, &linker_->info))
        << xof_error_text(xof_get_error());
    linker_.reset();
    ASSERT_TRUE(xof_close(out_));
    // Tells TearDown() that the file is already closed.
    out_ = nullptr;
  }

  xof_file *out_ = nullptr;
  std::unique_ptr<LinkerDouble> linker_;
  file_ptr in_, lib_;
};

TEST_F(ElfDynamicVersions, DefinitionsRequirementsAndSymbolVersionsWritten)
{
  Script script;
  version_tree *v1 = script.node("V1", 1, {"foo"}, {"*"});
  version_tree *v2 = script.node("V2", 2, {"bar"});
  script.depends(v2, v1);
  xof_elf_link_hash_entry *foo = defined("foo");
  xof_elf_link_hash_entry *bar = defined("bar");
  xof_elf_link_hash_entry *hid = defined("hid");
  xof_elf_link_hash_entry *ext = from_library("ext", "LIBX_2");
  // Must come before size(), which copies the name into the requirement record checked below as
  // libx.so.2.
  xof_elf_set_dt_needed_name(lib_.get(), "libx.so.2");
  place_dynobj();
  ASSERT_TRUE(size(script.first())) << xof_error_text(xof_get_error());

  // The script's nodes: hid falls to V1's "*" and leaves .dynsym.
  EXPECT_EQ(foo->verinfo, v1);
  EXPECT_EQ(bar->verinfo, v2);
  EXPECT_EQ(hid->verinfo, v1);
  EXPECT_EQ(hid->dynindx, -1);
  EXPECT_TRUE(hid->flags & ELF_LINK_FORCED_LOCAL);
  // Each version is an absolute dynamic symbol of its own name.
  ASSERT_TRUE(entry("V1") && entry("V2"));
  EXPECT_GT(entry("V1")->dynindx, 0);
  EXPECT_EQ(entry("V2")->verinfo, v2);
  // The base version named after the soname, then V1 and V2.
  EXPECT_EQ(elf_tdata(out_)->verdef_count, 3u);
  EXPECT_EQ(elf_tdata(out_)->verneed_count, 1u);
  EXPECT_EQ(tag(T_VERDEFNUM), 3u);
  EXPECT_EQ(tag(T_VERNEEDNUM), 1u);
  EXPECT_EQ(tag(T_VERDEF), 0u);  // addresses come with the final link
  EXPECT_EQ(tag(T_VERNEED), 0u);
  EXPECT_EQ(tag(T_VERSYM), 0u);
  // The count, and the indices further down, are copied out now because write_out() resets the
  // linker, after which table() and entry() can no longer be used.
  const uint32_t dynsyms = table()->dynsymcount;
  EXPECT_EQ(xof_get_section_by_name(in_.get(), ".gnu.version")->raw_size, 2 * dynsyms);
  // A record is 20 bytes plus 8 for each name: 28 for the base version and for V1 with one name,
  // 36 for V2, which also names its parent V1.
  EXPECT_EQ(xof_get_section_by_name(in_.get(), ".gnu.version_d")->raw_size, 28u + 28u + 36u);
  EXPECT_EQ(xof_get_section_by_name(in_.get(), ".gnu.version_r")->raw_size, 32u);
  const int32_t foo_at = foo->dynindx, bar_at = bar->dynindx, ext_at = ext->dynindx,
                v1_at = entry("V1")->dynindx;
  write_out();

  Output out(path_of("ver_out"));
  std::vector<uint8_t> strtab = out.contents(".dynstr");
  std::vector<Verdef> defs = verdefs(out.contents(".gnu.version_d"), strtab);
  ASSERT_EQ(defs.size(), 3u);
  // The index is the node's vernum plus one, as the base version takes 1: V1 with vernum 1 gets 2,
  // V2 with vernum 2 gets 3. The flag 1 marks the base version, and next is the size of the record
  // with its names, or 0 for the last.
  const struct {
    uint16_t flags, ndx, cnt;
    uint32_t next;
    std::vector<std::string> names;
  } want[] = {{1, 1, 1, 28, {"libv.so.1"}}, {0, 2, 1, 28, {"V1"}}, {0, 3, 2, 0, {"V2", "V1"}}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(defs[i].version, 1);
    EXPECT_EQ(defs[i].flags, want[i].flags);
    EXPECT_EQ(defs[i].ndx, want[i].ndx);
    EXPECT_EQ(defs[i].cnt, want[i].cnt);
    EXPECT_EQ(defs[i].hash, xof_elf_hash(want[i].names[0].c_str()));
    EXPECT_EQ(defs[i].aux, 20u);
    EXPECT_EQ(defs[i].next, want[i].next);
    EXPECT_EQ(defs[i].names, want[i].names);
  }
  std::vector<Verneed> needs = verneeds(out.contents(".gnu.version_r"), strtab);
  ASSERT_EQ(needs.size(), 1u);
  EXPECT_EQ(needs[0].version, 1);
  EXPECT_EQ(needs[0].cnt, 1);
  EXPECT_EQ(needs[0].file, "libx.so.2");
  EXPECT_EQ(needs[0].aux, 16u);
  EXPECT_EQ(needs[0].next, 0u);
  ASSERT_EQ(needs[0].aux_entries.size(), 1u);
  EXPECT_EQ(needs[0].aux_entries[0].name, "LIBX_2");
  EXPECT_EQ(needs[0].aux_entries[0].hash, xof_elf_hash("LIBX_2"));
  EXPECT_EQ(needs[0].aux_entries[0].other, 4);  // after the three definitions
  EXPECT_EQ(needs[0].aux_entries[0].next, 0u);

  std::vector<uint8_t> versym = out.contents(".gnu.version");
  ASSERT_EQ(versym.size(), 2 * dynsyms);
  // Each word repeats the index of a record checked above: foo has V1's 2, bar V2's 3, the symbol
  // V1 its own version, and ext the number of its requirement. Word 0 belongs to the null symbol.
  EXPECT_EQ(u16(versym, 2 * foo_at), 2);
  EXPECT_EQ(u16(versym, 2 * bar_at), 3);
  EXPECT_EQ(u16(versym, 2 * v1_at), 2);
  EXPECT_EQ(u16(versym, 2 * ext_at), 4);
  EXPECT_EQ(u16(versym, 0), 0);

  // The section headers tie them to .dynstr and .dynsym and count records.
  xof_elf_file_data *d = out.data();
  EXPECT_EQ(d->verdef_header.sh_info, 3u);
  EXPECT_EQ(d->verneed_header.sh_info, 1u);
}

TEST_F(ElfDynamicVersions, WithoutVersionsTheSectionsStayOut)
{
  defined("foo");
  place_dynobj();
  ASSERT_TRUE(size(nullptr));
  for (const char *name : {".gnu.version", ".gnu.version_d", ".gnu.version_r"})
    EXPECT_TRUE(xof_get_section_by_name(in_.get(), name)->flags & SEC_EXCLUDE) << name;
  // The tags must be missing altogether, not present with a zero value.
  EXPECT_EQ(tag(T_VERSYM), 0xdeadbeef);
  EXPECT_EQ(tag(T_VERDEF), 0xdeadbeef);
}

// Requirements alone still need .gnu.version; the base number is then 1.
TEST_F(ElfDynamicVersions, RequirementsWithoutAScript)
{
  from_library("ext", "LIBX_2");
  place_dynobj();
  ASSERT_TRUE(size(nullptr));
  EXPECT_TRUE(xof_get_section_by_name(in_.get(), ".gnu.version_d")->flags & SEC_EXCLUDE);
  EXPECT_FALSE(xof_get_section_by_name(in_.get(), ".gnu.version_r")->flags & SEC_EXCLUDE);
  EXPECT_FALSE(xof_get_section_by_name(in_.get(), ".gnu.version")->flags & SEC_EXCLUDE);
  elf_internal_vernaux *a = elf_tdata(out_)->verneeds->vn_auxptr;
  ASSERT_NE(a, nullptr);
  // With no definitions the numbers 0 and 1 remain reserved for local and global symbols, so the
  // first requirement gets 2.
  EXPECT_EQ(a->vna_other, 2);
  // No DT_NEEDED name was recorded: the file's base name stands in.
  EXPECT_STREQ(elf_tdata(out_)->verneeds->vn_filename, "needed.o");
}

TEST_F(ElfDynamicVersions, GlobalPatternsMustBeDefined)
{
  struct {
    const char *name;
    bool allow;
    bool directive;  // baz defined as baz@@V1 instead of a matching name
    bool ok;
  } rows[] = {{"nothing defines `gone'", false, false, false},
              {"allowed by the link", true, false, true},
              {"defined through a directive", false, true, true}};
  for (auto &row : rows) {
    SCOPED_TRACE(row.name);
    // Each row needs a fresh link. The framework has already run SetUp() for the first row and
    // will run TearDown() after the last, so tearing down first keeps the calls paired.
    TearDown();
    SetUp();
    Script script;
    script.node("V1", 1, {row.directive ? "baz" : "gone"});
    defined("foo");
    if (row.directive)
      defined("baz@@V1");
    if (row.allow)
      linker_->info.flags |= XOF_LINK_ALLOW_UNDEFINED_VERSION;
    place_dynobj();
    // Cleared so that an error left by an earlier row cannot satisfy the check below.
    xof_set_error(xof_error_none);
    CaptureStderr();
    EXPECT_EQ(size(script.first()), row.ok);
    std::string err = GetCapturedStderr();
    if (!row.ok) {
      EXPECT_EQ(xof_get_error(), xof_error_bad_value);
      EXPECT_NE(err.find("gone: undefined version: V1"), std::string::npos) << err;
    } else {
      EXPECT_EQ(err, "");
    }
  }
}

// ------------------------------------------------------------ shared inputs

class ElfSharedInputs : public testing::Test {
 protected:
  void SetUp() override
  {
    out_ = xof_openw(path_of("shared_in_out"), "elf32-littlenios2");
    ASSERT_TRUE(out_ && xof_set_format(out_, xof_format_object));
    out_->target = &dynamic_clone().target;
    linker_ = std::make_unique<LinkerDouble>(out_);
    linker_->info.flags = XOF_LINK_EXECUTABLE;
    // Selects what happens to a symbol that only libraries refer to. As the last test shows, 1
    // stays silent, 2 reports it with false as the callback's last argument, and 3 reports it with
    // true.
    linker_->info.unresolved_in_shared_libs = 2;
  }
  void TearDown() override
  {
    linker_.reset();
    // Some tests call TearDown() and SetUp() midway and then index files_ from 0 again, so the
    // list has to be emptied here.
    files_.clear();
    if (out_)
      xof_close(out_);
  }
  bool add(const char *name)
  {
    files_.push_back(open_object(fixture(name)));
    xof_file *f = files_.back().get();
    f->target = &dynamic_clone().target;
    std::vector<xof_file *> all;
    // The linker gets the whole list again, but only the new file's symbols are added. The order
    // of the add() calls is therefore the link order, which the displacement test relies on.
    for (file_ptr &p : files_)
      all.push_back(p.get());
    linker_->inputs(all);
    return xof_elf_link_add_object(f, &linker_->info);
  }
  // With follow the search goes on through indirect entries to the real symbol: plain foo ends at
  // foo@@V2. Without it the entry of exactly that name is returned, or null.
  xof_link_hash_entry *lookup(const char *name, bool follow = false)
  {
    return xof_link_hash_lookup(linker_->info.hash, name, false, false, follow);
  }
  xof_elf_link_hash_table *table() { return xof_elf_hash_table(&linker_->info); }

  xof_file *out_ = nullptr;
  std::unique_ptr<LinkerDouble> linker_;
  std::vector<file_ptr> files_;
};

TEST_F(ElfSharedInputs, VersionedNamesWeakDefinitionsAndTheNeededList)
{
  // The object comes first, so its undefined reference to foo is already in the table when the
  // library defines it. Both flags and the dynamic index checked below come from that meeting.
  ASSERT_TRUE(add("user"));
  ASSERT_TRUE(add("libv")) << xof_error_text(xof_get_error());
  xof_file *lib = files_[1].get();

  // The default version answers to the plain name; the hidden old one only
  // to its versioned name.
  xof_link_hash_entry *foo = lookup("foo", true);
  ASSERT_TRUE(foo);
  EXPECT_STREQ(foo->root.string, "foo@@V2");
  ASSERT_EQ(foo->type, lh_defined);
  EXPECT_EQ(foo->u.def.value, 0x10u);
  EXPECT_EQ(foo->u.def.section->owner, lib);
  xof_elf_link_hash_entry *ef = elf_entry(foo);
  EXPECT_EQ(ef->flags & (ELF_LINK_HASH_DEF_DYNAMIC | ELF_LINK_HASH_REF_REGULAR),
            ELF_LINK_HASH_DEF_DYNAMIC | ELF_LINK_HASH_REF_REGULAR);
  EXPECT_NE(ef->dynindx, -1);  // a regular object calls it
  ASSERT_TRUE(ef->verinfo);
  EXPECT_STREQ(static_cast<elf_internal_verdef *>(ef->verinfo)->vd_nodename, "V2");
  xof_link_hash_entry *old = lookup("foo@V1");
  ASSERT_TRUE(old && old->type == lh_defined);
  EXPECT_EQ(old->u.def.value, 0x20u);
  EXPECT_EQ(lookup("foo@@V1"), nullptr);

  // wd and gd share one place: the weak one knows the other.
  xof_link_hash_entry *wd = lookup("wd", true), *gd = lookup("gd", true);
  ASSERT_TRUE(wd && gd);
  EXPECT_EQ(elf_entry(wd)->weakdef, elf_entry(gd));

  // A reference keeps the version it needs.
  xof_link_hash_entry *ext = lookup("ext@DEP_1");
  ASSERT_TRUE(ext);
  // libdep.so is not among the inputs, so the reference stays open.
  EXPECT_EQ(ext->type, lh_undefined);
  EXPECT_TRUE(elf_entry(ext)->flags & ELF_LINK_HASH_REF_DYNAMIC);

  // libdep.so is needed by the library; the library itself by the output.
  auto *needed = static_cast<elf_link_needed_list *>(table()->needed);
  ASSERT_TRUE(needed);
  EXPECT_STREQ(needed->name, "libdep.so");
  EXPECT_STREQ(elf_tdata(lib)->dt_name, "libv.so");
  ASSERT_TRUE(table()->loaded);
  EXPECT_EQ(table()->loaded->file, lib);
  EXPECT_EQ(table()->dynobj, lib);
  // Nothing of the library goes to the output.
  for (xof_section *s = lib->sections; s; s = s->next)
    if (!(s->flags & SEC_LINKER_CREATED))
      EXPECT_EQ(s->output_section, &xof_abs_section) << s->name;
  EXPECT_EQ(linker_->events, std::vector<std::string>{});
}

// A regular definition takes a symbol over from a library, silently.
TEST_F(ElfSharedInputs, RegularDefinitionDisplacesTheLibrarys)
{
  ASSERT_TRUE(add("libv"));
  ASSERT_TRUE(add("user_defines_gd")) << xof_error_text(xof_get_error());
  xof_link_hash_entry *gd = lookup("gd", true);
  ASSERT_TRUE(gd && gd->type == lh_defined);
  EXPECT_EQ(gd->u.def.section->owner, files_[1].get());
  EXPECT_TRUE(elf_entry(gd)->flags & ELF_LINK_HASH_DEF_REGULAR);
  // The version came with the library's definition and must go with it, or the output would ask
  // the library for a symbol it defines itself.
  EXPECT_EQ(elf_entry(gd)->verinfo, nullptr);
  EXPECT_EQ(linker_->events, std::vector<std::string>{});

  // The other way round the library's definition yields.
  TearDown();
  SetUp();
  ASSERT_TRUE(add("user_defines_gd"));
  ASSERT_TRUE(add("libv"));
  gd = lookup("gd", true);
  ASSERT_TRUE(gd && gd->type == lh_defined);
  EXPECT_EQ(gd->u.def.section->owner, files_[0].get());
  // The library's definition loses but still counts as a use of the symbol, so the flag records
  // that a shared object refers to it.
  EXPECT_TRUE(elf_entry(gd)->flags & ELF_LINK_HASH_REF_DYNAMIC);
  EXPECT_EQ(linker_->events, std::vector<std::string>{});

  // What the link keeps hidden no library may define.
  TearDown();
  SetUp();
  ASSERT_TRUE(add("user_hidden_gd"));
  ASSERT_TRUE(add("libv"));
  gd = lookup("gd", true);
  ASSERT_TRUE(gd);
  EXPECT_EQ(gd->type, lh_undefined);
  EXPECT_TRUE(elf_entry(gd)->flags & ELF_LINK_HASH_REF_DYNAMIC);
  EXPECT_FALSE(elf_entry(gd)->flags & ELF_LINK_HASH_DEF_DYNAMIC);
}

TEST_F(ElfSharedInputs, BadVersionsRefused)
{
  // The expected text is searched for behind the fixture's path, so a message that blames the
  // wrong file also fails.
  const struct {
    const char *fixture, *message;
  } rows[] = {{"libv_bad_version", "bad: invalid version 9 (max 3)"},
              {"libv_bad_needed", "bad: invalid needed version 7"},
              {"libv_short_versym", ".gnu.version holds fewer words than the dynamic symbols"}};
  for (auto &row : rows) {
    SCOPED_TRACE(row.fixture);
    TearDown();
    SetUp();
    xof_set_error(xof_error_none);
    CaptureStderr();
    EXPECT_FALSE(add(row.fixture));
    std::string err = GetCapturedStderr();
    EXPECT_EQ(xof_get_error(), xof_error_bad_value);
    EXPECT_NE(err.find(std::string(fixture(row.fixture)) + ": " + row.message), std::string::npos)
        << err;
  }
}

// Reading a warning section's text never trusts a size beyond the file.
TEST_F(ElfSharedInputs, WarningSectionPastTheEndRefused)
{
  // A section named .gnu.warning.foo holds the text to print when foo is used, so adding the
  // file's symbols reads it. The error must be the truncation itself and not a later failed read
  // or allocation.
  xof_set_error(xof_error_none);
  CaptureStderr();
  EXPECT_FALSE(add("warning_past_end"));
  std::string err = GetCapturedStderr();
  EXPECT_EQ(xof_get_error(), xof_error_file_truncated);
  EXPECT_NE(err.find(std::string(fixture("warning_past_end")) +
                     ": section `.gnu.warning.foo' lies beyond the end of the file"),
            std::string::npos)
      << err;
}

// The final link's view of symbols that libraries mention.
TEST_F(ElfSharedInputs, ReferencesOnlyFromLibraries)
{
  ASSERT_TRUE(add("user"));
  ASSERT_TRUE(add("libv"));
  xof_elf_link_hash_entry *only = elf_entry(lookup("only_lib"));
  ASSERT_TRUE(only);
  bool shared_only = false;
  EXPECT_TRUE(xof_elf_link_check_shared_reference(out_, &linker_->info, only, &shared_only));
  EXPECT_TRUE(shared_only);
  EXPECT_EQ(linker_->events,
            std::vector<std::string>{"undefined_reference(only_lib, libv.o, NULL, 0, false)"});
  // Left to the loader, or an error.
  linker_->events.clear();
  // The call returns true in all three modes. Whether the reference is an error is passed on to
  // the callback and does not appear in the result.
  linker_->info.unresolved_in_shared_libs = 1;
  EXPECT_TRUE(xof_elf_link_check_shared_reference(out_, &linker_->info, only, &shared_only));
  EXPECT_EQ(linker_->events, std::vector<std::string>{});
  linker_->info.unresolved_in_shared_libs = 3;
  EXPECT_TRUE(xof_elf_link_check_shared_reference(out_, &linker_->info, only, &shared_only));
  EXPECT_EQ(linker_->events,
            std::vector<std::string>{"undefined_reference(only_lib, libv.o, NULL, 0, true)"});

  // A regular object's reference is not the library's business.
  linker_->events.clear();
  xof_elf_link_hash_entry *foo = elf_entry(lookup("foo", true));
  EXPECT_TRUE(xof_elf_link_check_shared_reference(out_, &linker_->info, foo, &shared_only));
  EXPECT_FALSE(shared_only);
  EXPECT_EQ(linker_->events, std::vector<std::string>{});

  // A library cannot reach a symbol the executable made local.
  xof_elf_link_hash_entry *ext = elf_entry(lookup("ext@DEP_1"));
  // Sets by hand what hiding the symbol in the executable would leave behind; 2 is the ELF
  // visibility value for hidden, which the message names. The mode is set to silent so that the
  // failure can come only from this check.
  ext->flags |= ELF_LINK_FORCED_LOCAL;
  ext->other = 2;
  linker_->info.unresolved_in_shared_libs = 1;
  CaptureStderr();
  EXPECT_FALSE(xof_elf_link_check_shared_reference(out_, &linker_->info, ext, &shared_only));
  std::string err = GetCapturedStderr();
  EXPECT_NE(err.find("shared_in_out: hidden symbol `ext@DEP_1' in "), std::string::npos) << err;
  EXPECT_NE(err.find("is referenced by DSO"), std::string::npos) << err;
}

}  // namespace
