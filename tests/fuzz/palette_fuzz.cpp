// libFuzzer target of palette.dat, which the loader never refuses: any file
// gives a palette with which the layout and both views are drawn without a
// fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (!start_fuzz_target()) exit(1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    run_fuzzed_input(fuzzed_palette, data, size);
    return 0;
}
