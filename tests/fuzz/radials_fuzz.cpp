// libFuzzer target of RADIALS.DAT: the loader refuses a file or it is drawn
// in both views without a fault.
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
    run_fuzzed_input(fuzzed_radials, data, size);
    return 0;
}
