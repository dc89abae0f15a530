// libFuzzer target of INPUT.HOL: whatever volume a file gives is loaded and
// drawn in both views without a fault.
#include "tests/fuzz/fuzz_support.h"

MIRVO_DATA_FILE_FUZZ_TARGET(fuzzed_hol)
