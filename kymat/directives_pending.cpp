// Directive handlers that are not part of this build yet: each reports the
// directive as not available and skips its statement, so that no object is
// written from a source the assembler could not read in full.
#include "kymat/directives.h"
#include "kymat/messages.h"
#include "kymat/read.h"

namespace kymat {

void directive_not_available() {
  asm_error("directive `.%s' is not available in this version", current_directive_name);
  skip_rest_of_statement();
}

#define NOT_AVAILABLE(name) \
  void name(int) { directive_not_available(); }


}  // namespace kymat
