// mirvo-convert: the volume and the palette to and from other formats. The
// kinds come from the file names' extensions: .hol, .vox and .png (a sheet of
// the 64 layers, or with --slices one picture per layer) for volumes; .dat,
// .gpl and .png (a swatch sheet) for palettes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "data/tables.h"
#include "data/volume.h"
#include "frame/files.h"
#include "tools/render/colors.h"
#include "tools/render/gpl.h"
#include "tools/render/layer_map.h"
#include "tools/render/out_file.h"
#include "tools/render/png_io.h"
#include "tools/render/tool_args.h"
#include "tools/render/volume_convert.h"
#include "tools/render/vox.h"

// Chooses between a palette and a volume conversion from the two extensions, then reads IN into
// memory and writes OUT from there. Palettes pass through a vector of 768 6-bit values, volumes
// through the global volume array, so a new format needs only a reader and a writer for that
// common form. Helpers report a fault as a text, empty for success, and check ends the program on
// the first one. Except for .hol to .hol, the geometry and palette must be loaded before a volume
// is read.
static const char usage[] =
    "usage: mirvo-convert [--data DIR] [--exact] [--slices] IN OUT\n"
    "  volumes:  IN and OUT each .hol, .vox or .png (an 8x8 sheet of the 64 layers; with\n"
    "            --slices NAME.png stands for NAME-00.png .. NAME-63.png)\n"
    "  palettes: IN and OUT each .dat (palette.dat), .gpl (GIMP) or .png (16x16 swatches)\n"
    "  --data DIR  where RADIALS.DAT and palette.dat are (default: the current folder)\n"
    "  --exact     refuse colours that are not in the palette instead of taking the nearest\n";

struct ConvertArgs {
    std::string in, out, data_dir = ".";
    std::string in_kind, out_kind;
    bool exact = false, slices = false;
};

// Exits with 2 for a wrong command line, while fail exits with 1 for a conversion that did not
// work, so scripts can tell them apart.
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

// Returns only when the text is empty, so the code after a check can rely on the step having
// succeeded.
static void check(const std::string &error)
{
    if (!error.empty()) fail(error);
}

static ConvertArgs parse_args(int argc, char **argv)
{
    ConvertArgs a;
    std::vector<std::string> files;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--exact") a.exact = true;
        else if (arg == "--slices") a.slices = true;
        else if (arg == "--data") {
            if (i + 1 >= argc) fail_usage("--data needs a value");
            a.data_dir = argv[++i];
        }
        else if (arg.rfind("--", 0) == 0) fail_usage("unknown option " + arg);
        else files.push_back(arg);
    }
    if (files.size() != 2) fail_usage("give IN and OUT");
    // Made absolute before load_geometry enters the data folder, so that relative names still
    // refer to the folder the user started in.
    a.in = absolute_path(files[0]);
    a.out = absolute_path(files[1]);
    a.in_kind = extension_of(a.in);
    a.out_kind = extension_of(a.out);
    return a;
}

// png is in both lists, so the extension alone does not decide; main looks at the other file as
// well.
static bool is_volume_kind(const std::string &k) { return k == "hol" || k == "vox" || k == "png"; }
static bool is_palette_kind(const std::string &k) { return k == "dat" || k == "gpl" || k == "png"; }

// ---- palettes

static std::vector<uint8_t> read_picture_file(const std::string &path, Picture *picture)
{
    std::vector<uint8_t> bytes;
    check(read_whole_file(path, &bytes));
    std::string error = decode_png(bytes, picture);
    if (!error.empty()) fail(path + ": " + error);
    return bytes;
}

// Each branch leaves 6-bit values in palette6, the scale that all three writers in convert_palette
// start from.
static void read_any_palette(const ConvertArgs &a, std::vector<uint8_t> *palette6)
{
    if (a.in_kind == "dat") {
        check(read_palette_file(a.in));
        palette6->assign(palette_6bit, palette_6bit + 768);
    } else if (a.in_kind == "gpl") {
        std::vector<uint8_t> bytes;
        // A text palette is small, so more than 1 MiB (1 << 20 bytes) is refused rather than read
        // in.
        check(read_whole_file(a.in, &bytes, 1 << 20));
        check(parse_gpl(std::string(bytes.begin(), bytes.end()), palette6, a.in));
    } else {
        Picture sheet;
        read_picture_file(a.in, &sheet);
        check(swatches_to_palette(sheet, palette6, a.in));
    }
}

static void convert_palette(const ConvertArgs &a)
{
    std::vector<uint8_t> palette6, out;
    read_any_palette(a, &palette6);
    if (a.out_kind == "dat") {
        // palette.dat is the raw 6-bit values, so they are written unchanged.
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
    // Both files are looked for before either is loaded. The count must match the length of names.
    check(missing_data_file(a.data_dir, names, 2));
    make_slots_free();
    load_radials();
    // Opened by its bare name, which works only after enter_data_dir.
    check(read_palette_file(palette_file_name));
    map_top_view();
}

static void read_volume(const ConvertArgs &a)
{
    if (a.in_kind == "hol") {
        // The file is checked first so that a bad one ends the program with a message before
        // load_volume touches it.
        check(hol_error(a.in));
        load_volume(a.in.c_str());
    } else if (a.in_kind == "vox") {
        std::vector<uint8_t> bytes;
        check(read_whole_file(a.in, &bytes));
        VoxModel model;
        std::string error = parse_vox(bytes.data(), bytes.size(), &model);
        if (!error.empty()) fail(a.in + ": " + error);
        check(vox_to_volume(model, a.exact, a.in));
    } else if (a.slices) {
        // All layers are decoded before pictures_to_volume runs, so a missing or bad picture ends
        // the program before any cell is set. names runs parallel to layers and serves the
        // messages.
        std::vector<Picture> layers(layer_count);
        std::vector<std::string> names;
        for (int l = 0; l < layer_count; l++) {
            names.push_back(numbered_name(a.in, l, 2));
            read_picture_file(names.back(), &layers[l]);
        }
        check(pictures_to_volume(layers, a.exact, names));
    } else {
        Picture sheet;
        read_picture_file(a.in, &sheet);
        check(sheet_to_volume(sheet, a.exact, a.in));
    }
}

// Expects side * side palette indices, one a pixel; the colours travel in the PNG's own palette.
static std::vector<uint8_t> indexed_png(int side, const std::vector<uint8_t> &indices)
{
    uint8_t palette[256][4];
    png_palette(palette);
    std::vector<uint8_t> png;
    check(encode_png_indexed(side, side, indices, palette, &png));
    return png;
}

// Writes every layer to a temporary file first and renames them only when all are complete, so a
// full disk at layer 40 leaves the old pictures untouched.
static void write_slices(const ConvertArgs &a)
{
    std::vector<std::string> temporaries, names;
    for (int l = 0; l < layer_count; l++) {
        names.push_back(numbered_name(a.out, l, 2));
        std::string temporary;
        std::string error = write_temporary(names.back(), indexed_png(top_view_size, layer_indices(l)), &temporary);
        if (!error.empty()) {
            // Removes the layers finished so far; write_temporary has already removed the one that
            // failed.
            discard_outputs(temporaries);
            fail(error);
        }
        temporaries.push_back(temporary);
    }
    check(commit_outputs(temporaries, names));
}

static void write_volume(const ConvertArgs &a)
{
    // The .vox and .png forms are built from the top view, so cells without a pixel there cannot
    // be carried over. A .hol gets the whole array and needs no warning.
    if (a.out_kind != "hol" && hidden_cells() > 0)
        fprintf(stderr, "mirvo-convert: warning: %d cells belong to posts without top-view pixels and are left out\n",
                hidden_cells());
    if (a.out_kind == "hol") {
        check(write_whole_file(a.out, std::vector<uint8_t>(volume, volume + volume_size)));
    } else if (a.out_kind == "vox") {
        check(write_whole_file(a.out, encode_vox(volume_to_vox())));
    } else if (a.slices) {
        write_slices(a);
    } else {
        check(write_whole_file(a.out, indexed_png(sheet_side, sheet_indices())));
    }
}

int main(int argc, char **argv)
{
    ConvertArgs a = parse_args(argc, argv);
    // One side must be a format that only volumes use, and both must be volume kinds. So .png to
    // .hol is a volume, .png to .gpl a palette, and .png to .png is refused as undecided. The two
    // flags cannot both be true.
    bool volumes = (a.in_kind == "hol" || a.in_kind == "vox" || a.out_kind == "hol" || a.out_kind == "vox") &&
                   is_volume_kind(a.in_kind) && is_volume_kind(a.out_kind);
    bool palettes = (a.in_kind == "dat" || a.in_kind == "gpl" || a.out_kind == "dat" || a.out_kind == "gpl") &&
                    is_palette_kind(a.in_kind) && is_palette_kind(a.out_kind);
    if (!volumes && !palettes)
        fail_usage("cannot convert ." + a.in_kind + " to ." + a.out_kind);
    if (palettes) {
        convert_palette(a);
        return 0;
    }
    // A .hol to .hol run copies cells as they are, so it works without RADIALS.DAT and
    // palette.dat.
    bool needs_geometry = a.in_kind != "hol" || a.out_kind != "hol";
    if (needs_geometry) load_geometry(a);
    read_volume(a);
    write_volume(a);
    return 0;
}
