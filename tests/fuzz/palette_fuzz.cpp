// libFuzzer target of palette.dat, which the loader never refuses: any file
// gives a palette with which the layout and both views are drawn without a
// fault.
#include "tests/fuzz/fuzz_support.h"

MIRVO_DATA_FILE_FUZZ_TARGET(fuzzed_palette)
