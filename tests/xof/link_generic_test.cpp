// The generic linker: the link hash table and its wrapped lookup, adding
// symbols through the action table, the archive scan, the final link with
// its link orders and output symbols, and relocated contents without a link.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kit_test_paths.h"
#include "tests/xof/linker_double.h"
#include "tests/xof/xof_test_util.h"
#include "xof/archive.h"
#include "xof/elf.h"
#include "xof/link_generic.h"

namespace {

// ------------------------------------------------------------------ fixtures

const std::string &fixture_dir()
{
  // The lambda runs on the first call only. The string is left on the heap so that it still exists
  // when the exit handler asks for the path again. mkdtemp rewrites the X characters, which is why
  // templ is an array and not a pointer to a literal.
  static const std::string *dir = [] {
    char templ[] = "/tmp/linktest.XXXXXX";
    const char *made = mkdtemp(templ);
    auto *d = new std::string(made ? made : "/tmp");
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(fixture_dir(), ec);
    });
    return d;
  }();
  return *dir;
}

// Path of a link_fixtures.py object; all are written on first use.
const char *fixture(const std::string &name)
{
  // A deque does not move its elements when it grows at the end, so the c_str() pointers handed
  // out earlier stay valid. A vector would move the strings and leave open files with dangling
  // names.
  static std::deque<std::string> paths;
  static const bool written = [] {
    std::string script = std::string(KIT_TEST_SRC_DIR) + "/xof/link_fixtures.py";
    const std::string &dir = fixture_dir();  // made here, not in the child
    pid_t pid = fork();
    if (pid == 0) {
      execlp("python3", "python3", script.c_str(), "--all", dir.c_str(),
             static_cast<char *>(nullptr));
      // _exit skips the exit handlers. The child inherits the one that removes the fixture
      // directory, and a plain exit here would delete it under the parent. Status 127 makes
      // `written` false.
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }();
  // Checked on each call, although the generator runs once, so every test that needs a fixture
  // reports the failure and not just the first.
  EXPECT_TRUE(written) << "the fixture generator failed";
  paths.push_back(fixture_dir() + "/" + name + ".o");
  return paths.back().c_str();  // the library keeps the name pointer
}

// A scratch path that lives as long as the test binary.
const char *scratch(const std::string &name)
{
  static std::deque<std::string> paths;
  paths.push_back(fixture_dir() + "/" + name);
  return paths.back().c_str();
}

// Lets a unique_ptr close its file at the end of the scope. unique_ptr does not call it for a null
// pointer, so a failed open needs no special case.
struct closer {
  void operator()(xof_file *f) const { xof_close(f); }
};
using file_ptr = std::unique_ptr<xof_file, closer>;

file_ptr object(const std::string &name, const char *target = nullptr)
{
  // A null target leaves the choice of format to the library, while a name such as "elf32-little"
  // asks for that one. The check below does not stop the test, so the caller gets the handle,
  // possibly null, even after a failure.
  file_ptr f(xof_openr(fixture(name), target));
  EXPECT_TRUE(f && xof_check_format(f.get(), xof_format_object))
      << name << ": " << xof_error_text(xof_get_error());
  return f;
}

std::string hex(const uint8_t *p, size_t n)
{
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    // The space goes before every byte but the first: {0x80, 0x0a} becomes "80 0a", with nothing
    // trailing to upset the comparisons.
    if (i)
      s += ' ';
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

std::vector<std::string> output_names(const xof_file *out)
{
  std::vector<std::string> names;
  for (uint32_t i = 0; i < out->symcount; ++i)
    names.push_back(out->outsymbols[i]->name);
  return names;
}

// An output whose sections keep their bytes in memory, so the generic final
// link can be watched without a format's writer.
const xof_target memory_target = [] {
  xof_target t = test_target("memory");
  t.set_section_contents = xof_true;
  t.reloc_type_lookup = _xof_default_reloc_howto_for_code;
  t.link_hash_table_create = _xof_generic_link_hash_table_new;
  return t;
}();

// An output that never touches the disk. Format and direction are set by hand because no open call
// does it, and the destructor deletes the file without closing it, so nothing is written. Section
// contents are allocated on the file and must be read while this object lives.
struct MemoryOutput {
  xof_file *file;
  MemoryOutput()
  {
    file = bare_file(&memory_target, "out");
    file->format = xof_format_object;
    file->direction = xof_direction_write;
  }
  ~MemoryOutput() { _xof_delete(file); }
  xof_section *section(const char *name, uint32_t size, uint32_t flags = SEC_ALLOC | SEC_LOAD |
                                                                           SEC_HAS_CONTENTS)
  {
    xof_section *s = xof_make_section(file, name);
    // SEC_IN_MEMORY goes with every section made here because contents points at a buffer. The
    // buffer starts zeroed, so bytes that no link order reaches read as 00, which DataFills relies
    // on.
    s->flags = flags | SEC_IN_MEMORY;
    s->raw_size = size;
    s->contents = static_cast<uint8_t *>(xof_zalloc(file, size));
    return s;
  }
};

// Places an input section in an output section and gives it its order.
xof_link_order *place(xof_file *out, xof_section *osec, xof_section *isec, uint32_t offset)
{
  // The placement is recorded twice and both must agree: the input section's output_section and
  // output_offset give the addresses of its symbols, and the order's offset and size say where its
  // bytes go. Setting only one would relocate against a place other than the one written.
  isec->output_section = osec;
  isec->output_offset = offset;
  isec->cooked_size = isec->raw_size;
  xof_link_order *o = xof_new_link_order(out, osec);
  o->type = lo_indirect;
  o->offset = offset;
  o->size = isec->raw_size;
  o->u.indirect.section = isec;
  return o;
}

// ------------------------------------------------------------------ the table

TEST(LinkTable, GenericTableOnAnElfOutput)
{
  xof_file *out = bare_file(&xof_elf32_little_vec, "out");
  xof_link_hash_table *t = _xof_generic_link_hash_table_new(out);
  ASSERT_NE(t, nullptr);
  // Kind stays 0 even though the output is ELF, because the generic creator made the table; the
  // output's format shows only in creator.
  EXPECT_EQ(t->kind, 0u);
  EXPECT_EQ(t->creator, &xof_elf32_little_vec);
  EXPECT_EQ(t->undefs, nullptr);
  EXPECT_EQ(t->undefs_tail, nullptr);
  xof_link_hash_entry *h = xof_link_hash_lookup(t, "x", true, true, false);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->type, lh_new);
  EXPECT_EQ(h->undef_next, nullptr);
  EXPECT_EQ(xof_link_hash_lookup(t, "x", false, false, false), h);
  // The error is cleared first to show that a lookup that may not create gives a plain null for a
  // missing name and sets no error.
  xof_set_error(xof_error_none);
  EXPECT_EQ(xof_link_hash_lookup(t, "y", false, false, false), nullptr);
  EXPECT_EQ(xof_get_error(), xof_error_none);
  _xof_link_hash_table_free(t);
  _xof_delete(out);
}

TEST(LinkTable, ManyNamesKeepTheirEntriesAndTraversalSeesEachOnce)
{
  xof_file *out = bare_file(&xof_elf32_little_vec, "out");
  xof_link_hash_table *t = _xof_generic_link_hash_table_new(out);
  std::vector<xof_link_hash_entry *> made;
  // The name is a temporary that dies with this statement, so the table is told to copy it.
  // Without the copy the entries would hold dangling strings.
  for (int i = 0; i < 20000; ++i)
    made.push_back(xof_link_hash_lookup(t, ("s" + std::to_string(i)).c_str(), true, true, false));
  // Steps of 997 sample 21 names across the range. Getting the same pointers back shows that
  // entries stay where they are while the table fills.
  for (int i = 0; i < 20000; i += 997)
    EXPECT_EQ(xof_link_hash_lookup(t, ("s" + std::to_string(i)).c_str(), false, false, false),
              made[i]);
  size_t seen = 0;
  // The callback counts through its void pointer and then returns true, which lets the walk go on
  // to the next entry.
  xof_link_hash_for_each(
      t, [](xof_link_hash_entry *, void *n) { return ++*static_cast<size_t *>(n), true; }, &seen);
  EXPECT_EQ(seen, 20000u);
  _xof_link_hash_table_free(t);
  _xof_delete(out);
}

// One lookup: leading is the input target's leading character, wrap_char the linker's own, and
// both default to 0 for none.
struct WrapCase {
  char leading;
  char wrap_char;
  const char *name;
  bool create;
  const char *want;  // name of the entry found, NULL for none
};

TEST(LinkTable, WrappedLookup)
{
  // With f wrapped, a lookup of f gives __wrap_f and one of __real_f gives f. g is not wrapped, so
  // __real_g is an ordinary name. A leading '_' from either source is set aside before matching
  // and put back in front, so _f turns into ___wrap_f.
  const WrapCase cases[] = {
      {0, 0, "f", false, "__wrap_f"},   {0, 0, "__real_f", false, "f"},
      {0, 0, "__real_g", false, "__real_g"}, {0, 0, "g", false, "g"},
      {0, '_', "_f", true, "___wrap_f"}, {0, '_', "___real_f", false, "_f"},
      {'_', 0, "_f", true, "___wrap_f"}, {0, 0, "h", false, nullptr},
  };
  for (const WrapCase &c : cases) {
    SCOPED_TRACE(c.name);
    xof_target target = test_target("lead");
    target.leading_char = c.leading;
    xof_file *in = bare_file(&target, "in.o");
    xof_file *out = bare_file(&xof_elf32_little_vec, "out");
    LinkerDouble linker(out);
    xof_hash_table wrap;
    ASSERT_TRUE(xof_hash_table_init(&wrap, xof_hash_new_entry));
    // Only f and h are wrapped. The wrap set holds bare names, without a leading character.
    xof_hash_lookup(&wrap, "f", true, false);
    xof_hash_lookup(&wrap, "h", true, false);
    linker.info.wrap_hash = &wrap;
    linker.info.wrap_char = c.wrap_char;
    // Enters the names that lookups without create are meant to find. ___wrap_f is left out, so
    // the two rows that want it must create it, and __wrap_h is left out so that the last row has
    // nothing to find.
    for (const char *n : {"f", "__wrap_f", "__real_g", "g", "_f", "h"})
      xof_link_hash_lookup(linker.info.hash, n, true, false, false);
    xof_link_hash_entry *h =
        xof_link_hash_lookup_wrapped(in, &linker.info, c.name, c.create, false, false);
    if (c.want) {
      ASSERT_NE(h, nullptr);
      EXPECT_STREQ(h->root.string, c.want);
    } else {
      EXPECT_EQ(h, nullptr);  // "h" exists, "__wrap_h" does not
    }
    xof_hash_table_free(&wrap);
    _xof_delete(out);
    _xof_delete(in);
  }
}

TEST(LinkTable, LinkOrdersAndSmallSlots)
{
  xof_file *out = bare_file(&xof_srec_vec, "out");
  xof_section *s = xof_make_section(out, ".text");
  EXPECT_EQ(_xof_count_link_order_relocs(nullptr), 0u);
  std::vector<xof_link_order *> orders;
  // Two of the four types are relocation orders, so the count below must be 2. The mixed sequence
  // also shows that orders are appended in the order they are made.
  for (xof_link_order_type type : {lo_data, lo_section_reloc, lo_indirect, lo_symbol_reloc}) {
    xof_link_order *o = xof_new_link_order(out, s);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->type, lo_undefined);
    EXPECT_EQ(o->next, nullptr);
    // The OR is zero only if both fields are, so one check covers both.
    EXPECT_EQ(o->offset | o->size, 0u);
    o->type = type;
    orders.push_back(o);
  }
  EXPECT_EQ(s->link_order_head, orders[0]);
  EXPECT_EQ(s->link_order_tail, orders[3]);
  for (size_t i = 0; i + 1 < orders.size(); ++i)
    EXPECT_EQ(orders[i]->next, orders[i + 1]);
  EXPECT_EQ(_xof_count_link_order_relocs(s->link_order_head), 2u);

  EXPECT_FALSE(_xof_generic_link_split_section(out, s));
  s->vma = 0x40;
  // A section used just for its symbols goes into the absolute section with its own address as the
  // offset. A symbol at offset 4 in it thus still comes out at 0x40 + 4.
  _xof_generic_link_just_syms(s, nullptr);
  EXPECT_EQ(s->output_section, &xof_abs_section);
  EXPECT_EQ(s->output_offset, 0x40u);
  _xof_delete(out);
}

// ------------------------------------------------------------------ adding

// Two inputs, a.o and b.o, with .data and .text, linked into an elf32-little
// output; a fresh table each time.
class AddSymbols : public testing::Test {
 protected:
  void SetUp() override
  {
    a = bare_file(&target, "a.o");
    b = bare_file(&target, "b.o");
    // Both inputs get the same two section names, so a test that checks a definition's section has
    // to compare pointers; the names would not tell a.o from b.o.
    for (xof_file *f : {a, b})
      for (const char *n : {".data", ".text"})
        xof_make_section(f, n)->flags = SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS;
    out = bare_file(&xof_elf32_little_vec, "out");
    linker = std::make_unique<LinkerDouble>(out);
  }
  void TearDown() override
  {
    // The linker was built on `out`, so it goes before the files are deleted.
    linker.reset();
    for (xof_file *f : {a, b, out})
      _xof_delete(f);
  }
  // One letter picks a section: c, u and a are the library's shared common, undefined and absolute
  // sections, the same for every file, while t and any other letter find a section of the file
  // itself.
  xof_section *sec(xof_file *f, char kind)
  {
    switch (kind) {
    case 'c': return &xof_com_section;
    case 'u': return &xof_und_section;
    case 'a': return &xof_abs_section;
    case 't': return xof_get_section_by_name(f, ".text");
    default: return xof_get_section_by_name(f, ".data");
    }
  }
  bool add(xof_file *f, const char *name, uint32_t flags, char kind, xof_vma value,
           const char *string = nullptr, bool ctors = false)
  {
    // A null entry makes the library look the name up; NoticeAndTheEntrySlot covers a slot already
    // filled. Names are not copied, so callers pass literals, which outlive the table.
    xof_link_hash_entry *h = nullptr;
    return _xof_generic_link_add_one_symbol(&linker->info, f, name, flags, sec(f, kind), value,
                                            string, false, ctors, &h);
  }
  xof_link_hash_entry *entry(const char *name, bool follow = false)
  {
    return xof_link_hash_lookup(linker->info.hash, name, false, false, follow);
  }

  xof_target target = test_target("tobj");
  xof_file *a = nullptr, *b = nullptr, *out = nullptr;
  std::unique_ptr<LinkerDouble> linker;
};

TEST_F(AddSymbols, Commons)
{
  // For a common symbol the value argument is its size. The larger one wins whichever file brings
  // it, and the alignment follows the size: 16 bytes give a power of 4.
  ASSERT_TRUE(add(a, "x", SYM_GLOBAL, 'c', 4));
  ASSERT_TRUE(add(b, "x", SYM_GLOBAL, 'c', 16));
  xof_link_hash_entry *h = entry("x");
  EXPECT_EQ(h->type, lh_common);
  EXPECT_EQ(h->u.c.size, 16u);
  EXPECT_EQ(h->u.c.p->alignment_power, 4u);
  // Chosen again for the grown symbol: b.o's own "COMMON", allocated only.
  EXPECT_EQ(h->u.c.p->section->owner, b);
  EXPECT_STREQ(h->u.c.p->section->name, "COMMON");
  EXPECT_EQ(h->u.c.p->section->flags, SEC_ALLOC);
  EXPECT_EQ(linker->events,
            (std::vector<std::string>{"common_conflict(x, a.o, 5, 4, b.o, 5, 16)"}));
  EXPECT_EQ(linker->info.hash->undefs, h);  // a common from new is listed

  // Here the second common is smaller and changes nothing: size and section stay a.o's. Size 3
  // gives power 1, rounded down, as 2 fits into 3 and 4 does not.
  ASSERT_TRUE(add(a, "y", SYM_GLOBAL, 'c', 3));
  ASSERT_TRUE(add(b, "y", SYM_GLOBAL, 'c', 2));
  EXPECT_EQ(entry("y")->u.c.size, 3u);
  EXPECT_EQ(entry("y")->u.c.p->alignment_power, 1u);
  EXPECT_EQ(entry("y")->u.c.p->section->owner, a);
}

TEST_F(AddSymbols, CommonMeetsDefinition)
{
  // A definition beats a common in either order. For x it replaces the entry, for y the later
  // common is dropped, and both cases are reported as a conflict.
  ASSERT_TRUE(add(a, "x", SYM_GLOBAL, 'c', 4));
  ASSERT_TRUE(add(b, "x", SYM_GLOBAL, 'd', 8));
  xof_link_hash_entry *h = entry("x");
  EXPECT_EQ(h->type, lh_defined);
  EXPECT_EQ(h->u.def.value, 8u);
  EXPECT_EQ(h->u.def.section, sec(b, 'd'));
  ASSERT_TRUE(add(a, "y", SYM_GLOBAL, 'd', 0));
  ASSERT_TRUE(add(b, "y", SYM_GLOBAL, 'c', 8));
  EXPECT_EQ(entry("y")->type, lh_defined);
  EXPECT_EQ(entry("y")->u.def.section, sec(a, 'd'));
  // Each file name is followed by the kind of symbol it brought and a common's size: 5, 4 is a.o's
  // common of 4 bytes and 3, 0 is b.o's definition. The existing symbol comes first and the new
  // one second.
  EXPECT_EQ(linker->events, (std::vector<std::string>{
                                "common_conflict(x, a.o, 5, 4, b.o, 3, 0)",
                                "common_conflict(y, a.o, 3, 0, b.o, 5, 8)",
                            }));
}

TEST_F(AddSymbols, DuplicateDefinitions)
{
  // Two absolute definitions with the same value agree, so they are not reported as duplicates.
  ASSERT_TRUE(add(a, "abs", SYM_GLOBAL, 'a', 0x10));
  ASSERT_TRUE(add(b, "abs", SYM_GLOBAL, 'a', 0x10));
  EXPECT_TRUE(linker->events.empty());
  ASSERT_TRUE(add(a, "x", SYM_GLOBAL, 'd', 0));
  ASSERT_TRUE(add(b, "x", SYM_GLOBAL, 'd', 4));
  EXPECT_EQ(linker->events, (std::vector<std::string>{
                                "duplicate_definition(x, a.o, .data, 0, b.o, .data, 4)"}));
  // The linker's answer stops the caller.
  linker->results["duplicate_definition"] = false;
  EXPECT_FALSE(add(b, "x", SYM_GLOBAL, 'd', 4));

  linker->events.clear();
  // With multiple definitions allowed the callback is not asked at all, which is why the refusal
  // still set above does not matter here. The first definition stays.
  linker->info.flags |= XOF_LINK_ALLOW_MULTIPLE_DEFINITION;
  ASSERT_TRUE(add(b, "x", SYM_GLOBAL, 'd', 4));
  EXPECT_TRUE(linker->events.empty());
  EXPECT_EQ(entry("x")->u.def.section, sec(a, 'd'));
}

TEST_F(AddSymbols, WeakAndUndefined)
{
  // A weak definition gives way to a later strong one without any report.
  ASSERT_TRUE(add(a, "w", SYM_WEAK, 'd', 0));
  ASSERT_TRUE(add(b, "w", SYM_GLOBAL, 'd', 4));
  EXPECT_EQ(entry("w")->type, lh_defined);
  EXPECT_EQ(entry("w")->u.def.section, sec(b, 'd'));

  ASSERT_TRUE(add(a, "u", 0, 'u', 0));
  // A weak reference does not weaken the strong one before it: the entry stays undefined and keeps
  // a.o as its file.
  ASSERT_TRUE(add(b, "u", SYM_WEAK, 'u', 0));
  xof_link_hash_entry *u = entry("u");
  EXPECT_EQ(u->type, lh_undefined);
  EXPECT_EQ(u->u.undef.file, a);
  EXPECT_EQ(linker->info.hash->undefs, u);
  EXPECT_EQ(linker->info.hash->undefs_tail, u);

  ASSERT_TRUE(add(a, "wu", SYM_WEAK, 'u', 0));
  EXPECT_EQ(entry("wu")->type, lh_weak_undefined);
  // A weak undefined symbol is not put on the undefs list, so the tail is still u. The archive
  // scan works from that list, and so weak references pull in no members.
  EXPECT_EQ(linker->info.hash->undefs_tail, u);
  EXPECT_TRUE(linker->events.empty());
}

TEST_F(AddSymbols, Warnings)
{
  // Warning first: it waits for the first reference, and warns once.
  ASSERT_TRUE(add(a, "foo", SYM_WARNING, 'u', 0, "w!"));
  ASSERT_TRUE(add(b, "foo", 0, 'u', 0));
  ASSERT_TRUE(add(b, "foo", 0, 'u', 0));
  EXPECT_EQ(linker->events,
            (std::vector<std::string>{"symbol_warning(w!, foo, b.o, NULL, 0)"}));
  // The table keeps the warning entry under the name, and the real symbol hangs behind it. A
  // lookup without following shows the wrapper; with following it reaches the undefined foo.
  xof_link_hash_entry *w = entry("foo");
  ASSERT_EQ(w->type, lh_warning);
  EXPECT_EQ(entry("foo", true), w->u.w.link);
  EXPECT_EQ(entry("foo", true)->type, lh_undefined);

  // A name already referenced warns at once, naming the referencer.
  linker->events.clear();
  ASSERT_TRUE(add(a, "bar", 0, 'u', 0));
  ASSERT_TRUE(add(b, "bar", SYM_WARNING, 'u', 0, "w!"));
  EXPECT_EQ(linker->events,
            (std::vector<std::string>{"symbol_warning(w!, bar, a.o, NULL, 0)"}));
}

TEST_F(AddSymbols, ConstructorsAndSets)
{
  struct {
    const char *name;
    bool scan;
    const char *event;
  } rows[] = {
      {"_GLOBAL_$I$foo", true, "ctor_dtor_seen(true, _GLOBAL_$I$foo, a.o, .text, 12)"},
      {"__GLOBAL_.D.bar", true, "ctor_dtor_seen(false, __GLOBAL_.D.bar, a.o, .text, 12)"},
      {"_GLOBAL_$I_foo", true, nullptr},
      {"_GLOBAL_$I$baz", false, nullptr},
      {"_GLOBAL_", true, nullptr},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    linker->events.clear();
    ASSERT_TRUE(add(a, r.name, SYM_GLOBAL, 't', 12, nullptr, r.scan));
    // The scan for constructor names is an extra: whether or not a name matches, the symbol is
    // defined in the usual way.
    EXPECT_EQ(entry(r.name)->type, lh_defined);
    EXPECT_EQ(linker->events, r.event ? std::vector<std::string>{r.event}
                                      : std::vector<std::string>{});
  }
  linker->events.clear();
  ASSERT_TRUE(add(a, "set", SYM_CONSTRUCTOR, 'd', 4));
  EXPECT_EQ(linker->events,
            (std::vector<std::string>{"set_element(set, 356, a.o, .data, 4)"}));
  // A set element only goes to the callback. The name itself is not defined by it, so its entry
  // stays new.
  EXPECT_EQ(entry("set")->type, lh_new);
}

TEST_F(AddSymbols, NoticeAndTheEntrySlot)
{
  linker->info.flags |= XOF_LINK_NOTICE_ALL;
  // The slot is filled with the entry for n while the call names "other". The entry wins, both for
  // what gets defined and for the name in the notice.
  xof_link_hash_entry *given = xof_link_hash_lookup(linker->info.hash, "n", true, false, false);
  xof_link_hash_entry *slot = given;
  ASSERT_TRUE(_xof_generic_link_add_one_symbol(&linker->info, a, "other", SYM_GLOBAL,
                                               sec(a, 'd'), 4, nullptr, false, false, &slot));
  EXPECT_EQ(slot, given);
  EXPECT_EQ(given->type, lh_defined);  // the slot's entry, not the name's
  EXPECT_EQ(linker->events, (std::vector<std::string>{"symbol_notice(n, a.o, .data, 4)"}));
  // A notice that is refused ends the call before the symbol is acted on, so m has an entry but is
  // still new.
  linker->results["symbol_notice"] = false;
  EXPECT_FALSE(add(a, "m", SYM_GLOBAL, 'd', 0));
  EXPECT_EQ(entry("m")->type, lh_new);
}

TEST_F(AddSymbols, IndirectLoopsAreRefused)
{
  // For an indirect symbol the string argument is the name it stands for, so here a leads to b.
  // The next call would close the circle and must be turned down, with the error and the message
  // naming both ends.
  ASSERT_TRUE(add(a, "a", SYM_INDIRECT, 'u', 0, "b"));
  testing::internal::CaptureStderr();
  xof_set_error(xof_error_none);
  EXPECT_FALSE(add(a, "b", SYM_INDIRECT, 'u', 0, "a"));
  EXPECT_EQ(xof_get_error(), xof_error_invalid_operation);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "XOF: a.o: indirect symbol `b' to `a' is a loop\n");

  // A longer chain closed by its last link: refused, and nothing hangs.
  ASSERT_TRUE(add(a, "p", SYM_INDIRECT, 'u', 0, "q"));
  ASSERT_TRUE(add(a, "q", SYM_INDIRECT, 'u', 0, "r"));
  auto start = std::chrono::steady_clock::now();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(add(a, "r", SYM_INDIRECT, 'u', 0, "p"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "XOF: a.o: indirect symbol `r' to `p' is a loop\n");
  // The reference walks from p through q to r. Because r's own indirection was refused, r is an
  // ordinary new entry where the walk can end, and it becomes undefined.
  ASSERT_TRUE(add(b, "p", 0, 'u', 0));
  // Bounds the refused link and the walk after it together; KIT_TIME_SCALE stretches the limit for
  // slow builds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10 * KIT_TIME_SCALE));
  xof_link_hash_entry *p = entry("p", true);
  EXPECT_STREQ(p->root.string, "r");
  EXPECT_EQ(p->type, lh_undefined);

  // An indirection may be made before its target exists. Once t is defined, following s reaches
  // it.
  ASSERT_TRUE(add(a, "s", SYM_INDIRECT, 'u', 0, "t"));
  ASSERT_TRUE(add(b, "t", SYM_GLOBAL, 'd', 0));
  EXPECT_STREQ(entry("s", true)->root.string, "t");
}

TEST_F(AddSymbols, WalksStopOnALoopMadeOutsideTheLibrary)
{
  // Entries set by hand into a loop: lookups and adding still end.
  xof_link_hash_entry *x = xof_link_hash_lookup(linker->info.hash, "x", true, false, false);
  xof_link_hash_entry *y = xof_link_hash_lookup(linker->info.hash, "y", true, false, false);
  // Writing the fields directly avoids the check that refuses loops in the adding code, which is
  // the only way to get this state here.
  x->type = y->type = lh_indirect;
  x->u.i.link = y;
  y->u.i.link = x;
  xof_link_hash_entry *found = entry("x", true);
  // Either entry is accepted, because all that matters is that the walk stops inside the loop, not
  // where.
  EXPECT_TRUE(found == x || found == y);
  EXPECT_TRUE(add(a, "x", SYM_GLOBAL, 'd', 0));
  EXPECT_TRUE(add(a, "y", 0, 'u', 0));
  // The definition of x meets an entry that is still indirect, and this is reported as a
  // duplicate. The old side has no file, hence NULL, and *IND* as its section. The reference to y
  // reports nothing.
  EXPECT_EQ(linker->events, (std::vector<std::string>{
                                "duplicate_definition(x, NULL, *IND*, 0, a.o, .data, 0)"}));
}

// ------------------------------------------------------------------ archives

class ArchiveScan : public testing::Test {
 protected:
  // Writes an archive of the named fixtures through the library.
  file_ptr archive(const std::string &name, const std::vector<std::string> &members,
                   bool index)
  {
    // The path must outlive the handles opened on it, since the library keeps the pointer; scratch
    // strings last as long as the program.
    const char *path = scratch(name);
    std::vector<file_ptr> files;
    xof_file *o = xof_openw(path, "elf32-littlenios2");
    EXPECT_TRUE(xof_set_format(o, xof_format_archive));
    // Whether the archive has an index is decided before it is written; WithoutAnIndex depends on
    // being able to leave it out.
    o->has_index = index;
    for (const std::string &m : members)
      files.push_back(file_ptr(xof_openr(fixture(m), nullptr)));
    // Members are chained through their own next_member fields and only the first is handed over.
    // The handles still belong to `files`.
    for (size_t i = 0; i + 1 < files.size(); ++i)
      files[i]->next_member = files[i + 1].get();
    xof_archive_set_members(o, files.empty() ? nullptr : files[0].get());
    EXPECT_TRUE(xof_close(o));
    // The members are closed only after the output has been written from them. The archive is then
    // opened afresh, so the tests scan what is on disk and not the handles used to build it.
    files.clear();
    file_ptr a(xof_openr(path, nullptr));
    EXPECT_TRUE(a && xof_check_format(a.get(), xof_format_archive));
    return a;
  }

  // Declared before the linker, which is built on out.file. Members are destroyed in reverse
  // order, so the linker goes first.
  MemoryOutput out;
  LinkerDouble linker{out.file};
};

TEST_F(ArchiveScan, WithoutAnIndex)
{
  // An empty archive has nothing to look up, so its missing index is no error. One member is
  // enough to make it one.
  file_ptr empty = archive("empty.a", {}, false);
  EXPECT_TRUE(_xof_generic_link_add_symbols(empty.get(), &linker.info));
  file_ptr plain = archive("plain.a", {"m1"}, false);
  xof_set_error(xof_error_none);
  EXPECT_FALSE(_xof_generic_link_add_symbols(plain.get(), &linker.info));
  EXPECT_EQ(xof_get_error(), xof_error_no_archive_index);
  EXPECT_STREQ(xof_error_text(xof_get_error()), "Archive has no index; run kofrx to add one");
}

TEST_F(ArchiveScan, PulledMemberMakesEarlierMembersCount)
{
  file_ptr ref = object("ref_y");
  ASSERT_TRUE(_xof_generic_link_add_symbols(ref.get(), &linker.info));
  file_ptr lib = archive("lib.a", {"m1", "m2"}, true);
  ASSERT_TRUE(_xof_generic_link_add_symbols(lib.get(), &linker.info));
  // The reference file brings y as a common. m1.o also has y only as a common and is passed over,
  // while m2.o defines it and is pulled. z is then wanted, and m1.o, which stands earlier in the
  // archive, defines it, so the scan has to go round again to find it. m1.o's common y now meets
  // m2.o's definition.
  EXPECT_EQ(linker.events, (std::vector<std::string>{
                               "archive_member_needed(m2.o, y)",
                               "common_conflict(y, ref_y.o, 5, 4, m2.o, 3, 0)",
                               "archive_member_needed(m1.o, z)",
                               "common_conflict(y, m2.o, 3, 0, m1.o, 5, 4)",
                           }));
  EXPECT_EQ(xof_link_hash_lookup(linker.info.hash, "z", false, false, true)->type, lh_defined);
  // A second scan of the same archive finds nothing more to do.
  linker.events.clear();
  ASSERT_TRUE(_xof_generic_link_add_symbols(lib.get(), &linker.info));
  EXPECT_TRUE(linker.events.empty());
}

TEST_F(ArchiveScan, WeakReferencesPullNothingLinkerUndefinedsPullCommons)
{
  file_ptr weak = object("weak_y");
  ASSERT_TRUE(_xof_generic_link_add_symbols(weak.get(), &linker.info));
  file_ptr lib = archive("lib2.a", {"m2"}, true);
  ASSERT_TRUE(_xof_generic_link_add_symbols(lib.get(), &linker.info));
  // m2 defines y, as the scan above shows, yet a weak reference is not reason enough to pull it.
  EXPECT_TRUE(linker.events.empty());

  // A second linker on the same output has a table of its own, so nothing carries over from the
  // weak reference.
  LinkerDouble fresh(out.file);
  // Builds an undefined symbol with no file behind it, as the linker itself might ask for one. In
  // this case a member that has y only as a common is pulled, unlike for a common already in the
  // table.
  xof_link_hash_entry *y = xof_link_hash_lookup(fresh.info.hash, "y", true, true, false);
  y->type = lh_undefined;
  y->u.undef.file = nullptr;
  // Setting the type alone is not enough: the scan goes through the undefs list, so the entry has
  // to be put there as well.
  xof_link_hash_add_undefined(fresh.info.hash, y);
  file_ptr commons = archive("lib3.a", {"m1"}, true);
  ASSERT_TRUE(_xof_generic_link_add_symbols(commons.get(), &fresh.info));
  EXPECT_EQ(fresh.events, (std::vector<std::string>{"archive_member_needed(m1.o, y)"}));
  // The linker's answer stops the scan.
  LinkerDouble refusing(out.file);
  refusing.results["archive_member_needed"] = false;
  file_ptr ref = object("ref_y");
  ASSERT_TRUE(_xof_generic_link_add_symbols(ref.get(), &refusing.info));
  file_ptr lib4 = archive("lib4.a", {"m2"}, true);
  EXPECT_FALSE(_xof_generic_link_add_symbols(lib4.get(), &refusing.info));
}

// ------------------------------------------------------------------ final link

TEST(FinalLink, ExecutableTextFromInputsAndAFill)
{
  const char *path = scratch("exec");
  xof_file *out = xof_openw(path, "elf32-little");
  ASSERT_TRUE(out && xof_set_format(out, xof_format_object));
  xof_set_file_flags(out, EXEC_P);
  xof_section *text = xof_make_section(out, ".text");
  xof_set_section_flags(out, text, SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS | SEC_CODE);
  // The 22 bytes are 8 from call_a, 4 from call_b at offset 8 and a fill of 10 at offset 12.
  xof_set_section_size(out, text, 22);
  text->vma = text->lma = 0x1000;
  {
    file_ptr a = object("call_a"), b = object("call_b");
    LinkerDouble linker(out);
    linker.inputs({a.get(), b.get()});
    for (xof_file *f : {a.get(), b.get()})
      ASSERT_TRUE(_xof_generic_link_add_symbols(f, &linker.info));
    place(out, text, xof_get_section_by_name(a.get(), ".text"), 0);
    place(out, text, xof_get_section_by_name(b.get(), ".text"), 8);
    static const uint8_t pattern[] = {1, 2, 3, 4};
    xof_link_order *fill = xof_new_link_order(out, text);
    fill->type = lo_data;
    fill->offset = 12;
    fill->size = 10;
    fill->u.data.size = 4;
    fill->u.data.contents = pattern;
    ASSERT_TRUE(out->target->final_link(out, &linker.info)) << xof_error_text(xof_get_error());
    EXPECT_TRUE(linker.events.empty());
    // The output is closed inside the block, while both inputs are still open, because its symbol
    // array can point at symbols that belong to them.
    ASSERT_TRUE(xof_close(out)) << xof_error_text(xof_get_error());
  }
  file_ptr back(xof_openr(path, "elf32-little"));
  ASSERT_TRUE(back && xof_check_format(back.get(), xof_format_object));
  xof_section *t = xof_get_section_by_name(back.get(), ".text");
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->raw_size, 22u);
  uint8_t bytes[22];
  ASSERT_TRUE(xof_get_section_contents(back.get(), t, bytes, 0, 22));
  // The first word is a relocated call. The called symbol is at 0x1000 + 8; 0x1008 >> 2 is 0x402,
  // and shifted left by 6 that is 0x10080, stored as 80 00 01 00. The last 10 bytes repeat the
  // 4-byte pattern twice and then cut it after 01 02.
  EXPECT_EQ(hex(bytes, 22), "80 00 01 00 3a 88 01 00 11 22 33 44 "
                            "01 02 03 04 01 02 03 04 01 02");
}

TEST(FinalLink, DataFills)
{
  struct {
    std::vector<uint8_t> pattern;
    // Given apart from the pattern because 0 has a meaning of its own: the bytes are then copied
    // once as they are, as the row with 9, 8, 7 shows.
    uint32_t pattern_size;
    uint32_t size;
    const char *want;
  } rows[] = {
      {{1, 2, 3, 4}, 4, 10, "01 02 03 04 01 02 03 04 01 02 00 00"},
      {{7}, 1, 6, "07 07 07 07 07 07 00 00 00 00 00 00"},
      {{1, 2, 3, 4, 5, 6}, 6, 4, "01 02 03 04 00 00 00 00 00 00 00 00"},
      {{9, 8, 7}, 0, 3, "09 08 07 00 00 00 00 00 00 00 00 00"},
      {{5}, 1, 0, "00 00 00 00 00 00 00 00 00 00 00 00"},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.want);
    MemoryOutput out;
    // The section is 12 bytes in every row, more than any fill, so a fill that runs past its size
    // shows up in the trailing zeros.
    xof_section *s = out.section(".data", 12);
    LinkerDouble linker(out.file);
    xof_link_order *o = xof_new_link_order(out.file, s);
    o->type = lo_data;
    o->size = r.size;
    o->u.data.size = r.pattern_size;
    o->u.data.contents = r.pattern.data();
    ASSERT_TRUE(_xof_generic_final_link(out.file, &linker.info));
    EXPECT_EQ(hex(s->contents, 12), r.want);
  }
}

// s.o and t.o (locals of each kind, a global, a common) into a memory output.
class OutputSymbols : public testing::Test {
 protected:
  // Runs a complete link on freshly opened inputs and returns the names in the order they were put
  // out. The two checks on symbols and the one on user data run in every case, so each row tests
  // them as well. `keep` is the set of names to retain when stripping.
  std::vector<std::string> link(uint32_t strip, uint32_t discard, bool relocatable,
                                xof_hash_table *keep = nullptr,
                                const std::function<void(xof_file *)> &before = nullptr)
  {
    MemoryOutput out;
    file_ptr s = object("syms_s"), t = object("syms_t");
    LinkerDouble linker(out.file);
    linker.info.strip = strip;
    linker.info.discard = discard;
    linker.info.keep_hash = keep;
    if (relocatable)
      linker.info.flags |= XOF_LINK_RELOCATABLE;
    linker.inputs({s.get(), t.get()});
    for (xof_file *f : {s.get(), t.get()})
      EXPECT_TRUE(_xof_generic_link_add_symbols(f, &linker.info));
    xof_section *text = out.section(".text", 12);
    xof_section *ro = out.section(".rodata", 6);
    place(out.file, text, xof_get_section_by_name(s.get(), ".text"), 0);
    place(out.file, text, xof_get_section_by_name(t.get(), ".text"), 8);
    place(out.file, ro, xof_get_section_by_name(s.get(), ".rodata.str"), 0);
    // Called once the symbols are in the table but before the output symbols are chosen, so a test
    // can change flags that only the final link looks at.
    if (before)
      before(s.get());
    EXPECT_TRUE(_xof_generic_final_link(out.file, &linker.info));
    // The array carries one null entry after the symbols, and symcount does not count it.
    EXPECT_EQ(out.file->outsymbols[out.file->symcount], nullptr);
    std::vector<std::string> names = output_names(out.file);
    for (uint32_t i = 0; i < out.file->symcount; ++i) {
      xof_symbol *sym = out.file->outsymbols[i];
      if (std::strcmp(sym->name, "cm") == 0) {
        // A common that stays unallocated is put out as a common again, with its size as the
        // value.
        EXPECT_EQ(sym->value, 8u);
        EXPECT_EQ(sym->section, &xof_com_section);
        EXPECT_TRUE(sym->flags & SYM_GLOBAL);
      }
      if (std::strcmp(sym->name, "g1") == 0) {
        EXPECT_EQ(sym->value, 4u);
        // The symbol still names its input section and the value in it; the output section is
        // reached only through that section's placement.
        EXPECT_EQ(sym->section, xof_get_section_by_name(s.get(), ".text"));
      }
    }
    // Input symbols left out keep no table entry once the output symbols
    // are chosen (a writer reads the user data as an output index).
    std::vector<xof_symbol *> written(out.file->outsymbols,
                                      out.file->outsymbols + out.file->symcount);
    for (xof_file *f : {s.get(), t.get()})
      for (uint32_t i = 0; i < f->symcount; ++i)
        if (std::find(written.begin(), written.end(), f->outsymbols[i]) == written.end())
          EXPECT_EQ(f->outsymbols[i]->udata.p, nullptr) << f->outsymbols[i]->name;
    return names;
  }
  static std::vector<std::string> sorted_globals(std::vector<std::string> v, size_t locals)
  {
    // Locals come out in input order, but the globals follow the table's order, which the tests
    // should not depend on. Only the tail is sorted. The min keeps the start within bounds if
    // fewer names came out than expected, so the comparison fails instead of the sort.
    std::sort(v.begin() + static_cast<long>(std::min(locals, v.size())), v.end());
    return v;
  }
};

TEST_F(OutputSymbols, StripAndDiscardRules)
{
  // By outcome: discard 1 keeps every local, 0 drops .L1 unless the link is relocatable, 2 drops
  // both .L names and 3 drops all locals. Strip 3 leaves no symbols, not even the globals.
  struct {
    uint32_t strip, discard;
    bool relocatable;
    std::vector<std::string> want;  // locals in order, then the sorted globals
  } rows[] = {
      {0, 1, false, {"la", ".L2", ".L1", "cm", "g1"}},
      {0, 0, false, {"la", ".L2", "cm", "g1"}},
      {0, 0, true, {"la", ".L2", ".L1", "cm", "g1"}},
      {0, 2, false, {"la", "cm", "g1"}},
      {0, 3, false, {"cm", "g1"}},
      {3, 1, false, {}},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(testing::Message() << "strip " << r.strip << " discard " << r.discard
                                    << (r.relocatable ? " relocatable" : ""));
    // Each non-empty row ends in the two globals cm and g1, so the names before them are the
    // locals. The test on the size keeps the subtraction from wrapping for the empty row.
    size_t locals = r.want.size() >= 2 ? r.want.size() - 2 : 0;
    EXPECT_EQ(sorted_globals(link(r.strip, r.discard, r.relocatable), locals), r.want);
  }
}

TEST_F(OutputSymbols, StripAllButKept)
{
  xof_hash_table keep;
  ASSERT_TRUE(xof_hash_table_init(&keep, xof_hash_new_entry));
  xof_hash_lookup(&keep, "g1", true, false);
  // Strip 2 drops whatever is not in the keep set, globals included: cm goes as well as the
  // locals.
  EXPECT_EQ(link(2, 1, false, &keep), (std::vector<std::string>{"g1"}));
  xof_hash_table_free(&keep);
}

TEST_F(OutputSymbols, NotAtEndIsWrittenWithItsFileOnce)
{
  auto mark_g1 = [](xof_file *s) {
    for (uint32_t i = 0; i < s->symcount; ++i)
      if (std::strcmp(s->outsymbols[i]->name, "g1") == 0)
        s->outsymbols[i]->flags |= SYM_NOT_AT_END;
  };
  // Compared without sorting, because the position is the point: g1 follows the locals of its own
  // file instead of waiting for the globals at the end, and it is not repeated there.
  EXPECT_EQ(link(0, 1, false, nullptr, mark_g1),
            (std::vector<std::string>{"la", ".L2", ".L1", "g1", "cm"}));
}

TEST(FinalLink, OutputSymbolArrayGrows)
{
  MemoryOutput out;
  file_ptr many = object("many");
  LinkerDouble linker(out.file);
  linker.inputs({many.get()});
  ASSERT_TRUE(_xof_generic_link_add_symbols(many.get(), &linker.info));
  place(out.file, out.section(".text", 4), xof_get_section_by_name(many.get(), ".text"), 0);
  ASSERT_TRUE(_xof_generic_final_link(out.file, &linker.info));
  ASSERT_EQ(out.file->symcount, 300u);
  EXPECT_EQ(out.file->outsymbols[300], nullptr);
  std::vector<std::string> names = output_names(out.file);
  std::sort(names.begin(), names.end());
  // On a sorted range unique returns the end only if nothing repeats. Together with the count and
  // the two outer names, this shows that growing the array lost no symbol and wrote none twice.
  EXPECT_EQ(std::unique(names.begin(), names.end()), names.end());
  EXPECT_EQ(names.front(), "g000");
  EXPECT_EQ(names.back(), "g299");
}

TEST(FinalLink, PerFileSymbolsAndTheChosenSymbol)
{
  // Inputs of the output's own target share one symbol record per name.
  const char *path = scratch("lit_exec");
  xof_file *out = xof_openw(path, "elf32-little");
  ASSERT_TRUE(out && xof_set_format(out, xof_format_object));
  xof_section *data = xof_make_section(out, ".data");
  xof_set_section_flags(out, data, SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS | SEC_DATA);
  xof_set_section_size(out, data, 36);
  // Both inputs are opened as the output's own target by name, since the sharing of symbol records
  // checked below depends on the targets being the same.
  file_ptr a = object("lit_a", "elf32-little"), b = object("lit_b", "elf32-little");
  LinkerDouble linker(out);
  linker.inputs({a.get(), b.get()});
  // Asks for one symbol per input file that has contents placed in this section. They are named by
  // the full path of the file, as the expected list shows.
  linker.info.per_file_symbols_section = data;
  for (xof_file *f : {a.get(), b.get()})
    ASSERT_TRUE(_xof_generic_link_add_symbols(f, &linker.info));
  xof_section *adata = xof_get_section_by_name(a.get(), ".data");
  place(out, data, adata, 0);
  place(out, data, xof_get_section_by_name(b.get(), ".data"), 32);
  // The cast is valid because the table was made by the generic creator, whose entries extend the
  // plain one with the chosen symbol.
  auto *foo = reinterpret_cast<xof_generic_link_hash_entry *>(
      xof_link_hash_lookup(linker.info.hash, "foo", false, false, false));
  ASSERT_NE(foo->sym, nullptr);
  EXPECT_EQ(foo->sym->the_file, a.get());
  ASSERT_TRUE(_xof_generic_final_link(out, &linker.info));
  EXPECT_EQ(b->outsymbols[0], foo->sym);  // b's reference now is a's symbol
  std::vector<std::string> names;
  // Section symbols are put out too but are not what this test is about, so they are passed over.
  for (uint32_t i = 0; i < out->symcount; ++i)
    if (!(out->outsymbols[i]->flags & SYM_SECTION_SYM))
      names.push_back(out->outsymbols[i]->name);
  EXPECT_EQ(names, (std::vector<std::string>{fixture("lit_a"), fixture("lit_b"), "foo"}));
  ASSERT_TRUE(xof_close(out)) << xof_error_text(xof_get_error());
}

// ------------------------------------------------------------------ relocatable

// Drops an output whose writing failed or was never asked for.
void discard(xof_file *out)
{
  // The target's cleanup has to come first, as it still needs the handle that the second call
  // releases. The pointer must not be used afterwards.
  out->target->close_and_cleanup(out);
  xof_close_all_done(out);
}

// Prepares a relocatable link up to the point where the final link can run: the symbols are added
// and the sections of the given name are laid end to end in one output section. The test adds any
// orders of its own, runs the link and calls close(). An output that was not closed is discarded
// by the destructor.
struct RelocatableLink {
  const char *path;
  xof_file *out;
  xof_section *osec;
  std::vector<file_ptr> inputs;
  std::unique_ptr<LinkerDouble> linker;

  RelocatableLink(const char *name, const char *section, uint32_t size,
                  const std::vector<std::string> &fixtures, const char *target = nullptr)
  {
    path = scratch(name);
    out = xof_openw(path, "elf32-little");
    EXPECT_TRUE(out && xof_set_format(out, xof_format_object));
    osec = xof_make_section(out, section);
    xof_set_section_flags(out, osec, SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS);
    xof_set_section_size(out, osec, size);
    linker = std::make_unique<LinkerDouble>(out);
    linker->info.flags |= XOF_LINK_RELOCATABLE;
    std::vector<xof_file *> files;
    for (const std::string &f : fixtures) {
      inputs.push_back(object(f, target));
      files.push_back(inputs.back().get());
      EXPECT_TRUE(_xof_generic_link_add_symbols(files.back(), &linker->info));
    }
    linker->inputs(files);
    uint32_t at = 0;
    // Offsets follow from the raw sizes, each section starting where the last one ended, so `size`
    // has to cover their sum. No padding is put between them.
    for (xof_file *f : files) {
      xof_section *isec = xof_get_section_by_name(f, section);
      place(out, osec, isec, at);
      at += isec->raw_size;
    }
  }
  // Closes the output (while the inputs are open); the result and stderr.
  std::pair<bool, std::string> close()
  {
    testing::internal::CaptureStderr();
    xof_set_error(xof_error_none);
    bool ok = xof_close(out);
    // A failed close leaves the handle to the caller, so it is discarded here. Clearing `out`
    // afterwards keeps the destructor from releasing it a second time.
    if (!ok)
      discard(out);
    out = nullptr;
    return {ok, testing::internal::GetCapturedStderr()};
  }
  ~RelocatableLink()
  {
    if (out)
      discard(out);
    linker.reset();
  }
};

TEST(RelocatableLink, ForeignRelocationsCannotBeWritten)
{
  {
    RelocatableLink l("rsec", ".text", 8, {"call_sec"});
    // The link itself succeeds, since it only gathers the relocations. They have to be expressed
    // in the output's format when the file is closed, and that is where the Nios II call type is
    // turned down.
    ASSERT_TRUE(_xof_generic_final_link(l.out, &l.linker->info));
    auto [ok, err] = l.close();
    EXPECT_FALSE(ok);
    EXPECT_EQ(xof_get_error(), xof_error_bad_value);
    EXPECT_EQ(err, std::string("XOF: XOF 2.15 assertion fail xof/reloc:4094\n") + "XOF: " +
                       l.path + ": unsupported relocation type R_NIOS2_CALL26\n");
  }
  {
    RelocatableLink l("rglob", ".text", 12, {"call_a", "call_b"});
    ASSERT_TRUE(_xof_generic_final_link(l.out, &l.linker->info));
    auto [ok, err] = l.close();
    EXPECT_FALSE(ok);
    // Here the failure is a different one: the relocation is against foo, and no such symbol is
    // found in the output's table when the file is written.
    EXPECT_EQ(xof_get_error(), xof_error_no_symbols);
    EXPECT_EQ(err, std::string("XOF: ") + l.path + ": symbol `foo' required but not present\n");
  }
}

// Adds an order that asks for a relocation against a name instead of bytes. The record is
// allocated on the output and lives as long as it does. The name is stored as a pointer, so it has
// to outlast the link.
xof_link_order *symbol_reloc(RelocatableLink &l, xof_reloc_code code, const char *name,
                             uint32_t offset, int32_t addend)
{
  auto *r = static_cast<xof_link_order_reloc *>(xof_zalloc(l.out, sizeof(xof_link_order_reloc)));
  r->reloc = code;
  r->u.name = name;
  r->addend = addend;
  xof_link_order *o = xof_new_link_order(l.out, l.osec);
  o->type = lo_symbol_reloc;
  o->offset = offset;
  o->u.reloc.p = r;
  return o;
}

TEST(RelocatableLink, SymbolRelocationOrders)
{
  // Declared outside the block because the file is read back after the link is gone. The string
  // belongs to scratch and so remains valid.
  const char *path;
  {
    RelocatableLink l("rorder", ".data", 36, {"lit_a", "lit_b"}, "elf32-little");
    path = l.path;
    symbol_reloc(l, XOF_RELOC_CTOR, "foo", 16, 5);
    ASSERT_TRUE(_xof_generic_final_link(l.out, &l.linker->info))
        << xof_error_text(xof_get_error());
    EXPECT_EQ(l.osec->reloc_count, 1u);
    auto [ok, err] = l.close();
    ASSERT_TRUE(ok) << err << xof_error_text(xof_get_error());
  }
  // Read back: one RELA entry of type 0 at 16, addend 5, against foo.
  file_ptr back(xof_openr(path, "elf32-little"));
  ASSERT_TRUE(back && xof_check_format(back.get(), xof_format_object));
  xof_section *d = xof_get_section_by_name(back.get(), ".data");
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->reloc_count, 1u);
  xof_elf_section_data *esd = elf_section_data(d);
  ASSERT_NE(esd, nullptr);
  // The raw file is read because the entry is checked byte by byte at the offset its section
  // header gives, without going through the library's relocation reader.
  std::string bytes = read_file(path);
  const elf_internal_section_header &rh = esd->reloc_header;
  ASSERT_EQ(rh.sh_size, 12u);
  const auto *rela = reinterpret_cast<const uint8_t *>(bytes.data() + rh.sh_offset);
  EXPECT_EQ(xof_getl32(rela), 16u);
  // The low 8 bits of the second word hold the type and the upper 24 the symbol index.
  EXPECT_EQ(xof_getl32(rela + 4) & 0xff, 0u);
  EXPECT_EQ(xof_getl32(rela + 8), 5u);
  long bound = back->target->get_symtab_upper_bound(back.get());
  std::vector<xof_symbol *> syms(static_cast<size_t>(bound) / sizeof(xof_symbol *) + 1);
  ASSERT_GT(back->target->read_symtab(back.get(), syms.data()), 0);
  uint32_t index = xof_getl32(rela + 4) >> 8;
  ASSERT_GT(index, 0u);
  // ELF counts the null symbol as index 0, while the array read through the library leaves it out.
  // Index 1 is therefore syms[0], and the check above keeps the subtraction from going below zero.
  EXPECT_STREQ(syms[index - 1]->name, "foo");
}

TEST(RelocatableLink, RelocationOrdersThatCannotBeMade)
{
  {
    RelocatableLink l("rnosym", ".data", 36, {"lit_a", "lit_b"}, "elf32-little");
    // No input has this name, so the linker is told through its callback, with no file or section
    // to report, and the final link fails.
    symbol_reloc(l, XOF_RELOC_CTOR, "nosym", 16, 5);
    xof_set_error(xof_error_none);
    EXPECT_FALSE(_xof_generic_final_link(l.out, &l.linker->info));
    EXPECT_EQ(xof_get_error(), xof_error_bad_value);
    EXPECT_EQ(l.linker->events,
              (std::vector<std::string>{"reloc_to_unoutput_symbol(nosym, NULL, NULL, 0)"}));
  }
  {
    RelocatableLink l("r32", ".data", 36, {"lit_a", "lit_b"}, "elf32-little");
    // foo is there, but this target has no relocation for the code, unlike XOF_RELOC_CTOR in the
    // test before. The failure comes from the final link itself, before anything is written.
    symbol_reloc(l, XOF_RELOC_32, "foo", 16, 5);
    xof_set_error(xof_error_none);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(_xof_generic_final_link(l.out, &l.linker->info));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "XOF: XOF 2.15 assertion fail xof/reloc:4094\n");
    EXPECT_EQ(xof_get_error(), xof_error_bad_value);
  }
}

TEST(RelocatableLink, ForeignInputWithoutAnOutputRelocationArray)
{
  const char *path = scratch("rforeign");
  xof_file *out = xof_openw(path, "elf32-little");
  ASSERT_TRUE(out && xof_set_format(out, xof_format_object));
  xof_section *text = xof_make_section(out, ".text");
  xof_set_section_flags(out, text, SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS);
  xof_set_section_size(out, text, 8);
  file_ptr a = object("call_a");
  {
    LinkerDouble linker(out);
    linker.info.flags |= XOF_LINK_RELOCATABLE;
    linker.inputs({a.get()});
    ASSERT_TRUE(_xof_generic_link_add_symbols(a.get(), &linker.info));
    xof_link_order *o = place(out, text, xof_get_section_by_name(a.get(), ".text"), 0);
    testing::internal::CaptureStderr();
    xof_set_error(xof_error_none);
    // Called directly, not through the final link, so nothing has set up a relocation array for
    // the output section. With an input of another format, the order is then refused with a
    // message that names both formats.
    EXPECT_FALSE(_xof_default_link_order(out, &linker.info, text, o));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "XOF: Attempt to do relocatable link with elf32-littlenios2 input and elf32-little "
              "output\n");
    EXPECT_EQ(xof_get_error(), xof_error_wrong_format);
  }
  discard(out);
}

// ------------------------------------------------------------------ without a link

class RelocatedContents : public testing::Test {
 protected:
  // Every section of the file placed somewhere else first.
  void scatter(xof_file *f)
  {
    for (xof_section *s = f->sections; s; s = s->next) {
      // Gives each section a placement that no code here would choose, so that a call which
      // forgets to put the old values back is noticed.
      s->output_section = &xof_abs_section;
      s->output_offset = 0x77;
    }
  }
  void expect_scattered(xof_file *f)
  {
    for (xof_section *s = f->sections; s; s = s->next) {
      EXPECT_EQ(s->output_section, &xof_abs_section) << s->name;
      EXPECT_EQ(s->output_offset, 0x77u) << s->name;
    }
  }
};

TEST_F(RelocatedContents, AppliedWithSectionsAtTheirOwnAddresses)
{
  file_ptr t = object("dbg");
  xof_section *dbg = xof_get_section_by_name(t.get(), ".dbg");
  ASSERT_TRUE(dbg->flags & SEC_RELOC);
  dbg->cooked_size = 0;  // not sized yet: the raw size counts
  scatter(t.get());
  // Without a buffer the library allocates one, and the caller has to release it with free.
  uint8_t *mine = xof_relocated_section_contents(t.get(), dbg, nullptr, nullptr);
  ASSERT_NE(mine, nullptr);
  // The second word is a relocated value. It comes out as 0x0c only if the sections count as lying
  // at their own addresses; the offset of 0x77 set by scatter must not enter into it.
  EXPECT_EQ(hex(mine, 8), "00 00 00 00 0c 00 00 00");
  std::free(mine);
  expect_scattered(t.get());
  EXPECT_EQ(dbg->cooked_size, 0u);
  // The cooked size is put back to 0, and the size function then falls back on the raw size of 8.
  EXPECT_EQ(xof_section_size(dbg), 8u);

  uint8_t buffer[8];
  // A buffer passed in is filled and returned, so here there is nothing to free.
  EXPECT_EQ(xof_relocated_section_contents(t.get(), dbg, buffer, nullptr), buffer);
  EXPECT_EQ(hex(buffer, 8), "00 00 00 00 0c 00 00 00");

  uint8_t text[16];
  xof_section *ts = xof_get_section_by_name(t.get(), ".text");
  EXPECT_EQ(xof_relocated_section_contents(t.get(), ts, text, nullptr), text);
  EXPECT_EQ(hex(text, 4), "00 01 02 03");
}

// Takes the place of the target's slot and fails at once, so the test reaches the error path after
// the sections have been moved for the call.
uint8_t *failing_contents(xof_file *, xof_link_info *, xof_link_order *, uint8_t *, bool,
                          xof_symbol **)
{
  xof_set_error(xof_error_file_truncated);
  return nullptr;
}

TEST_F(RelocatedContents, FailureGivesNullAndRestoresTheSections)
{
  file_ptr t = object("dbg");
  xof_section *dbg = xof_get_section_by_name(t.get(), ".dbg");
  const xof_target *real = t->target;
  xof_target failing = *real;
  failing.get_relocated_section_contents = failing_contents;
  t->target = &failing;
  dbg->cooked_size = 0;
  scatter(t.get());
  EXPECT_EQ(xof_relocated_section_contents(t.get(), dbg, nullptr, nullptr), nullptr);
  expect_scattered(t.get());
  EXPECT_EQ(dbg->cooked_size, 0u);
  // `failing` is declared after the file and so is destroyed before it. Without this line the file
  // would be closed through a dangling target. The checks above do not end the test early, so this
  // line is reached.
  t->target = real;
}

TEST_F(RelocatedContents, CraftedRelocationsAreSkipped)
{
  file_ptr bad = object("dbg_bad");
  uint8_t buffer[8];
  testing::internal::CaptureStderr();
  EXPECT_EQ(xof_relocated_section_contents(bad.get(), xof_get_section_by_name(bad.get(), ".dbg"),
                                           buffer, nullptr),
            buffer);
  // The reader's own note on the kind without a howto.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "XOF: XOF 2.15 assertion fail xof/elf32-nios2:573\n");
  // Relocations that cannot be applied do not fail the call: the buffer still comes back, with the
  // second word left at zero.
  EXPECT_EQ(hex(buffer, 8), "09 00 00 00 00 00 00 00");

  // Doubly defined names and repeated commons reach every callback.
  file_ptr dup = object("dbg_dup");
  EXPECT_EQ(xof_relocated_section_contents(dup.get(), xof_get_section_by_name(dup.get(), ".dbg"),
                                           buffer, nullptr),
            buffer);
}

TEST_F(RelocatedContents, SymbolsInALinkKeepTheirEntries)
{
  // A file already in a link: its symbols' entries survive the forged link.
  MemoryOutput out;
  file_ptr t = object("dbg");
  LinkerDouble linker(out.file);
  ASSERT_TRUE(_xof_generic_link_add_symbols(t.get(), &linker.info));
  // The call sets up a temporary link that uses the same user data fields. The pointers are saved
  // here so that each can be compared with what is there afterwards; losing one would cut the
  // symbol off from the link it is already in.
  std::vector<void *> before;
  for (uint32_t i = 0; i < t->symcount; ++i)
    before.push_back(t->outsymbols[i]->udata.p);
  uint8_t buffer[8];
  ASSERT_NE(xof_relocated_section_contents(t.get(), xof_get_section_by_name(t.get(), ".dbg"),
                                           buffer, nullptr),
            nullptr);
  for (uint32_t i = 0; i < t->symcount; ++i)
    EXPECT_EQ(t->outsymbols[i]->udata.p, before[i]);
}

}  // namespace
