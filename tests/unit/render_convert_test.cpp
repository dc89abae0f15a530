// The volume to and from .vox models and PNG layer pictures: the identity
// with the default files, the placement of cells on small hand-made
// geometry, the majority and colour rules of the imports, and imports that
// fail without touching the volume.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "data/volume.h"
#include "tests/unit/support.h"
#include "tools/formats/colors.h"
#include "tools/formats/layer_map.h"
#include "tools/formats/png_io.h"
#include "tools/formats/volume_convert.h"
#include "tools/formats/vox.h"
#include "tools/import/model_import.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Voxel = std::tuple<int, int, int, int>;

std::vector<uint8_t> volume_copy() { return std::vector<uint8_t>(volume, volume + volume_size); }

// 256 distinct colours, except that index 9 repeats index 3's.
void install_distinct_palette()
{
    Bytes p6(768);
    for (int k = 0; k < 256; k++) {
        int source = k == 9 ? 3 : k;
        p6[3 * k] = static_cast<uint8_t>(source & 63);
        p6[3 * k + 1] = static_cast<uint8_t>((source >> 6) * 20);
        p6[3 * k + 2] = 5;
    }
    ASSERT_EQ(set_palette_6bit(p6, "test palette"), "");
}

// Post 0: three pixels on view row 0; post 1: two on row 5; post 2: one;
// post 1023: the bottom right corner.
void install_small_geometry()
{
    reset_program_state();
    std::vector<std::vector<std::pair<int, int>>> pixels(1024);
    pixels[0] = {{0, 0}, {1, 0}, {2, 0}};
    pixels[1] = {{5, 5}, {6, 5}};
    pixels[2] = {{9, 9}};
    pixels[1023] = {{159, 159}};
    install_geometry(pixels, {});
    map_top_view();
    install_distinct_palette();
}

void set_rgba(VoxModel &m, int index, const uint8_t *rgb)
{
    memcpy(m.palette[index], rgb, 3);
    m.palette[index][3] = 255;
}

VoxModel empty_model()
{
    VoxModel m;
    m.size_x = 160;
    m.size_y = 160;
    m.size_z = 64;
    m.has_palette = true;
    return m;
}

// The voxel standing for top-view pixel (x, v) at layer l.
VoxVoxel at(int x, int v, int layer, int color)
{
    return {static_cast<uint8_t>(x), static_cast<uint8_t>(159 - v), static_cast<uint8_t>(63 - layer),
            static_cast<uint8_t>(color)};
}

// The import of a one-model file as mirvo-convert does it, with `options`.
std::string import_model(const VoxModel &m, ModelOptions options = {}, const std::string &name = "in.vox")
{
    VoxFile file;
    file.models = {m};
    file.has_palette = m.has_palette;
    memcpy(file.palette, m.palette, sizeof file.palette);
    ImportCells cells = empty_import_cells();
    ImportCounts counts;
    std::string error = vox_to_cells(file, options, name, &cells, &counts);
    return error.empty() ? finish_import(name, cells, &counts) : error;
}

ModelOptions majority()
{
    ModelOptions o;
    o.majority = true;
    return o;
}

TEST(ConvertDefaultFiles, HolToVoxSheetAndSlicesAndBackIsTheIdentity)
{
    reset_program_state();
    load_generated_top_view();
    load_volume((generated_data_dir() + "/INPUT.HOL").c_str());
    std::vector<uint8_t> original = volume_copy();
    std::set<int> colors(original.begin(), original.end());
    ASSERT_GT(colors.size(), 10u) << "the demo volume should hold many colours";
    ASSERT_EQ(hidden_cells(), 0) << "every post of the default geometry owns top-view pixels";

    Bytes vox = encode_vox(volume_to_vox());
    VoxModel model;
    ASSERT_EQ(parse_vox(vox.data(), vox.size(), &model), "");
    EXPECT_EQ(model.size_z, 128) << "a layer is two voxels high";
    for (const char *rule : {"solid", "any", "majority"}) {
        clear_volume();
        ModelOptions o;
        o.exact = true;
        o.majority = std::string(rule) == "majority";
        o.any_coverage = std::string(rule) == "any";
        ASSERT_EQ(import_model(model, o, "demo.vox"), "");
        EXPECT_TRUE(volume_copy() == original) << "HOL -> .vox -> HOL changed the volume, coverage " << rule;
    }

    uint8_t palette[256][4];
    png_palette(palette);
    Bytes png;
    ASSERT_EQ(encode_png_indexed(sheet_side, sheet_side, sheet_indices(), palette, &png), "");
    Picture sheet;
    ASSERT_EQ(decode_png(png, &sheet), "");
    clear_volume();
    ASSERT_EQ(sheet_to_volume(sheet, true, "sheet.png"), "");
    EXPECT_TRUE(volume_copy() == original) << "HOL -> sheet -> HOL changed the volume";

    std::vector<Picture> layers(64);
    for (int l = 0; l < 64; l++) {
        ASSERT_EQ(encode_png_indexed(160, 160, layer_indices(l), palette, &png), "");
        ASSERT_EQ(decode_png(png, &layers[l]), "");
    }
    clear_volume();
    ASSERT_EQ(pictures_to_volume(layers, true, std::vector<std::string>(64, "slice")), "");
    EXPECT_TRUE(volume_copy() == original) << "HOL -> slices -> HOL changed the volume";
}

TEST(ConvertExport, CellsGoToTheVoxelsOfTheirPostsPixelsWithLayerZeroOnTop)
{
    install_small_geometry();
    set_cell(0, 2, 7);
    set_cell(1, 0, 200);
    set_cell(1023, 63, 1);
    set_cell(5, 10, 33);  // post 5 owns no pixel
    VoxModel m = volume_to_vox();
    EXPECT_EQ(m.size_x, 160);
    EXPECT_EQ(m.size_y, 160);
    EXPECT_EQ(m.size_z, 128);
    std::set<Voxel> got;
    for (const VoxVoxel &v : m.voxels) got.insert({v.x, v.y, v.z, v.color});
    // Each layer two voxels high: layer l at z = 2 (63 - l) and the one above.
    std::set<Voxel> expected = {{0, 159, 122, 7},   {1, 159, 122, 7},   {2, 159, 122, 7},   {0, 159, 123, 7},
                                {1, 159, 123, 7},   {2, 159, 123, 7},   {5, 154, 126, 200}, {6, 154, 126, 200},
                                {5, 154, 127, 200}, {6, 154, 127, 200}, {159, 0, 0, 1},     {159, 0, 1, 1}};
    EXPECT_EQ(got, expected);
    EXPECT_EQ(hidden_cells(), 1);

    // 6-bit values scaled so that 63 gives 255; palette index k is colour index k.
    Bytes p6(768, 0);
    p6[3 * 7] = 63;
    p6[3 * 7 + 2] = 32;
    p6[3 * 200 + 1] = 1;
    ASSERT_EQ(set_palette_6bit(p6, "p"), "");
    m = volume_to_vox();
    EXPECT_EQ((std::vector<int>(m.palette[7], m.palette[7] + 4)), (std::vector<int>{255, 0, 130, 255}));
    EXPECT_EQ(m.palette[200][1], 4);
}

TEST(ConvertVoxImport, MajorityOfEachPostsPixelsAndThePalettesOwnIndexForEachColour)
{
    install_small_geometry();
    VoxModel m = empty_model();
    set_rgba(m, 10, palette_rgb[20]);
    set_rgba(m, 11, palette_rgb[30]);
    set_rgba(m, 9, palette_rgb[9]);  // index 9's colour is also index 3's
    set_rgba(m, 12, palette_rgb[3]);
    uint8_t near40[3] = {static_cast<uint8_t>(palette_rgb[40][0] + 1), palette_rgb[40][1], palette_rgb[40][2]};
    set_rgba(m, 13, near40);
    m.voxels = {
        at(0, 0, 0, 10),     at(1, 0, 0, 10), at(2, 0, 0, 11),  // post 0, layer 0: two of three
        at(5, 5, 1, 11),                                        // post 1, layer 1: one of two, a tie with empty
        at(9, 9, 2, 9),                                         // post 2, layer 2: its own index kept
        at(5, 5, 2, 12),     at(6, 5, 2, 12),                   // post 1, layer 2: the lowest index of the colour
        at(0, 0, 3, 13),     at(1, 0, 3, 13),                   // post 0, layer 3: the nearest colour
        at(100, 100, 4, 13),                                    // no post: ignored
    };
    set_cell(2, 40, 77);  // everything is replaced
    ASSERT_EQ(import_model(m, majority()), "");
    EXPECT_EQ(cell(0, 0), 20);
    EXPECT_EQ(cell(1, 1), 0);
    EXPECT_EQ(cell(2, 2), 9);
    EXPECT_EQ(cell(1, 2), 3);
    EXPECT_EQ(cell(0, 3), 40);
    EXPECT_EQ(cell(2, 40), 0);
    int filled = 0;
    for (int p = 0; p < 1024; p++) filled += post_fill[p];
    EXPECT_EQ(filled, 4) << "post_fill follows the imported cells";

    // --exact refuses the colour that is not the palette's, and changes nothing.
    std::vector<uint8_t> before = volume_copy();
    ModelOptions exact = majority();
    exact.exact = true;
    std::string error = import_model(m, exact);
    EXPECT_NE(error.find("in.vox: colour " + color_name(near40) + " of colour index 13 is not in the palette"),
              std::string::npos)
        << error;
    EXPECT_TRUE(volume_copy() == before);
    // Outside every post the same colour does not matter.
    m.voxels = {at(0, 0, 0, 10), at(1, 0, 0, 10), at(100, 100, 4, 13)};
    EXPECT_EQ(import_model(m, exact), "");
    EXPECT_EQ(cell(0, 0), 20);
}

TEST(ConvertVoxImport, AFileWithoutPaletteHasMagicaVoxelsDefaultColours)
{
    install_small_geometry();
    uint8_t defaults[256][4];
    vox_default_palette(defaults);
    // MagicaVoxel's colour index 77 is 0xff33ff99 (A B G R): (153, 255, 51).
    EXPECT_EQ((std::vector<int>(defaults[77], defaults[77] + 4)), (std::vector<int>{0x99, 0xff, 0x33, 0xff}));
    // Give palette index 123 a colour near it, far from all others: the voxel
    // of index 77 takes it.
    Bytes p6(palette_6bit, palette_6bit + 768);
    p6[3 * 123] = 38;
    p6[3 * 123 + 1] = 63;
    p6[3 * 123 + 2] = 13;
    ASSERT_EQ(set_palette_6bit(p6, "p"), "");
    VoxModel m = empty_model();
    m.has_palette = false;
    m.voxels = {at(9, 9, 5, 77)};
    ASSERT_EQ(import_model(m), "");
    EXPECT_EQ(cell(2, 5), 123) << "the default palette's colour, not palette index 77";
}

Picture rgba_picture(int side)
{
    Picture p;
    p.width = p.height = side;
    p.rgba.assign(static_cast<size_t>(side) * side * 4, 0);
    return p;
}

void paint(Picture &p, int x, int y, const uint8_t *rgb, uint8_t alpha = 255)
{
    uint8_t *px = &p.rgba[4 * (static_cast<size_t>(y) * p.width + x)];
    memcpy(px, rgb, 3);
    px[3] = alpha;
}

TEST(ConvertPictureImport, TrueColourPixelsMapToThePaletteAndTransparentOnesAreEmpty)
{
    install_small_geometry();
    Picture sheet = rgba_picture(1280);
    // Layer 9 is the block at column 1, row 1 of the sheet.
    paint(sheet, 160 + 0, 160 + 0, palette_rgb[50]);
    paint(sheet, 160 + 1, 160 + 0, palette_rgb[50]);
    paint(sheet, 160 + 2, 160 + 0, palette_rgb[50], 0);  // transparent: empty
    paint(sheet, 160 + 9, 160 + 9, palette_rgb[9]);      // true colour: the lowest index of it
    uint8_t off[3] = {static_cast<uint8_t>(palette_rgb[61][0] - 1), palette_rgb[61][1], palette_rgb[61][2]};
    paint(sheet, 160 + 5, 160 + 5, off);
    paint(sheet, 160 + 6, 160 + 5, off);
    paint(sheet, 1279, 1279, palette_rgb[200]);  // layer 63, post 1023
    ASSERT_EQ(sheet_to_volume(sheet, false, "s.png"), "");
    EXPECT_EQ(cell(0, 9), 50);
    EXPECT_EQ(cell(2, 9), 3);
    EXPECT_EQ(cell(1, 9), 61);
    EXPECT_EQ(cell(1023, 63), 200);
    EXPECT_EQ(cell(0, 0), 0) << "fully transparent layers are empty";

    std::string error = sheet_to_volume(sheet, true, "s.png");
    EXPECT_NE(error.find("s.png: colour " + color_name(off) + " at pixel (165, 165) is not in the palette"),
              std::string::npos)
        << error;

    Picture small = rgba_picture(160);
    small.width = 159;
    error = sheet_to_volume(small, false, "t.png");
    EXPECT_NE(error.find("t.png: the picture is 159x160, not 1280x1280"), std::string::npos) << error;
    std::vector<Picture> layers(64, rgba_picture(160));
    layers[17] = small;
    std::vector<std::string> names(64, "x");
    names[17] = "layer-17.png";
    error = pictures_to_volume(layers, false, names);
    EXPECT_NE(error.find("layer-17.png: the picture is 159x160, not 160x160"), std::string::npos) << error;
}

TEST(ConvertPictureImport, IndexedPicturesKeepTheirIndicesWhenThePaletteIsThisOne)
{
    install_small_geometry();
    uint8_t palette[256][4];
    png_palette(palette);
    std::vector<Picture> layers(64);
    Bytes png;
    std::vector<uint8_t> indices(160 * 160, 0);
    indices[9 * 160 + 9] = 9;  // index 9 shares its colour with index 3
    indices[0] = indices[1] = 200;
    for (int l = 0; l < 64; l++) {
        ASSERT_EQ(encode_png_indexed(160, 160, indices, palette, &png), "");
        ASSERT_EQ(decode_png(png, &layers[l]), "");
    }
    // Another palette: its colours are looked up.
    uint8_t other[256][4];
    memcpy(other, palette, sizeof other);
    memcpy(other[200], palette_rgb[70], 3);
    ASSERT_EQ(encode_png_indexed(160, 160, indices, other, &png), "");
    ASSERT_EQ(decode_png(png, &layers[30]), "");
    ASSERT_EQ(pictures_to_volume(layers, false, std::vector<std::string>(64, "x")), "");
    EXPECT_EQ(cell(2, 0), 9);
    EXPECT_EQ(cell(0, 0), 200);
    EXPECT_EQ(cell(0, 30), 70);
    EXPECT_EQ(cell(2, 30), 9) << "a looked-up colour still prefers the pixel's own index";
}

}  // namespace
