// libFuzzer target of POSTLST.DAT with STARTLST.DAT, one input holding both
// (see split_postlists_input): the loader refuses a pair or it is drawn in
// both views without a fault.
#include "tests/fuzz/fuzz_support.h"

MIRVO_DATA_FILE_FUZZ_TARGET(fuzzed_postlists)
