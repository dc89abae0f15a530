// mirvo-render: pictures of a volume without a window.
//   --screen: the editor's own screen after start-up, drawn by its own code;
//   --3d: the volume as a solid (solid_render), one picture or a turntable.
#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "data/tables.h"
#include "data/volume.h"
#include "editor/launch.h"
#include "frame/ending.h"
#include "frame/files.h"
#include "frame/framebuffer.h"
#include "tools/common/out_file.h"
#include "tools/common/tool_args.h"
#include "tools/formats/colors.h"
#include "tools/formats/layer_map.h"
#include "tools/formats/png_io.h"
#include "tools/render/screen_render.h"
#include "tools/render/solid_render.h"

static const char usage[] =
    "usage: mirvo-render --screen INPUT.HOL OUT.png [--layer L] [--rotation R] [--scale N] [--data DIR]\n"
    "       mirvo-render --3d INPUT.HOL OUT.png [--azimuth DEG] [--elevation DEG] [--size WxH]\n"
    "                    [--turntable N] [--data DIR]\n"
    "       mirvo-render --help\n"
    "Options and files go in any order. DIR holds RADIALS.DAT, POSTLST.DAT, STARTLST.DAT and\n"
    "palette.dat (default: the current folder). Models and pictures become HOL files through\n"
    "mirvo-convert.\n";

struct RenderArgs {
    std::string mode, input, output, data_dir = ".";
    long layer = 0, rotation = 0, scale = 2, turntable = 0, width = 640, height = 480;
    double azimuth = 30, elevation = 30;
};

[[noreturn]] static void fail_usage(const std::string &why)
{
    fprintf(stderr, "mirvo-render: %s\n%s", why.c_str(), usage);
    exit(2);
}

[[noreturn]] static void fail(const std::string &why)
{
    fprintf(stderr, "mirvo-render: %s\n", why.c_str());
    exit(1);
}

static void take_size(const char *text, RenderArgs *a)
{
    std::string s = text;
    size_t x = s.find('x');
    if (x == std::string::npos || !parse_long(s.substr(0, x).c_str(), &a->width) ||
        !parse_long(s.substr(x + 1).c_str(), &a->height) || a->width < 16 || a->height < 16 || a->width > 4096 ||
        a->height > 4096)
        fail_usage("--size wants WIDTHxHEIGHT, each 16..4096, not " + s);
}

// Reads the value of an option; screen options are refused with --3d and
// the other way round.
static void take_option(const std::string &name, const char *value, RenderArgs *a)
{
    bool for_screen = a->mode == "--screen";
    bool ok = true;
    if (name == "--data") a->data_dir = value;
    else if (name == "--layer" && for_screen) ok = parse_long(value, &a->layer);
    else if (name == "--rotation" && for_screen) ok = parse_long(value, &a->rotation);
    else if (name == "--scale" && for_screen) ok = parse_long(value, &a->scale) && a->scale >= 1 && a->scale <= 3;
    else if (name == "--azimuth" && !for_screen) ok = parse_double(value, &a->azimuth);
    else if (name == "--elevation" && !for_screen)
        ok = parse_double(value, &a->elevation) && a->elevation >= -90 && a->elevation <= 90;
    else if (name == "--turntable" && !for_screen)
        ok = parse_long(value, &a->turntable) && a->turntable >= 1 && a->turntable <= 360;
    else if (name == "--size" && !for_screen) take_size(value, a);
    else fail_usage("unknown option " + name + " for " + a->mode);
    if (!ok) fail_usage("bad value '" + std::string(value) + "' for " + name);
}

// Options and files in any order; the values are checked once the mode is known.
static RenderArgs parse_args(int argc, char **argv)
{
    static const option options[] = {
        {"screen", no_argument, nullptr, 's'},
        {"3d", no_argument, nullptr, '3'},
        {"data", required_argument, nullptr, 'v'},
        {"layer", required_argument, nullptr, 'v'},
        {"rotation", required_argument, nullptr, 'v'},
        {"scale", required_argument, nullptr, 'v'},
        {"azimuth", required_argument, nullptr, 'v'},
        {"elevation", required_argument, nullptr, 'v'},
        {"turntable", required_argument, nullptr, 'v'},
        {"size", required_argument, nullptr, 'v'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    RenderArgs a;
    std::vector<std::pair<std::string, std::string>> values;
    opterr = 0;
    int which = 0;
    for (int c; (c = getopt_long(argc, argv, ":h", options, &which)) != -1;) {
        switch (c) {
        case 'h': fputs(usage, stdout); exit(0);
        case 's':
        case '3':
            if (!a.mode.empty()) fail_usage("give one mode, --screen or --3d");
            a.mode = c == 's' ? "--screen" : "--3d";
            break;
        case 'v': values.push_back({std::string("--") + options[which].name, optarg}); break;
        case ':': fail_usage(std::string(argv[optind - 1]) + " needs a value");
        default: fail_usage("unknown option " + std::string(argv[optind - 1]));
        }
    }
    if (a.mode.empty()) fail_usage("the mode is --screen or --3d; give one of them");
    for (const auto &[name, value] : values) take_option(name, value.c_str(), &a);
    std::vector<std::string> files(argv + optind, argv + argc);
    if (files.size() != 2) fail_usage("give INPUT.HOL and OUT.png");
    a.input = absolute_path(files[0]);
    a.output = absolute_path(files[1]);
    return a;
}

// In the order start-up reads them.
static const char *const screen_files[] = {postlists_file_name, startlist_file_name, palette_file_name,
                                           radials_file_name};

static void render_screen(const RenderArgs &a)
{
    std::string error = screen_state_error(a.layer, a.rotation);
    if (!error.empty()) fail_usage(error);
    if (!open_offscreen_window(static_cast<int>(a.scale))) fail("SDL's dummy video driver could not start");
    load_files(a.input.c_str());
    draw_start_screen(static_cast<int>(a.layer), static_cast<int>(a.rotation));
    std::vector<uint8_t> png;
    error = encode_png_rgb(screen_width, screen_height, window_rgb(), &png);
    if (error.empty()) error = write_whole_file(a.output, png);
    if (!error.empty()) fail(error);
}

static void render_3d(const RenderArgs &a)
{
    make_slots_free();
    load_volume(a.input.c_str());
    load_radials();
    std::string error = read_palette_file(palette_file_name);
    if (!error.empty()) fail(error);
    map_top_view();
    int frames = a.turntable > 0 ? static_cast<int>(a.turntable) : 1;
    OutputGroup group;
    for (int i = 0; i < frames && error.empty(); i++) {
        double azimuth = a.azimuth + 360.0 * i / frames;
        std::vector<uint8_t> png;
        error = encode_png_rgb(
            static_cast<int>(a.width), static_cast<int>(a.height),
            render_solid(azimuth, a.elevation, static_cast<int>(a.width), static_cast<int>(a.height)), &png);
        if (error.empty()) error = add_output(&group, a.turntable > 0 ? numbered_name(a.output, i, 3) : a.output, png);
    }
    if (error.empty()) error = commit_outputs(&group);
    discard_outputs(&group);
    if (!error.empty()) fail(error);
}

// Why the input cannot be drawn; for a file of another kind (a model, a
// picture) also which tool makes a HOL file of it.
static std::string volume_input_error(const std::string &path)
{
    std::string error = hol_error(path);
    std::string kind = extension_of(path);
    if (error.empty() || kind == "hol" || access(path.c_str(), R_OK) != 0) return error;
    std::string name = path.substr(path.find_last_of('/') + 1);
    std::string stem = kind.empty() ? name : name.substr(0, name.size() - kind.size() - 1);
    return error + "; mirvo-convert makes a HOL file of a ." + kind + " file: mirvo-convert " + name + " " + stem +
           ".hol";
}

int main(int argc, char **argv)
{
    message_tool_name = "mirvo-render";
    RenderArgs a = parse_args(argc, argv);
    std::string error = volume_input_error(a.input);
    if (error.empty()) error = enter_data_dir(a.data_dir);
    if (error.empty()) error = missing_data_file(a.data_dir, screen_files, 4);
    if (!error.empty()) fail(error);
    if (a.mode == "--screen") render_screen(a);
    else render_3d(a);
    return 0;
}
