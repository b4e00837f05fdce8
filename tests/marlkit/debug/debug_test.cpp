// The debugging model, its traversal, the printer, the stabs type parser,
// argument types from mangled names and the a.out symbol reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "marlkit/debug/debug.h"
#include "marlkit/debug/stabs_read.h"
#include "xof/symbol.h"
#include "xof/target.h"
#include "xof/xof.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Holds one debugging handle for the length of a test. The destructor frees it even when a failed
// ASSERT returns from the test body early.
struct model {
  debug_handle *h = debug_init();
  ~model() { debug_free(h); }
};

// Adds a stabs reader to the model. The file name is set before start_stab, so types parsed later
// belong to a unit. Derived destructors run first, so the reader is freed while the handle it was
// started on still exists.
struct reader : model {
  stab_handle *st;
  reader() {
    debug_set_filename(h, "t.c");
    st = start_stab(h, nullptr, true, nullptr, 0);
  }
  ~reader() { free_stab(st); }
  // Parses one type text and returns its type, or null when the parser refuses it. The parser
  // moves the local pointer, which is then dropped, so text left over after the type goes
  // unnoticed here. Type numbers defined by one call stay known to the same reader: "7=..." in a
  // later call completes an earlier "7".
  debug_type *type(const char *text, const char *name = nullptr) {
    const char *p = text;
    return parse_stab_type(h, st, name, &p, nullptr);
  }
};

// Everything the printer writes for a model.
std::string print(debug_handle *h, bool *ok = nullptr) {
  char *buf = nullptr;
  size_t len = 0;
  std::FILE *f = open_memstream(&buf, &len);
  bool r = print_debugging_info(f, h, nullptr, nullptr, nullptr, false);
  // The stream must be closed before buf and len are used, because open_memstream guarantees them
  // only after a flush or close. The buffer then belongs to the caller, hence the free once the
  // text is copied.
  std::fclose(f);
  std::string out(buf, len);
  std::free(buf);
  if (ok) *ok = r;
  return out;
}

// Each row misuses the model in one way and must return false with exactly the given text on
// stderr. The actions capture nothing, which lets the lambdas convert to plain function pointers.
TEST(DebugModel, MisuseFailsWithItsMessage) {
  struct row {
    const char *message;
    bool (*act)(debug_handle *);
  };
  const row rows[] = {
      {"debug_start_source: no debug_set_filename call\n",
       [](debug_handle *h) { return debug_start_source(h, "a.h"); }},
      {"debug_end_function: some blocks were not closed\n",
       [](debug_handle *h) {
         debug_set_filename(h, "t.c");
         debug_record_function(h, "f", debug_make_void_type(h), true, 0);
         // This block is still open when the function is ended at 8, which is the error wanted.
         // Without it the function would have just its own outermost block.
         debug_start_block(h, 4);
         return debug_end_function(h, 8);
       }},
      {"debug_record_line: no current unit\n",
       [](debug_handle *h) { return debug_record_line(h, 1, 0); }},
      {"debug_tag_type: extra tag attempted\n",
       [](debug_handle *h) {
         debug_set_filename(h, "t.c");
         debug_type *t = debug_tag_type(h, "a", debug_make_int_type(h, 4, false));
         // Tagging again with the same name must return the same type without complaint; only the
         // second call, with another name, fails. Were the first call to go wrong, the && would
         // stop there and the expected message would be missing.
         return debug_tag_type(h, "a", t) == t && debug_tag_type(h, "b", t) != nullptr;
       }},
      {"debug_make_undefined_type: unsupported kind\n",
       [](debug_handle *h) {
         debug_set_filename(h, "t.c");
         return debug_make_undefined_type(h, "x", DEBUG_KIND_INT) != nullptr;
       }},
      {"debug_end_block: attempt to close top level block\n",
       [](debug_handle *h) {
         debug_set_filename(h, "t.c");
         debug_record_function(h, "f", debug_make_void_type(h), true, 0);
         // No block was started after the function was recorded, so the one being closed is the
         // function's outermost block, which debug_end_function has to close.
         return debug_end_block(h, 4);
       }},
  };
  for (const row &r : rows) {
    // A fresh model for each row keeps a file name or an open function left by one misuse from
    // hiding the error of the next.
    model m;
    CaptureStderr();
    EXPECT_FALSE(r.act(m.h)) << r.message;
    EXPECT_EQ(GetCapturedStderr(), r.message);
  }
}

TEST(DebugModel, TypeSizeChangesWarnOnlyFromAKnownSize) {
  model m;
  // Size 0 stands for a size not yet known. Going from 0 to 4 is therefore silent, while going
  // from 4 to 8 warns but still takes effect.
  debug_type *t = debug_make_int_type(m.h, 0, false);
  CaptureStderr();
  EXPECT_TRUE(debug_set_type_size(m.h, t, 4));
  EXPECT_EQ(GetCapturedStderr(), "");
  CaptureStderr();
  EXPECT_TRUE(debug_set_type_size(m.h, t, 8));
  EXPECT_EQ(GetCapturedStderr(), "Warning: changing type size from 4 to 8\n");
  EXPECT_EQ(debug_get_type_size(m.h, t), 8u);
}

TEST(DebugModel, NamedTypeLeadingToItselfIsCircular) {
  model m;
  debug_set_filename(m.h, "t.c");
  debug_type *slot = nullptr;
  debug_type *ind = debug_make_indirect_type(m.h, &slot, nullptr);
  debug_type *named = debug_name_type(m.h, "loop", ind);
  // Closes the loop. The indirect type holds the address of slot, not its content, so filling slot
  // now makes "loop" lead to the indirect type, then through slot back to "loop". It can't be done
  // sooner because the named type doesn't exist until the indirect one has been made.
  slot = named;
  CaptureStderr();
  EXPECT_EQ(debug_get_type_kind(m.h, named), DEBUG_KIND_ILLEGAL);
  EXPECT_EQ(GetCapturedStderr(), "debug_get_real_type: circular debug information for loop\n");
  // With no real type to be found the size falls back to 0, but the name is still available
  // because it sits on the outer type and needs no resolving.
  EXPECT_EQ(debug_get_type_size(m.h, named), 0u);
  EXPECT_STREQ(debug_get_type_name(m.h, named), "loop");
}

TEST(DebugModel, ComparingThroughALoopOfLinksEnds) {
  model m;
  debug_set_filename(m.h, "t.c");
  debug_type *slot = nullptr;
  debug_type *named = debug_name_type(m.h, "loop", debug_make_indirect_type(m.h, &slot, nullptr));
  slot = named;
  debug_type *tagged = debug_tag_type(m.h, "s", debug_make_struct_type(m.h, true, 4, nullptr));
  // The loop is tried on both sides, since either argument may be the one whose links are
  // followed. Comparing the looped type with itself must still give true.
  EXPECT_FALSE(debug_type_same(m.h, named, tagged));
  EXPECT_FALSE(debug_type_same(m.h, tagged, named));
  EXPECT_TRUE(debug_type_same(m.h, named, named));
}

TEST(DebugModel, LinePairsPackTenToARecordOfOneFile) {
  model m;
  debug_set_filename(m.h, "t.c");
  for (unsigned i = 0; i < 11; ++i) debug_record_line(m.h, i + 1, i * 4);
  debug_start_source(m.h, "t.h");
  debug_record_line(m.h, 50, 100);
  debug_start_source(m.h, "t.c");
  debug_record_line(m.h, 60, 104);
  // Records: t.c lines 1-10, t.c line 11, t.h 50, t.c 60: each new record
  // is visible through the unit's file switches in the traversal.
  std::string out = print(m.h);
  EXPECT_NE(out.find("/* file t.c line 11 addr 0x28 */\n/* file t.h line 50 addr 0x64 */\n"
                     "/* file t.c line 60 addr 0x68 */\n"),
            std::string::npos)
      << out;
}

// A writer that records the block and line callbacks it receives.
struct recorder {
  std::vector<std::string> events;
};

// Turns the opaque writer pointer given to each callback back into the recorder that the test
// passed to debug_write.
recorder &R(void *w) { return *static_cast<recorder *>(w); }

debug_write_fns recording_fns() {
  // Value initialisation leaves callbacks that aren't assigned below null. A test that puts other
  // kinds of types or records into its model has to add the matching callbacks here.
  debug_write_fns f{};
  auto yes0 = [](void *) { return true; };
  f.start_compilation_unit = [](void *w, const char *n) {
    R(w).events.push_back(std::string("unit ") + n);
    return true;
  };
  // Accepted without an event, as are types and the end of a function. File switches thus don't
  // show in the expected lists, and a function's end is seen just by its last "}".
  f.start_source = [](void *, const char *) { return true; };
  f.empty_type = f.void_type = yes0;
  f.int_type = [](void *, unsigned, bool) { return true; };
  f.pointer_type = f.reference_type = f.const_type = f.volatile_type = yes0;
  f.typedef_type = [](void *, const char *) { return true; };
  f.typedef_decl = f.tag_decl = [](void *, const char *) { return true; };
  f.variable = [](void *w, const char *n, debug_var_kind, xof_vma) {
    R(w).events.push_back(std::string("var ") + n);
    return true;
  };
  f.start_function = [](void *w, const char *n, bool) {
    R(w).events.push_back(std::string("function ") + n);
    return true;
  };
  f.start_block = [](void *w, xof_vma a) {
    R(w).events.push_back("{ " + std::to_string(a));
    return true;
  };
  f.end_block = [](void *w, xof_vma a) {
    R(w).events.push_back("} " + std::to_string(a));
    return true;
  };
  f.end_function = yes0;
  f.lineno = [](void *w, const char *, unsigned long l, xof_vma) {
    R(w).events.push_back("line " + std::to_string(l));
    return true;
  };
  return f;
}

TEST(DebugTraversal, BlocksWithoutLocalsAreSilentAndLateLinesEndTheUnit) {
  model m;
  debug_handle *h = m.h;
  debug_set_filename(h, "t.c");
  debug_type *i = debug_make_int_type(h, 4, false);
  debug_record_line(h, 1, 0);
  debug_record_function(h, "f", i, true, 0);
  debug_start_block(h, 4);  // no locals of its own
  // The inner block holds x and is reported as "{ 8" and "} 12", while the pair 4 and 16 around it
  // leaves no events. The function's outermost block, 0 to 20, is reported although it has no
  // locals of its own.
  debug_start_block(h, 8);
  debug_record_variable(h, "x", i, DEBUG_VAR_LOCAL, 0);
  debug_end_block(h, 12);
  debug_end_block(h, 16);
  debug_end_function(h, 20);
  debug_record_line(h, 9, 40);  // past the last function
  recorder r;
  debug_write_fns fns = recording_fns();
  ASSERT_TRUE(debug_write(h, &fns, &r));
  // The line at the function's own address comes inside its outermost block.
  const std::vector<std::string> want = {"unit t.c", "function f", "{ 0", "line 1", "{ 8",
                                         "var x",    "} 12",       "} 20", "line 9"};
  EXPECT_EQ(r.events, want);
}

// f is read in inc.h, then g back in t.c, then h in inc.h; f's lines lie
// past g's start, and g, left open, was ended below its own lines.
TEST(DebugTraversal, InOrderKeepsTheReadingOrderAndEachFunctionsLines) {
  model m;
  debug_handle *h = m.h;
  debug_set_filename(h, "t.c");
  debug_type *i = debug_make_int_type(h, 4, false);
  debug_record_line(h, 1, 0);
  debug_start_source(h, "inc.h");
  debug_record_function(h, "f", i, true, 0);
  debug_record_line(h, 2, 40);
  debug_end_function(h, 8);
  debug_start_source(h, "t.c");
  debug_record_function(h, "g", i, true, 16);
  debug_record_line(h, 3, 16);
  debug_record_line(h, 4, 20);
  debug_end_function(h, 12);
  debug_start_source(h, "inc.h");
  debug_record_variable(h, "v", i, DEBUG_VAR_GLOBAL, 0);
  debug_record_function(h, "h", i, true, 24);
  debug_record_line(h, 5, 24);
  debug_end_function(h, 28);
  debug_record_line(h, 9, 44);
  debug_write_fns fns = recording_fns();
  recorder by_file, in_order;
  // Both walks take the same handle, so the second also relies on the first leaving the model as
  // it was.
  ASSERT_TRUE(debug_write(h, &fns, &by_file));
  ASSERT_TRUE(debug_write_in_order(h, &fns, &in_order));
  // By file, g comes first and f's line waits for g; h's lines go into g.
  const std::vector<std::string> want_by_file = {
      "unit t.c", "line 1", "function g", "{ 16", "} 12", "function f", "{ 0", "} 8",
      "var v", "function h", "{ 24", "} 28", "line 2", "line 3", "line 4", "line 5", "line 9"};
  const std::vector<std::string> want_in_order = {
      "unit t.c",   "line 1", "function f", "{ 0", "} 8",    "line 2", "function g",
      "{ 16",       "} 12",   "line 3",     "line 4", "var v", "function h", "{ 24",
      "line 5",     "} 28",   "line 9"};
  EXPECT_EQ(by_file.events, want_by_file);
  EXPECT_EQ(in_order.events, want_in_order);
}

TEST(DebugPrinter, PointersToFunctionsWithTheirArguments) {
  struct row {
    bool varargs;
    int nargs;
    const char *want;
  };
  const row rows[] = {
      {false, 2, "void (*f) (int32, int8) /* 0x0 */;\n"},
      {true, 1, "void (*f) (int32, ...) /* 0x0 */;\n"},
      {true, 0, "void (*f) (...) /* 0x0 */;\n"},
  };
  for (const row &r : rows) {
    model m;
    debug_handle *h = m.h;
    debug_set_filename(h, "t.c");
    // Three slots hold at most two arguments and the null that ends the list. No line here stores
    // that null, so the slots after the last argument must already be null when debug_alloc
    // returns them.
    debug_type **args = static_cast<debug_type **>(debug_alloc(h, 3 * sizeof(debug_type *)));
    // Sizes are given in bytes but printed in bits: 4 becomes int32 and 1 becomes int8.
    debug_type *all[] = {debug_make_int_type(h, 4, false), debug_make_int_type(h, 1, false)};
    for (int k = 0; k < r.nargs; ++k) args[k] = all[k];
    debug_type *fn = debug_make_function_type(h, debug_make_void_type(h), args, r.varargs);
    debug_record_variable(h, "f", debug_make_pointer_type(h, fn), DEBUG_VAR_GLOBAL, 0);
    EXPECT_EQ(print(h), std::string("t.c:\n") + r.want);
  }
}

TEST(StabTypes, ParserRows) {
  {
    reader r;
    // The upper bound -1 is below the lower bound 0, so the range can't be read as ordinary
    // limits. With this name it must come out as an integer of 8 bytes.
    debug_type *t = r.type("3=r1;0;-1;", "long long unsigned int");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(debug_get_type_kind(r.h, t), DEBUG_KIND_INT);
    EXPECT_EQ(debug_get_type_size(r.h, t), 8u);
  }
  {
    reader r;
    // The @s attribute counts bits: 64 gives 8 bytes, while 4 bits don't fill a byte and leave the
    // size at 0. Types 1 and 2 are never defined, which doesn't stop a pointer to them from being
    // made.
    debug_type *t64 = r.type("4=@s64;*1");
    debug_type *t4 = r.type("5=@s4;*2");
    ASSERT_TRUE(t64 && t4);
    EXPECT_EQ(debug_get_type_size(r.h, t64), 8u);
    EXPECT_EQ(debug_get_type_size(r.h, t4), 0u);
  }
  struct bad {
    const char *text;
    const char *message;
  };
  // All rows must give null, but "-19" does so without a message; the empty string there checks
  // that nothing is printed.
  const bad rows[] = {
      {"-35", "Unrecognized XCOFF type -35\n"},
      {"-19", ""},
      {"(2,-1)", "Type file number 2 out of range\n"},
  };
  for (const bad &b : rows) {
    reader r;
    CaptureStderr();
    EXPECT_EQ(r.type(b.text), nullptr) << b.text;
    EXPECT_EQ(GetCapturedStderr(), b.message) << b.text;
  }
}

TEST(StabTypes, ForwardReferencesResolveAndDeepNestingIsRefused) {
  reader r;
  debug_type *fwd = r.type("7");
  ASSERT_NE(fwd, nullptr);
  // Until type 7 is defined the reference stays indirect. The definition below completes it in
  // place, so the pointer obtained earlier now resolves to the integer.
  EXPECT_EQ(debug_get_type_kind(r.h, fwd), DEBUG_KIND_INDIRECT);
  ASSERT_NE(r.type("7=r7;0;127;"), nullptr);
  EXPECT_EQ(debug_get_type_kind(r.h, fwd), DEBUG_KIND_INT);

  // A thousand nested pointers must still parse and a hundred thousand must not, so the parser's
  // depth limit has to lie between the two.
  std::string ok = std::string(1000, '*') + "7";
  EXPECT_NE(r.type(ok.c_str()), nullptr);
  std::string deep = std::string(100000, '*') + "7";
  CaptureStderr();
  EXPECT_EQ(r.type(deep.c_str()), nullptr);
  // Only the first 11 characters are compared, the length of "Bad stab: *".
  EXPECT_EQ(GetCapturedStderr().substr(0, 11), "Bad stab: *");
}

// How an argument type reads: its kind, size and what it points to.
std::string describe(debug_handle *h, debug_type *t, int depth = 0) {
  // Ends the text for types that lead back to themselves. Depths 0 to 5 are described, and a
  // seventh level reads "...".
  if (depth > 5) return "...";
  const char *name = debug_get_type_name(h, t);
  debug_type_kind k = debug_get_type_kind(h, t);
  switch (k) {
    case DEBUG_KIND_INT:
      return "int" + std::to_string(debug_get_type_size(h, t));
    case DEBUG_KIND_VOID:
      return "void";
    case DEBUG_KIND_POINTER:
      return "pointer to " + describe(h, debug_get_target_type(h, t), depth + 1);
    case DEBUG_KIND_REFERENCE:
      return "reference to " + describe(h, debug_get_target_type(h, t), depth + 1);
    case DEBUG_KIND_CONST:
      return "const " + describe(h, debug_get_target_type(h, t), depth + 1);
    case DEBUG_KIND_FUNCTION: {
      bool va;
      std::string s = "function (";
      debug_type **a = debug_get_parameter_types(h, t, &va);
      // The parameter list ends with a null and may itself be null. Whether the function takes
      // varargs is fetched into va but doesn't appear in the text.
      for (int i = 0; a && a[i]; ++i) s += (i ? ", " : "") + describe(h, a[i], depth + 1);
      return s + ") returning " + describe(h, debug_get_return_type(h, t), depth + 1);
    }
    default:
      return std::string("tag ") + (name ? name : "?");
  }
}

TEST(StabDemangle, ArgumentTypes) {
  struct row {
    const char *physname;
    const char *want;  // arguments joined by "; ", then " ..." for varargs
  };
  // In "foo__3Bari" the method is foo, the class the three letters Bar, and i an int argument. A
  // final e means varargs. N21 repeats type 1 twice more; the class counts as type 0 and the int
  // as type 1, so three ints result.
  const row rows[] = {
      {"foo__3Bari", "int4"},
      {"foo__3BarRC3Bar", "reference to const tag Bar"},
      {"foo__3Barie", "int4 ..."},
      {"foo__3Bar", ""},
      {"foo__3BariN21", "int4; int4; int4"},
      {"foo__3BarPFi_v", "pointer to function (int4) returning void"},
      {"foo__3BarPt3Foo1Zi", "pointer to tag Foo<int>"},
      {"_ZN3Bar3fooEi", "int4"},
  };
  for (const row &r : rows) {
    reader rd;
    bool varargs = false;
    debug_type **args = stab_demangle_argtypes(rd.h, rd.st, r.physname, &varargs, 0);
    // A method without arguments gives an empty list, not null; null is kept for failure.
    ASSERT_NE(args, nullptr) << r.physname;
    std::string got;
    for (int i = 0; args[i]; ++i) got += (i ? "; " : "") + describe(rd.h, args[i]);
    if (varargs) got += " ...";
    EXPECT_EQ(got, r.want) << r.physname;
  }
}

TEST(StabDemangle, BadNamesFailWithAMessage) {
  struct row {
    const char *physname;
    const char *message;
  };
  // The bad old-style names include lengths that run past the text (99Bar, or 9abc with three
  // letters left), references to types not yet seen (T5, and type 9 in N19) and a huge repeat
  // count. "_ZN3Bar1xE" demangles, but has no argument list.
  const row rows[] = {
      {"_ZN3Bar1xE", "Demangled name is not a function\n"},
      {"foo", "bad mangled name"},
      {"foo__3BariN19", "bad mangled name"},
      {"foo__3BarPT5", "bad mangled name"},
      {"foo__3Bar99x", "bad mangled name"},
      {"foo__3Bart3Foo1Pi9ab", "bad mangled name"},
      {"foo__3BarQ29abc", "bad mangled name"},
      {"foo__99Bar", "bad mangled name"},
      {"foo__3BariN999999999_1", "bad mangled name"},
      {"foo__3BarM99xF_i", "bad mangled name"},
  };
  for (const row &r : rows) {
    reader rd;
    bool varargs = false;
    CaptureStderr();
    EXPECT_EQ(stab_demangle_argtypes(rd.h, rd.st, r.physname, &varargs, 0), nullptr)
        << r.physname;
    std::string err = GetCapturedStderr();
    // rfind from position 0 matches only at the start, so the message has to begin with the given
    // text and whatever follows it is ignored.
    EXPECT_EQ(err.rfind(r.message, 0), 0u) << r.physname << ": " << err;
  }
}

// a.out-style debugging symbols: the test target lists each symbol's stab
// fields from its name "type:desc:value:string".
void aout_symbol_info(xof_file *, xof_symbol *s, xof_symbol_info *info) {
  *info = {};
  info->type = '-';
  info->name = static_cast<const char *>(s->udata.p);
  // The symbol's value carries two fields: the stab type in the top 8 bits and the address in the
  // low 24. The test packs them the same way, so a change here must be matched there.
  info->stab_type = uint8_t(s->value >> 24);
  info->value = s->value & 0xffffff;
}

TEST(StabSymbols, BackslashJoinsTheNextSymbolsName) {
  xof_target target{};
  target.target_name = "aout-test";
  target.flavour = xof_flavour_aout;
  target.get_symbol_info = aout_symbol_info;
  xof_file *file = static_cast<xof_file *>(std::calloc(1, sizeof(xof_file)));
  file->filename = "t.o";
  file->target = &target;
  const char *texts[] = {"t.c", "int:t1=r1;-2147483648;", "2147483647;", "v:G1"};
  const uint32_t types[] = {100, 128, 128, 32};
  // Sized in full at the start because syms keeps pointers to the elements; growing the vector
  // later could move them.
  std::vector<xof_symbol> recs(4);
  std::vector<xof_symbol *> syms;
  // Kept outside the loop because the second record stores a pointer to its characters. The escape
  // adds a single backslash, which joins the lower bound -2147483648 to the next symbol's
  // 2147483647 and so completes the range of a 32-bit int.
  std::string joined = std::string(texts[1]) + "\\";
  for (size_t i = 0; i < 4; ++i) {
    recs[i] = {};
    recs[i].name = i == 1 ? joined.c_str() : texts[i];
    recs[i].udata.p = const_cast<char *>(recs[i].name);
    // The shift is done in unsigned 32-bit arithmetic, so even 128 << 24 fits. The 8 in the low
    // bits is the address printed for v as 0x8.
    recs[i].value = (types[i] << 24) | 8;
    syms.push_back(&recs[i]);
  }
  model m;
  bool found = false;
  ASSERT_TRUE(read_symbol_stabs(file, syms.data(), long(syms.size()), m.h, &found));
  EXPECT_TRUE(found);
  EXPECT_EQ(print(m.h), "t.c:\ntypedef int32 int;\nint v /* 0x8 */;\n");
  std::free(file);
}

}  // namespace
