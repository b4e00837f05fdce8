// libFuzzer target: the input's first byte picks -D, -W and interpreted
// frames; the rest is one ELF file, dumped with every display (hex dumps of
// the first sections and every DWARF display included), both alone and as
// an archive member.
#include "marlkit/imgscope/imgscope.h"

#include <cstdio>
#include "fuzz/discard_output.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The displays' text is not what is being checked; sanitizer reports
    // still reach standard error.
    discard_stdout();
    imgscope::set_message_stream(discard_stream());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    static const char* const option_sets[] = {
        "hlSrsdVIAnuxw", "hlSrsdVIAnuxwD", "hlSrsdVIAnuxwW", "hlSrsdVIAnuxwDW",
        "hlSrsdVIAnuxwF", "hlSrsdVIAnuxwDF", "hlSrsdVIAnuxwWF", "hlSrsdVIAnuxwDWF",
    };
    const char* options = option_sets[data[0] & 7];
    imgscope::dump_bytes(options, data + 1, size - 1, false);
    imgscope::dump_bytes(options, data + 1, size - 1, true);
    return 0;
}
