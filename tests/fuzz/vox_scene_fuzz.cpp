// libFuzzer target of .vox scene composition on the demo geometry: every
// file the reader takes is composed into the volume's cells or refused with
// a message naming the file. Scenes are placed as they are (--fit none): a
// fitted one rasterizes thousands of cells from a few voxels, which costs
// most of a run and tells the scene's walk nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tests/fuzz/fuzz_support.h"
#include "tools/formats/layer_map.h"
#include "tools/import/model_import.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (!start_fuzz_target() || !load_valid_data()) exit(1);
    map_top_view();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    VoxFile file;
    if (!parse_vox_file(data, size, &file).empty()) return 0;
    ModelOptions options;
    options.fit.fit = "none";
    ImportCells cells = empty_import_cells();
    ImportCounts counts;
    std::string error = vox_to_cells(file, options, "f.vox", &cells, &counts);
    if (!error.empty() && error.rfind("f.vox", 0) != 0) {
        fprintf(stderr, "a refusal that does not name the file: %s\n", error.c_str());
        abort();
    }
    if (cells.size() != static_cast<size_t>(volume_size)) abort();
    return 0;
}
