// Class identities of a writing pass against the plain rule: the newest
// identity of the same kind and tag whose type compares the same, else a
// fresh one.  Random models of structs, unions and classes with repeating
// and differing tags and contents, and random orders of lookups.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <deque>
#include <memory>
#include <random>
#include <vector>

#include "marlkit/debug/internal.h"

namespace {

bool same_tag(const char *a, const char *b) {
  return !a || !b ? a == b : std::strcmp(a, b) == 0;
}

// The rule itself: a search of the whole list from its head.
unsigned linear_class_id(debug_handle *h, const char *tag, debug_type *t) {
  debug_class_type *c = t->u.kclass;
  if (c->id > h->base_id) return c->id;
  for (debug_class_id *e = h->id_list; e; e = e->next)
    if (e->type->kind == t->kind && same_tag(e->tag, tag) && debug_type_same(h, e->type, t))
      return c->id = e->type->u.kclass->id;
  c->id = ++h->class_id;
  auto *e = debug_new<debug_class_id>(h);
  *e = {h->id_list, t, tag};
  h->id_list = e;
  return c->id;
}

const char *const TAGS[] = {"s", "t", "u", nullptr};
const char *const NAMES[] = {"a", "b", "c"};
const char *const ENUMS[] = {"RED", "GREEN", "BLUE"};

// Builds the same model for the same seed.  Each class follows one of a
// few recipes, so that bodies of the same tag and contents recur, made of
// the newest classes of other recipes (one that was not made yet gives a
// different body: an int in its place).
struct random_model {
  static constexpr unsigned RECIPES = 12;
  debug_handle *h = debug_init();
  std::mt19937 rng, recipe;
  std::vector<std::shared_ptr<void>> arrays;
  std::deque<debug_type *> slots;
  std::vector<debug_type *> ints;
  debug_type *latest[RECIPES] = {};
  std::vector<debug_type *> classes;  // class kinds with a body
  std::vector<const char *> tags;     // their tags
  std::vector<std::pair<debug_type **, unsigned>> open;  // slots filled at the end

  unsigned seed;

  explicit random_model(unsigned seed_) : rng(seed_), seed(seed_) {
    debug_set_filename(h, "t.c");
    ints.push_back(debug_make_int_type(h, 4, false));
    ints.push_back(debug_make_int_type(h, 4, true));
    ints.push_back(debug_make_int_type(h, 1, false));
    for (unsigned n = rng() % 40 + 1; n; --n) make_class();
    for (auto [slot, q] : open) *slot = latest[q] ? latest[q] : ints[0];
  }
  ~random_model() { debug_free(h); }

  unsigned pick(size_t n) { return unsigned(recipe() % n); }

  template <typename T> T *keep(std::vector<T> v) {
    auto p = std::make_shared<std::vector<T>>(std::move(v));
    arrays.push_back(p);
    return p->data();
  }
  template <typename T> T **array(std::vector<T *> v) {
    v.push_back(nullptr);
    return keep(std::move(v));
  }

  debug_type *some_class() {
    debug_type *t = latest[pick(RECIPES)];
    if (!t) return ints[0];
    // A typedef of a tag compares as the tag.
    if (t->kind == DEBUG_KIND_TAGGED && rng() % 3 == 0)
      return debug_name_type(h, NAMES[rng() % 3], t);
    return t;
  }

  // What a field's type is reached through is no part of it.
  debug_type *linked(debug_type *t) {
    switch (rng() % 4) {
      case 0:
        return debug_name_type(h, NAMES[rng() % 3], t);
      case 1:
        return debug_make_indirect_type(h, &slots.emplace_back(t), nullptr);
      default:
        return t;
    }
  }

  debug_type *some_type() {
    switch (pick(16)) {
      case 0:
        return debug_make_pointer_type(h, some_type());
      case 1: {
        // A reference to a type made later, or to itself: a cross reference.
        debug_type *&slot = slots.emplace_back(nullptr);
        open.push_back({&slot, pick(RECIPES)});
        return debug_make_pointer_type(h, debug_make_indirect_type(h, &slot, TAGS[pick(3)]));
      }
      case 2: {
        std::vector<const char *> names;
        std::vector<int32_t> values;
        for (unsigned n = pick(3) + 1, i = 0; i < n; ++i) {
          names.push_back(ENUMS[i]);
          values.push_back(int32_t(i + pick(2)));
        }
        return debug_make_enum_type(h, array(names), keep(values));
      }
      case 3: {
        // Nor is the range an array's bounds come with.
        debug_type *range = debug_make_range_type(h, ints[0], 0, int32_t(rng() % 3));
        return debug_make_array_type(h, some_type(), range, 0, int32_t(pick(3)), false);
      }
      case 4:
        return debug_name_type(h, NAMES[pick(3)], some_type());
      case 5:
        return debug_make_function_type(h, ints[pick(2)], array(std::vector{some_type()}),
                                        pick(2) != 0);
      case 6:
      case 7:
      case 8:
        return ints[pick(ints.size())];
      default:
        return some_class();
    }
  }

  std::vector<debug_field *> fields() {
    std::vector<debug_field *> v;
    for (unsigned n = pick(3), i = 0; i < n; ++i)
      v.push_back(debug_make_field(h, NAMES[pick(3)], linked(some_type()), int32_t(32 * i),
                                   int32_t(pick(4) ? 32 : 8), DEBUG_VISIBILITY_PUBLIC));
    return v;
  }

  void make_class() {
    unsigned r = rng() % RECIPES;
    recipe.seed(seed * RECIPES + r);
    const char *tag = TAGS[rng() % 8 ? pick(4) : rng() % 4];
    debug_type *t;
    switch (pick(4)) {
      case 0:
      case 1:
        t = debug_make_struct_type(h, pick(2) != 0, 4 * (pick(2) + 1), array(fields()));
        break;
      default: {
        std::vector<debug_baseclass *> bases;
        if (pick(2))
          bases.push_back(debug_make_baseclass(h, some_class(), 0, pick(2) != 0,
                                               DEBUG_VISIBILITY_PUBLIC));
        std::vector<debug_method *> methods;
        if (pick(2)) {
          debug_type *mt = debug_make_method_type(h, ints[0], nullptr,
                                                  array(std::vector<debug_type *>{}), false);
          methods.push_back(debug_make_method(
              h, NAMES[pick(3)],
              array(std::vector{debug_make_method_variant(
                  h, NAMES[pick(3)], mt, DEBUG_VISIBILITY_PUBLIC, false, false,
                  int32_t(pick(2)) - 1, nullptr)})));
        }
        t = debug_make_class_type(h, pick(2) != 0, 4 * (pick(2) + 1), array(fields()),
                                  bases.empty() ? nullptr : array(bases),
                                  methods.empty() ? nullptr : array(methods), nullptr,
                                  pick(4) == 0);
      }
    }
    classes.push_back(t);
    tags.push_back(tag);
    latest[r] = tag && pick(2) ? debug_tag_type(h, tag, t) : t;
  }
};

// A writer that stops at once: only the pass's start is done.
bool stop(void *, const char *) { return false; }

void start_pass(debug_handle *h) {
  debug_write_fns fns{};
  fns.start_compilation_unit = stop;
  EXPECT_FALSE(debug_write(h, &fns, nullptr));
}

TEST(ClassIdentity, MatchesTheLinearSearchOverRandomModels) {
  unsigned shared = 0, fresh = 0;
  for (unsigned seed = 1; seed <= 1000; ++seed) {
    random_model fast(seed), plain(seed);
    ASSERT_EQ(fast.classes.size(), plain.classes.size());
    for (unsigned pass = 0; pass < 2; ++pass) {
      start_pass(fast.h);
      start_pass(plain.h);
      std::mt19937 order(seed * 7 + pass);
      size_t n = fast.classes.size();
      for (size_t k = 0; k < 2 * n; ++k) {
        size_t i = order() % n;
        // The writer asks with the entry's tag, or without one for a body met
        // through a field.
        const char *tag = order() % 3 ? fast.tags[i] : nullptr;
        ASSERT_TRUE(debug_set_class_id(fast.h, tag, fast.classes[i]));
        unsigned want = linear_class_id(plain.h, tag, plain.classes[i]);
        ASSERT_EQ(fast.classes[i]->u.kclass->id, want) << "seed " << seed << " class " << i;
      }
      std::vector<unsigned> ids;
      for (debug_type *t : fast.classes)
        if (t->u.kclass->id > fast.h->base_id) ids.push_back(t->u.kclass->id);
      std::sort(ids.begin(), ids.end());
      size_t distinct = size_t(std::unique(ids.begin(), ids.end()) - ids.begin());
      fresh += unsigned(distinct);
      shared += unsigned(ids.size() - distinct);
    }
  }
  // The models must both share identities and tell them apart.
  EXPECT_GT(shared, 2000u);
  EXPECT_GT(fresh, 2000u);
  std::printf("%u identities shared, %u distinct\n", shared, fresh);
}

}  // namespace
