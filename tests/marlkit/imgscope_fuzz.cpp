// libFuzzer target: the input's first byte picks -D and -W, the rest is one
// ELF file, dumped with every display both alone and as an archive member.
#include "marlkit/imgscope.h"

#include <cstdio>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The displays' text is not what is being checked; sanitizer reports
    // still reach standard error.
    std::freopen("/dev/null", "w", stdout);
    imgscope::set_message_stream(std::fopen("/dev/null", "w"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    static const char* const option_sets[] = {"hlSrsdVIAnu", "hlSrsdVIAnuD", "hlSrsdVIAnuW", "hlSrsdVIAnuDW"};
    const char* options = option_sets[data[0] & 3];
    imgscope::dump_bytes(options, data + 1, size - 1, false);
    imgscope::dump_bytes(options, data + 1, size - 1, true);
    return 0;
}
