// Fuzz target for the demanglers: the first byte picks the options, the
// rest is the name.  Every style reads it, as do the library's other entry
// points that take outside names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/demangle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const int mixes[] = {DEMANGLE_PARAMS, DEMANGLE_ANSI, DEMANGLE_TYPES, DEMANGLE_JAVA,
                       DEMANGLE_VERBOSE};
  int options = 0;
  for (size_t i = 0; i < sizeof mixes / sizeof mixes[0]; ++i)
    if (data[0] & (1u << i)) options |= mixes[i];
  // The name ends at the first NUL, as names from a string table do.
  std::string name(reinterpret_cast<const char *>(data + 1), size - 1);
  name.resize(std::char_traits<char>::length(name.c_str()));
  const char *n = name.c_str();
  const int styles[] = {DEMANGLE_STYLE_AUTO, DEMANGLE_STYLE_ORVEL, DEMANGLE_STYLE_LUCID,
                        DEMANGLE_STYLE_ARM,  DEMANGLE_STYLE_HP,    DEMANGLE_STYLE_EDG,
                        DEMANGLE_STYLE_ORVEL_V3, DEMANGLE_STYLE_JAVA, DEMANGLE_STYLE_ADREL};
  for (int style : styles) std::free(demangle_name(n, options | style));
  std::free(demangle_type(n, options | DEMANGLE_STYLE_ORVEL));
  std::string op;
  demangle_operator_name(n, op, options);
  void *storage = nullptr;
  if (demangle_component *root = demangle_v3_components(n, options, &storage)) {
    size_t out = 0;
    std::free(print_demangle_tree(options, root, 16, &out));
  }
  std::free(storage);
  int ctor, dtor;
  classify_v3_ctor_dtor(n, &ctor, &dtor);
  return 0;
}
