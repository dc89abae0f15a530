// libFuzzer target of POSTLST.DAT with STARTLST.DAT, one input holding both
// (see split_postlists_input): the loader refuses a pair or it is drawn in
// both views without a fault.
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
    run_fuzzed_input(fuzzed_postlists, data, size);
    return 0;
}
