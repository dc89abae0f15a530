// libFuzzer target of editing: a script of editor frames (see
// run_edit_script) played on the demo data leaves views that a full redraw
// repaints unchanged and fill counts that match their posts.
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
    run_edit_script(data, size);
    return 0;
}
