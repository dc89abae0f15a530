// mirvo-preview-bench: a turntable of 36 views of a volume (mirvo-render
// --3d --turntable 36, without the files), each view drawn and coded as PNG
// with the effort that previews use, against the same with zlib's default
// effort, in the same run. The two alternate, round after round, so that a
// noisy machine slows both alike; the speed-up counts at its 10th
// percentile (nine rounds in ten at least that fast). Before measuring,
// every fast picture is decoded and checked against the pixels drawn.
//
// Usage: mirvo-preview-bench [VOLUME.HOL] [--rounds=N] [--quick]; the
// volume defaults to the demo INPUT.HOL. RADIALS.DAT and palette.dat come
// from MIRVO_DATA_DIR (the build's data folder unless the environment names
// another one).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "data/tables.h"
#include "data/volume.h"
#include "frame/files.h"
#include "tools/common/tool_args.h"
#include "tools/formats/colors.h"
#include "tools/formats/layer_map.h"
#include "tools/formats/png_io.h"
#include "tools/render/solid_render.h"

constexpr int views = 36, width = 640, height = 480;

[[noreturn]] static void die(const std::string &why)
{
    fprintf(stderr, "mirvo-preview-bench: %s\n", why.c_str());
    exit(1);
}

// Seconds for the whole turntable; the bytes of its pictures into *bytes.
static double turntable(PngEffort effort, size_t *bytes, bool check)
{
    auto start = std::chrono::steady_clock::now();
    *bytes = 0;
    for (int i = 0; i < views; i++) {
        std::vector<uint8_t> rgb = render_solid(30 + 360.0 * i / views, 30, width, height), png;
        std::string error = encode_png_rgb(width, height, rgb, &png, effort);
        if (!error.empty()) die(error);
        *bytes += png.size();
        if (!check) continue;
        Picture p;
        if (!decode_png(png, &p).empty()) die("a picture does not decode");
        for (size_t k = 0; k < rgb.size() / 3; k++)
            if (memcmp(&p.rgba[4 * k], &rgb[3 * k], 3) != 0) die("view " + std::to_string(i) + " decodes otherwise");
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

static double percentile(std::vector<double> v, double q)
{
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))];
}

// The volume and the tables, as mirvo-render --3d loads them.
static void load_files(std::string volume_path)
{
    const char *dir = getenv("MIRVO_DATA_DIR");
    std::string data = dir ? dir : MIRVO_DATA_DIR;
    if (volume_path.empty()) volume_path = data + "/INPUT.HOL";
    std::string error = hol_error(volume_path);
    if (error.empty()) error = enter_data_dir(data);
    if (!error.empty()) die(error);
    make_slots_free();
    load_volume(volume_path.c_str());
    load_radials();
    error = read_palette_file(palette_file_name);
    if (!error.empty()) die(error);
    map_top_view();
}

int main(int argc, char **argv)
{
    int rounds = 7;
    std::string volume_path;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--quick") rounds = 2;
        else if (arg.compare(0, 9, "--rounds=") == 0) rounds = std::max(1, atoi(arg.c_str() + 9));
        else volume_path = absolute_path(arg);
    }
    load_files(volume_path);
    size_t small_bytes, fast_bytes;
    turntable(png_fast, &fast_bytes, true);
    std::vector<double> small_s, fast_s, speedup;
    for (int r = 0; r < rounds; r++) {
        double s, f;
        if (r % 2) {
            f = turntable(png_fast, &fast_bytes, false);
            s = turntable(png_small, &small_bytes, false);
        } else {
            s = turntable(png_small, &small_bytes, false);
            f = turntable(png_fast, &fast_bytes, false);
        }
        small_s.push_back(s);
        fast_s.push_back(f);
        speedup.push_back(s / f);
    }
    double p10 = percentile(speedup, 0.1);
    printf("turntable of %d views at %dx%d, %d rounds; every fast picture decodes to the pixels drawn\n", views, width,
           height, rounds);
    printf("%-34s %10s %10s\n", "", "median", "p10");
    printf("%-34s %9.1f ms\n", "zlib's default effort", 1000 * percentile(small_s, 0.5));
    printf("%-34s %9.1f ms\n", "previews' fast effort", 1000 * percentile(fast_s, 0.5));
    printf("%-34s %10.2f %10.2f  (target >= 2 at p10: %s)\n", "speed-up", percentile(speedup, 0.5), p10,
           p10 >= 2 ? "met" : "NOT MET");
    printf("bytes of the 36 pictures: default %zu, fast %zu (%+.0f %%)\n", small_bytes, fast_bytes,
           100.0 * (static_cast<double>(fast_bytes) / static_cast<double>(small_bytes) - 1));
    return 0;
}
