// The IEEE-695 writer and reader on random debugging trees: many units
// declare the same and different struct tags, typedef names, arrays and
// anonymous enums, and global variables of them.  The records written are
// read back, and every variable must come back in its unit, at its address,
// with the type it was given (types compared by their structure, tag names
// included, a typedef name by the type it stands for).  Fixed seeds.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "marlkit/debug/debug.h"
#include "marlkit/debug/ieee695.h"
#include "marlkit/debug/internal.h"
#include "xof/section.h"
#include "xof/xof.h"

namespace {

constexpr xof_vma DATA_VMA = 0x1000;
constexpr uint32_t DATA_SIZE = 0x10000;

// An ELF output with .data big enough for every variable: the writer asks
// the file for the section of each address.
struct output {
  std::string dir, path;
  xof_file *file;
  output() {
    char tmpl[] = "/tmp/ieee695_propertyXXXXXX";
    dir = mkdtemp(tmpl);
    path = dir + "/t.o";
    file = xof_openw(path.c_str(), "elf32-littlenios2");
    xof_set_format(file, xof_format_object);
    xof_section *text = xof_make_section(file, ".text");
    text->target_index = 1;
    xof_set_section_flags(file, text, SEC_HAS_CONTENTS | SEC_ALLOC | SEC_CODE);
    xof_set_section_size(file, text, 0x40);
    xof_section *data = xof_make_section(file, ".data");
    data->vma = DATA_VMA;
    xof_set_section_flags(file, data, SEC_HAS_CONTENTS | SEC_ALLOC);
    xof_set_section_size(file, data, DATA_SIZE);
  }
  ~output() {
    xof_close(file);
    std::remove(path.c_str());
    rmdir(dir.c_str());
  }
};

// A type's structure as text: tag names with what they stand for, sizes,
// members, bounds and enumerators.  A tag met again
// inside itself is given by name only.
std::string shape(debug_type *t, std::set<debug_type *> &open) {
  if (!t) return "?";
  switch (t->kind) {
    case DEBUG_KIND_INDIRECT:
      return t->u.kindirect->slot && *t->u.kindirect->slot ? shape(*t->u.kindirect->slot, open) : "undef";
    case DEBUG_KIND_VOID: return "void";
    case DEBUG_KIND_INT: return (t->u.kint ? "u" : "i") + std::to_string(t->size);
    case DEBUG_KIND_POINTER: return "*" + shape(t->u.kpointer, open);
    case DEBUG_KIND_NAMED:
      // A use of a typedef name is written as the type it names (and the
      // reader names the built-in types it makes): what is compared is the
      // type each name stands for where it is used.
      return shape(t->u.knamed->type, open);
    case DEBUG_KIND_TAGGED: {
      std::string name = t->u.knamed->name->name;
      debug_type *body = debug_real_type_quiet(t->u.knamed->type);
      if (open.count(body)) return "tag " + name;
      open.insert(body);
      std::string s = "tag " + name + "=" + shape(t->u.knamed->type, open);
      open.erase(body);
      return s;
    }
    case DEBUG_KIND_STRUCT:
    case DEBUG_KIND_UNION: {
      std::string s = (t->kind == DEBUG_KIND_STRUCT ? "struct" : "union") + std::to_string(t->size) + "{";
      if (t->u.kclass && t->u.kclass->fields)
        for (debug_field **f = t->u.kclass->fields; *f; ++f)
          s += std::string((*f)->name) + "@" + std::to_string((*f)->bitpos) + ":" + shape((*f)->type, open) + ";";
      return s + "}";
    }
    case DEBUG_KIND_ENUM: {
      std::string s = "enum{";
      for (int i = 0; t->u.kenum->names && t->u.kenum->names[i]; ++i)
        s += std::string(t->u.kenum->names[i]) + "=" + std::to_string(t->u.kenum->values[i]) + ",";
      return s + "}";
    }
    case DEBUG_KIND_ARRAY:
      return "[" + std::to_string(t->u.karray->lower) + ".." + std::to_string(t->u.karray->upper) + "]" +
             shape(t->u.karray->element_type, open);
    default: return "kind" + std::to_string(int(t->kind));
  }
}

// unit name -> variable name -> "address type".
using variables = std::map<std::string, std::map<std::string, std::string>>;

variables variables_of(debug_handle *h) {
  variables out;
  for (debug_unit *u = h->units; u; u = u->next) {
    if (!u->files) continue;
    std::string unit = u->files->filename;
    if (unit.size() > 2 && unit.compare(unit.size() - 2, 2, ".c") == 0) unit.resize(unit.size() - 2);
    for (debug_file *f = u->files; f; f = f->next) {
      if (!f->globals) continue;
      for (debug_name *n = f->globals->list; n; n = n->next) {
        if (n->kind != DEBUG_OBJECT_VARIABLE) continue;
        std::set<debug_type *> open;
        char addr[32];
        std::snprintf(addr, sizeof addr, "%#llx ", (unsigned long long)n->u.variable->val);
        out[unit][n->name] = addr + shape(n->u.variable->type, open);
      }
    }
  }
  return out;
}

// A random tree of `units` units.  Names and bodies come from small pools,
// so that units often declare the same tag, typedef, array or enum and as
// often a different one under the same name.
struct tree {
  std::mt19937 rng;
  debug_handle *h = debug_init();
  xof_vma next_addr = DATA_VMA;
  unsigned pick(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(rng); }

  explicit tree(unsigned seed, unsigned units) : rng(seed) {
    for (unsigned u = 0; u < units; ++u) unit(u);
  }
  ~tree() { debug_free(h); }

  const char *text(const std::string &s) { return debug_strndup(h, s.data(), s.size()); }

  debug_type *base() {
    switch (pick(4)) {
      case 0: return debug_make_int_type(h, 4, false);
      case 1: return debug_make_int_type(h, 1, false);
      case 2: return debug_make_int_type(h, 2, true);
      default: return debug_make_pointer_type(h, debug_make_int_type(h, 4, false));
    }
  }

  debug_type *array(debug_type *element) {
    static const int32_t bounds[][2] = {{0, 3}, {0, 9}, {1, 9}, {0, 0}};
    const int32_t *b = bounds[pick(4)];
    return debug_make_array_type(h, element, debug_make_int_type(h, 4, false), b[0], b[1], false);
  }

  debug_type *anonymous_enum() {
    static const char *const pool[] = {"RED", "GREEN", "BLUE", "ALPHA"};
    unsigned n = 1 + pick(3), first = pick(2);
    auto **names = static_cast<const char **>(debug_alloc(h, (n + 1) * sizeof(char *)));
    auto *values = static_cast<int32_t *>(debug_alloc(h, (n + 1) * sizeof(int32_t)));
    for (unsigned i = 0; i < n; ++i) {
      names[i] = pool[first + i];
      values[i] = int32_t(i + (pick(3) == 0 ? 5 : 0));
    }
    return debug_make_enum_type(h, names, values);
  }

  debug_type *body(std::vector<debug_type *> &tags) {
    unsigned n = 1 + pick(3);
    auto **fields = static_cast<debug_field **>(debug_alloc(h, (n + 1) * sizeof(debug_field *)));
    for (unsigned i = 0; i < n; ++i) {
      debug_type *t = pick(4) == 0 && !tags.empty() ? debug_make_pointer_type(h, tags[pick(unsigned(tags.size()))])
                      : pick(3) == 0                ? array(base())
                                                    : base();
      fields[i] = debug_make_field(h, text(std::string(1, char('a' + i))), t, 32 * int32_t(i), 32,
                                   DEBUG_VISIBILITY_PUBLIC);
    }
    return debug_make_struct_type(h, true, 4 * n, fields);
  }

  void unit(unsigned u) {
    debug_set_filename(h, text("u" + std::to_string(u) + ".c"));
    // A unit declares a name once, as a C file does.
    std::vector<debug_type *> types, tags;
    std::set<std::string> declared;
    for (unsigned k = 0, n = 1 + pick(6); k < n; ++k) {
      switch (pick(5)) {
        case 0: {  // a struct tag, of a name other units use too
          std::string name = "S" + std::to_string(pick(3));
          if (!declared.insert(name).second) break;
          debug_type *t = debug_tag_type(h, text(name), body(tags));
          tags.push_back(t);
          types.push_back(t);
          break;
        }
        case 1: {  // a typedef name
          std::string name = "T" + std::to_string(pick(3));
          if (!declared.insert(name).second) break;
          debug_type *target = !types.empty() && pick(2) ? types[pick(unsigned(types.size()))] : base();
          types.push_back(debug_name_type(h, text(name), target));
          break;
        }
        case 2: types.push_back(array(!types.empty() && pick(2) ? types[pick(unsigned(types.size()))] : base())); break;
        case 3: types.push_back(anonymous_enum()); break;
        default: types.push_back(base()); break;
      }
    }
    // Variables of the unit's types, and of arrays and enums made on the spot.
    for (unsigned k = 0, n = 1 + pick(5); k < n; ++k) {
      debug_type *t = pick(4) == 0 || types.empty() ? array(base())
                      : pick(4) == 0                ? anonymous_enum()
                                                    : types[pick(unsigned(types.size()))];
      debug_record_variable(h, text("v" + std::to_string(u) + "_" + std::to_string(k)), t, DEBUG_VAR_GLOBAL,
                            next_addr);
      next_addr += 0x40;
    }
  }
};

TEST(Ieee695Property, RandomTreesReadBackAsWritten) {
  xof_init();
  for (unsigned seed = 1; seed <= 1000; ++seed) {
    tree t(seed, 1 + seed % 24);
    variables want = variables_of(t.h);
    output out;
    std::vector<uint8_t> b;
    testing::internal::CaptureStderr();
    bool wrote = ieee_debugging_bytes(out.file, t.h, b);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(wrote) << "seed " << seed << ": " << err;
    EXPECT_EQ(err, "") << "seed " << seed;
    debug_handle *back = debug_init();
    testing::internal::CaptureStderr();
    bool read = parse_ieee(back, out.file, b.data(), b.size());
    err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(read) << "seed " << seed << ": " << err;
    EXPECT_EQ(err, "") << "seed " << seed;
    variables got = variables_of(back);
    debug_free(back);
    // Every unit that declared a variable, with its variables.
    for (auto &[unit, vars] : want) {
      auto found = got.find(unit);
      ASSERT_NE(found, got.end()) << "seed " << seed << ": unit " << unit << " not read back";
      for (auto &[name, what] : vars)
        EXPECT_EQ(found->second[name], what) << "seed " << seed << ": " << unit << " " << name;
      EXPECT_EQ(found->second.size(), vars.size()) << "seed " << seed << ": " << unit;
    }
    if (HasFailure()) {
      // Both trees, as the dumper prints them, for the failing seed.
      std::printf("seed %u, the tree written:\n", seed);
      print_debugging_info(stdout, t.h, out.file, nullptr, nullptr, false);
      debug_handle *again = debug_init();
      if (parse_ieee(again, out.file, b.data(), b.size())) {
        std::printf("read back:\n");
        print_debugging_info(stdout, again, out.file, nullptr, nullptr, false);
      }
      debug_free(again);
      break;
    }
  }
}

}  // namespace
