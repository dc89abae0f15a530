// mirvo-convert: the volume and the palette to and from other formats. The
// kinds come from the file names' extensions: .hol, .vox and .png (a sheet of
// the 64 layers, or with --slices one picture per layer) for volumes, and any
// mesh format Assimp reads as input; .dat, .gpl, .png (a swatch sheet or a
// 256 x 1 strip) and .vox (its palette) for palettes.
#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "data/tables.h"
#include "data/volume.h"
#include "frame/files.h"
#include "frame/startup.h"
#include "tools/layout/data_files.h"
#include "tools/formats/colors.h"
#include "tools/formats/gpl.h"
#include "tools/formats/layer_map.h"
#include "tools/import/model_import.h"
#include "tools/common/out_file.h"
#include "tools/formats/png_io.h"
#include "tools/common/tool_args.h"
#include "tools/export/mesh_export.h"
#include "tools/formats/volume_convert.h"
#include "tools/formats/vox.h"

static const char usage[] =
    "usage: mirvo-convert [options] IN OUT\n"
    "       mirvo-convert --list IN.vox\n"
    "  volumes:  IN .hol, .vox, .png or a mesh (.obj, .stl, .ply, .gltf, .glb, .dae, ...);\n"
    "            OUT .hol, .vox or .png (an 8x8 sheet of the 64 layers; with --slices\n"
    "            NAME.png stands for NAME-00.png .. NAME-63.png)\n"
    "  meshes:   IN .hol, OUT .glb, .gltf, .obj or .ply: the cells as coloured prisms\n"
    "  palettes: IN .dat (palette.dat), .gpl (GIMP), .png (16x16 swatches or a 256x1 strip)\n"
    "            or .vox (its colours); OUT .dat, .gpl or .png\n"
    "  --data DIR         where RADIALS.DAT and palette.dat are (default: the current folder)\n"
    "  --exact            refuse colours that are not in the palette instead of taking the nearest\n"
    "  --slices           one .png picture per layer\n"
    "models (.vox and meshes):\n"
    "  --fit auto|none    auto: scaled to stand in the disc and the 64 layers (the default for\n"
    "                     any size but 160x160x64); none: voxel (x, y, z) at pixel (x, 159 - y),\n"
    "                     layer 63 - z\n"
    "  --scale F          F voxels (model units) per top-view pixel instead of the fitted scale\n"
    "  --offset X,Y,L     move by X pixels right, Y rows down, L layers down\n"
    "  --up AXIS          the model's up axis: +x -x +y -y +z -z (default +z for .vox, the file's\n"
    "                     own or +y for meshes)\n"
    "  --turn DEG         turn clockwise, seen from above, by DEG degrees\n"
    "  --coverage any|majority\n"
    "                     any (default): a cell is filled when any voxel falls in it; majority:\n"
    "                     when most of its post's pixels show the model there\n"
    "  --model K          .vox: model K alone; --frame K: frame K of an animation (default 0)\n"
    "  --list             .vox: print the models, nodes and frames and convert nothing\n"
    "  --shell N          meshes: fill only the cells within N cells of the surface\n"
    "  --remap FROM.dat   the volume was painted with palette FROM: move it onto --data's palette\n"
    "  --help             print this and exit\n";

struct ConvertArgs {
    std::string in, out, data_dir = ".", remap;
    std::string in_kind, out_kind;
    bool slices = false, list = false;
    ModelOptions model;
};

[[noreturn]] static void fail_usage(const std::string &why)
{
    fprintf(stderr, "mirvo-convert: %s\n%s", why.c_str(), usage);
    exit(2);
}

[[noreturn]] static void fail(const std::string &why)
{
    fprintf(stderr, "mirvo-convert: %s\n", why.c_str());
    exit(1);
}

static void check(const std::string &error)
{
    if (!error.empty()) fail(error);
}

static void warn(const std::string &what) { fprintf(stderr, "mirvo-convert: warning: %s\n", what.c_str()); }

static int count_value(const char *name, const char *text, long low, long high)
{
    long v;
    if (!parse_long(text, &v) || v < low || v > high)
        fail_usage(std::string("--") + name + " wants a whole number " + std::to_string(low) + ".." +
                   std::to_string(high) + ", not '" + text + "'");
    return static_cast<int>(v);
}

static ConvertArgs parse_args(int argc, char **argv)
{
    enum {
        opt_data = 1000,
        opt_exact,
        opt_slices,
        opt_fit,
        opt_scale,
        opt_offset,
        opt_up,
        opt_turn,
        opt_coverage,
        opt_model,
        opt_frame,
        opt_list,
        opt_shell,
        opt_remap
    };
    static const option options[] = {
        {"data", required_argument, nullptr, opt_data},
        {"exact", no_argument, nullptr, opt_exact},
        {"slices", no_argument, nullptr, opt_slices},
        {"fit", required_argument, nullptr, opt_fit},
        {"scale", required_argument, nullptr, opt_scale},
        {"offset", required_argument, nullptr, opt_offset},
        {"up", required_argument, nullptr, opt_up},
        {"turn", required_argument, nullptr, opt_turn},
        {"coverage", required_argument, nullptr, opt_coverage},
        {"model", required_argument, nullptr, opt_model},
        {"frame", required_argument, nullptr, opt_frame},
        {"list", no_argument, nullptr, opt_list},
        {"shell", required_argument, nullptr, opt_shell},
        {"remap", required_argument, nullptr, opt_remap},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    ConvertArgs a;
    FitOptions &f = a.model.fit;
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, ":h", options, nullptr)) != -1;) {
        std::string value = optarg ? optarg : "", error;
        switch (c) {
        case 'h': fputs(usage, stdout); exit(0);
        case opt_data: a.data_dir = value; break;
        case opt_exact: a.model.exact = true; break;
        case opt_slices: a.slices = true; break;
        case opt_fit: error = parse_fit_value(value, &f); break;
        case opt_scale: error = parse_scale_value(value, &f); break;
        case opt_offset: error = parse_offset_value(value, &f); break;
        case opt_up: error = parse_up_value(value, &f); break;
        case opt_turn: error = parse_turn_value(value, &f); break;
        case opt_coverage:
            if (value != "any" && value != "majority") error = "--coverage is any or majority, not '" + value + "'";
            a.model.majority = value == "majority";
            break;
        case opt_model: a.model.model = count_value("model", optarg, 0, 1 << 20); break;
        case opt_frame: a.model.frame = count_value("frame", optarg, 0, 1 << 30); break;
        case opt_list: a.list = true; break;
        case opt_shell: a.model.shell = count_value("shell", optarg, 0, 160); break;
        case opt_remap: a.remap = absolute_path(value); break;
        case ':': fail_usage(std::string(argv[optind - 1]) + " needs a value");
        default: fail_usage("unknown option " + std::string(argv[optind - 1]));
        }
        if (!error.empty()) fail_usage(error);
    }
    std::vector<std::string> files(argv + optind, argv + argc);
    if (a.list) {
        if (files.size() != 1) fail_usage("--list takes one file, IN.vox");
    } else if (files.size() != 2) {
        fail_usage("give IN and OUT");
    }
    a.in = absolute_path(files[0]);
    a.in_kind = extension_of(a.in);
    if (!a.list) {
        a.out = absolute_path(files[1]);
        a.out_kind = extension_of(a.out);
    }
    return a;
}

// ---- palettes

// Reads a PNG whose size `size_error` judges from the header alone, before
// any pixel is decoded: a small file may declare a huge picture.
static void read_picture_file(const std::string &path, Picture *picture,
                              const std::function<std::string(int, int)> &size_error)
{
    std::vector<uint8_t> bytes;
    check(read_whole_file(path, &bytes));
    int width, height;
    if (png_header_size(bytes, &width, &height)) check(size_error(width, height));
    std::string error = decode_png(bytes, picture);
    if (!error.empty()) fail(path + ": " + error);
}

static VoxFile read_vox_file(const std::string &path)
{
    std::vector<uint8_t> bytes;
    check(read_whole_file(path, &bytes));
    VoxFile file;
    std::string error = parse_vox_file(bytes.data(), bytes.size(), &file);
    if (!error.empty()) fail(path + ": " + error);
    return file;
}

// A .vox file's colours by colour index, index 0 black.
static void vox_palette(const std::string &path, std::vector<uint8_t> *palette6)
{
    VoxFile file = read_vox_file(path);
    uint8_t colors[256][4];
    if (file.has_palette) memcpy(colors, file.palette, sizeof colors);
    else vox_default_palette(colors);
    palette6->assign(768, 0);
    for (int k = 1; k < 256; k++)
        for (int c = 0; c < 3; c++) (*palette6)[3 * k + c] = to_6bit(colors[k][c]);
}

// Index 0 is the empty cell, shown black; the layout's entries should keep
// colours of their own, or painted cells look like the layout.
static void warn_about_palette(const std::vector<uint8_t> &p6, const std::string &name)
{
    if (p6[0] || p6[1] || p6[2]) warn(name + ": index 0 (the empty cell) is not black");
    for (int e = 1; e < 256; e++) {
        if (!is_layout_entry(e)) continue;
        for (int k = 1; k < 256; k++)
            if (k != e && !is_layout_entry(k) && memcmp(&p6[3 * k], &p6[3 * e], 3) == 0)
                warn(name + ": index " + std::to_string(k) + " has the colour of index " + std::to_string(e) +
                     ", which the editor's layout paints with");
    }
}

static void read_any_palette(const ConvertArgs &a, std::vector<uint8_t> *palette6)
{
    if (a.in_kind == "dat") {
        check(read_palette_file(a.in));
        palette6->assign(palette_6bit, palette_6bit + 768);
    } else if (a.in_kind == "gpl") {
        std::vector<uint8_t> bytes;
        check(read_whole_file(a.in, &bytes, 1 << 20));
        int colors = 0;
        check(parse_gpl(std::string(bytes.begin(), bytes.end()), build_palette(), palette6, &colors, a.in));
        if (colors < 256)
            warn(a.in + ": " + std::to_string(colors) + " colours; indices " + std::to_string(colors) +
                 "..255 keep the default palette's");
    } else if (a.in_kind == "vox") {
        vox_palette(a.in, palette6);
    } else {
        Picture picture;
        read_picture_file(a.in, &picture, [&](int w, int h) { return palette_picture_size_error(w, h, a.in); });
        if (picture.width == 256 && picture.height == 1) check(strip_to_palette(picture, palette6));
        else check(swatches_to_palette(picture, palette6, a.in));
    }
    warn_about_palette(*palette6, a.in);
}

static void convert_palette(const ConvertArgs &a)
{
    std::vector<uint8_t> palette6, out;
    read_any_palette(a, &palette6);
    if (a.out_kind == "dat") {
        out = palette6;
    } else if (a.out_kind == "gpl") {
        std::string text = gpl_text(palette6.data());
        out.assign(text.begin(), text.end());
    } else {
        check(encode_png_rgb(swatch_sheet_side, swatch_sheet_side, swatch_sheet_rgb(palette6.data()), &out));
    }
    check(write_whole_file(a.out, out));
}

// ---- volumes

static void load_geometry(const ConvertArgs &a)
{
    static const char *const names[] = {radials_file_name, palette_file_name};
    check(enter_data_dir(a.data_dir));
    check(missing_data_file(a.data_dir, names, 2));
    load_radials();
    check(read_palette_file(palette_file_name));
    map_top_view();
}

// A model into the volume: the summary line, then the cells unless there are none.
static void import_model(const ConvertArgs &a)
{
    ImportCells cells = empty_import_cells();
    ImportCounts counts;
    if (a.in_kind == "vox") check(vox_to_cells(read_vox_file(a.in), a.model, a.in, &cells, &counts));
    else check(mesh_to_cells(a.in, a.model, &cells, &counts));
    std::string error = finish_import(a.in, cells, &counts);
    fprintf(stderr, "mirvo-convert: %s\n", import_summary(a.in, counts).c_str());
    check(error);
}

static void read_volume(const ConvertArgs &a)
{
    if (a.in_kind == "hol") {
        check(hol_error(a.in));
        load_volume(a.in.c_str());
    } else if (a.in_kind == "vox" || is_mesh_path(a.in)) {
        import_model(a);
    } else if (a.slices) {
        std::vector<Picture> layers(layer_count);
        std::vector<std::string> names;
        for (int l = 0; l < layer_count; l++) {
            names.push_back(numbered_name(a.in, l, 2));
            read_picture_file(names.back(), &layers[l],
                              [&](int w, int h) { return picture_size_error(w, h, top_view_size, names.back()); });
        }
        check(pictures_to_volume(layers, a.model.exact, names));
    } else {
        Picture sheet;
        read_picture_file(a.in, &sheet, [&](int w, int h) { return picture_size_error(w, h, sheet_side, a.in); });
        check(sheet_to_volume(sheet, a.model.exact, a.in));
    }
}

// Every cell painted with palette FROM gets the index of --data's palette
// nearest to its colour there.
static void remap_volume(const ConvertArgs &a)
{
    std::vector<uint8_t> from;
    check(read_whole_file(a.remap, &from, 4096));
    if (from.size() != 768) fail(a.remap + ": " + std::to_string(from.size()) + " bytes, a palette has 768");
    int index_of[256] = {};
    for (int k = 1; k < 256; k++) {
        uint8_t rgb[3] = {to_8bit(from[3 * k]), to_8bit(from[3 * k + 1]), to_8bit(from[3 * k + 2])};
        index_of[k] = model_color_index(rgb, a.model.exact, k);
        bool used = false;
        for (int i = 0; i < volume_size && !used; i++) used = volume[i] == k;
        if (index_of[k] < 0 && used)
            fail(a.remap + ": colour " + color_name(rgb) + " of index " + std::to_string(k) + " is not in the palette");
    }
    for (int p = 0; p < post_count; p++)
        for (int l = 0; l < layer_count; l++)
            if (cell(p, l)) set_cell(p, l, static_cast<uint8_t>(index_of[cell(p, l)]));
}

static std::string indexed_png(int side, const std::vector<uint8_t> &indices, std::vector<uint8_t> *png)
{
    uint8_t palette[256][4];
    png_palette(palette);
    return encode_png_indexed(side, side, indices, palette, png);
}

static void write_slices(const ConvertArgs &a)
{
    OutputGroup group;
    for (int l = 0; l < layer_count; l++) {
        std::vector<uint8_t> png;
        std::string error = indexed_png(top_view_size, layer_indices(l), &png);
        if (!error.empty()) discard_outputs(&group);  // add_output does so itself
        else error = add_output(&group, numbered_name(a.out, l, 2), png);
        check(error);
    }
    check(commit_outputs(&group));
}

static void write_volume(const ConvertArgs &a)
{
    if (a.out_kind != "hol" && hidden_cells() > 0)
        warn(std::to_string(hidden_cells()) + " cells belong to posts without top-view pixels and are left out");
    if (a.out_kind == "hol") {
        check(write_whole_file(a.out, std::vector<uint8_t>(volume, volume + volume_size)));
    } else if (a.out_kind == "vox") {
        check(write_whole_file(a.out, encode_vox(volume_to_vox())));
    } else if (a.slices) {
        write_slices(a);
    } else {
        std::vector<uint8_t> png;
        check(indexed_png(sheet_side, sheet_indices(), &png));
        check(write_whole_file(a.out, png));
    }
}

// A HOL file as a coloured mesh of the posts' shapes, for other 3D programs.
static int export_mesh(const ConvertArgs &a)
{
    check(hol_error(a.in));
    load_geometry(a);
    load_volume(a.in.c_str());
    if (hidden_cells() > 0)
        warn(std::to_string(hidden_cells()) + " cells belong to posts without top-view pixels and are left out");
    check(export_volume_mesh(a.out, a.out_kind));
    return 0;
}

static bool is_volume_output(const std::string &k) { return k == "hol" || k == "vox" || k == "png"; }
static bool is_palette_kind(const std::string &k) { return k == "dat" || k == "gpl" || k == "png" || k == "vox"; }

int main(int argc, char **argv)
{
    message_tool_name = "mirvo-convert";
    make_slots_free();  // the editor's file readers take their slots
    ConvertArgs a = parse_args(argc, argv);
    if (a.list) {
        if (a.in_kind != "vox") fail_usage("--list reads a .vox file, not ." + a.in_kind);
        fputs(vox_listing(read_vox_file(a.in)).c_str(), stdout);
        return 0;
    }
    if (a.in_kind == "hol" && is_mesh_export_kind(a.out_kind)) return export_mesh(a);
    bool palettes = (a.in_kind == "dat" || a.in_kind == "gpl" || a.out_kind == "dat" || a.out_kind == "gpl") &&
                    is_palette_kind(a.in_kind) && is_palette_kind(a.out_kind) && a.out_kind != "vox";
    bool model_in = a.in_kind == "vox" || is_mesh_path(a.in);
    bool volumes = !palettes && is_volume_output(a.out_kind) &&
                   (a.in_kind == "hol" || a.in_kind == "png" || model_in) &&
                   (model_in || a.in_kind == "hol" || a.out_kind == "hol" || a.out_kind == "vox");
    if (!volumes && !palettes) fail_usage("cannot convert ." + a.in_kind + " to ." + a.out_kind);
    if (a.slices && a.out_kind == "vox") fail_usage("--slices is for .png layer pictures, not a .vox output");
    // Before any library opens it: a pipe or a device would hold it forever.
    bool numbered_input = a.slices && a.in_kind == "png";
    if (!numbered_input) check(input_error(a.in));
    if (palettes) {
        convert_palette(a);
        return 0;
    }
    bool needs_geometry = a.in_kind != "hol" || a.out_kind != "hol";
    if (needs_geometry) load_geometry(a);
    else if (!a.remap.empty()) {
        make_slots_free();
        check(enter_data_dir(a.data_dir));
        check(read_palette_file(palette_file_name));
    }
    read_volume(a);
    if (!a.remap.empty()) remap_volume(a);
    write_volume(a);
    return 0;
}
