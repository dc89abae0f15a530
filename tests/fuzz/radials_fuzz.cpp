// libFuzzer target of RADIALS.DAT: the loader refuses a file or it is drawn
// in both views without a fault.
#include "tests/fuzz/fuzz_support.h"

MIRVO_DATA_FILE_FUZZ_TARGET(fuzzed_radials)
