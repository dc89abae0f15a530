// libFuzzer target of PNG layer stacks on the demo geometry. The first byte
// chooses the form (bit 0: the 1280 x 1280 sheet, else 64 layer pictures of
// which the fuzzed one is layer 0 and the rest empty) and --exact (bit 1);
// the rest is the PNG, read as mirvo-convert reads it (its size from the
// header first). A stack taken in is written into the volume, and layer 0
// exported and taken in again gives the same volume.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "data/volume.h"
#include "tests/fuzz/fuzz_support.h"
#include "tools/formats/layer_map.h"
#include "tools/formats/volume_convert.h"

static std::vector<Picture> empty_layers;

// Layer `layer` of the volume as an indexed PNG's picture.
static Picture exported_layer(int layer)
{
    uint8_t palette[256][4];
    png_palette(palette);
    std::vector<uint8_t> png;
    Picture picture;
    if (!encode_png_indexed(160, 160, layer_indices(layer), palette, &png).empty() ||
        !decode_png(png, &picture).empty())
        abort();
    return picture;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (!start_fuzz_target() || !load_valid_data()) exit(1);
    map_top_view();
    clear_volume();
    empty_layers.assign(64, exported_layer(0));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    bool sheet = data[0] & 1, exact = data[0] & 2;
    std::vector<uint8_t> png(data + 1, data + size);
    int width, height;
    if (!png_header_size(png, &width, &height)) return 0;
    if (!picture_size_error(width, height, sheet ? sheet_side : 160, "f.png").empty()) return 0;
    Picture picture;
    if (!decode_png(png, &picture).empty()) return 0;
    clear_volume();
    std::vector<Picture> layers = empty_layers;
    std::vector<std::string> names(64, "f.png");
    std::string error;
    if (sheet) {
        error = sheet_to_volume(picture, exact, "f.png");
    } else {
        layers[0] = picture;
        error = pictures_to_volume(layers, exact, names);
    }
    if (!error.empty() || sheet) return 0;
    std::vector<uint8_t> first(volume, volume + volume_size);
    layers[0] = exported_layer(0);
    if (!pictures_to_volume(layers, true, names).empty()) abort();
    if (!std::equal(first.begin(), first.end(), volume)) abort();
    return 0;
}
