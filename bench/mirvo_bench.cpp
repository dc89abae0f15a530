// mirvo-bench: the cost of every redraw and tool, the scale change and the
// start-up loads, each against its limit measured in the same run.
//
// A limit is a plain loop that does only the unavoidable work of the
// operation: it writes the same number of window pixels into the window
// surface (one constant value, row after row), or copies the same bytes.
// Operation and limit run in alternating batches inside one benchmark, so a
// noisy machine slows both alike; the result is their ratio. With
// --benchmark_repetitions the table at the end gives each ratio's median.
//
// Before measuring, every view operation is checked to change exactly the
// window pixels that its limit writes; a mismatch ends the run with status 1.
// The "floor" benchmark writes redraw_views' blocks without put_pixel: the
// best that any put_pixel could do with them.
//
// Options: --batches=N (default 40) and Google Benchmark's own, such as
// --benchmark_repetitions=N and --benchmark_filter=REGEX.
// Runs in-process on SDL's dummy video driver, with the data files of
// MIRVO_DATA_DIR (the build's data folder unless the environment names
// another one).
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "data/tables.h"
#include "data/volume.h"
#include "editor/editor.h"
#include "editor/editor_state.h"
#include "frame/files.h"
#include "frame/framebuffer.h"
#include "frame/startup.h"
#include "views/layout.h"
#include "views/side_view.h"
#include "views/top_view.h"

// What the limit of an operation does once.
struct limit_work {
    long window_pixels;  // 32-bit stores into the window surface
    long copied_bytes;   // bytes moved by memcpy
    long volume_bytes;   // bytes written into a volume-sized buffer
    bool read_files;     // the data files read whole with one fread each
};

static const char *const data_files[] = {input_file_name, postlists_file_name, startlist_file_name,
                                         palette_file_name, radials_file_name};

static std::string data_dir;
static uint8_t demo_volume[volume_size];
static long top_view_entries;  // logical pixels of one draw_top_view
static int paint_x, paint_v;   // a top-view pixel of a screen-post at position 15

static uint8_t copy_from[2 * 960 * 600 * 4];
static uint8_t copy_to[2 * 960 * 600 * 4];
static uint8_t volume_copy[volume_size];
static uint8_t file_buffer[1 << 20];

// Per benchmark name, the ratio of each repetition.
static std::map<std::string, std::vector<double>> ratios;

static void die(const char *what)
{
    fprintf(stderr, "mirvo-bench: %s\n", what);
    exit(1);
}

static void enter_data_dir(std::string &previous)
{
    char here[4096];
    if (!getcwd(here, sizeof here)) die("no working directory");
    previous = here;
    if (chdir(data_dir.c_str()) != 0) die(("no data folder " + data_dir).c_str());
}

static void leave_data_dir(const std::string &previous)
{
    if (chdir(previous.c_str()) != 0) die("cannot go back to the working directory");
}

// The start-up loads, the second and later times with the old blocks freed.
static void load_everything()
{
    free(postlists);
    free(postscreens);
    postlists = nullptr;
    postscreens = nullptr;
    load_files(input_file_name);
}

static void read_files_whole()
{
    for (const char *name : data_files) {
        FILE *f = fopen(name, "rb");
        if (!f) die("a data file went away");
        size_t got = fread(file_buffer, 1, sizeof file_buffer, f);
        benchmark::DoNotOptimize(got);
        fclose(f);
    }
}

static void write_window_pixels(long n, uint32_t value)
{
    auto *row = static_cast<uint32_t *>(screen->pixels);
    long width = screen->w, stride = screen->pitch / 4, rows_left = screen->h;
    while (n > 0) {
        long k = n < width ? n : width;
        for (long i = 0; i < k; i++) row[i] = value;
        n -= k;
        row += stride;
        if (--rows_left == 0) {
            row = static_cast<uint32_t *>(screen->pixels);
            rows_left = screen->h;
        }
    }
}

static void run_limit(const limit_work &work, uint32_t value)
{
    if (work.window_pixels) write_window_pixels(work.window_pixels, value);
    if (work.copied_bytes) {
        long left = work.copied_bytes;
        while (left > 0) {
            long k = std::min<long>(left, sizeof copy_to);
            memcpy(copy_to, copy_from, k);
            left -= k;
        }
    }
    if (work.volume_bytes) memset(volume_copy, static_cast<int>(value & 255), work.volume_bytes);
    if (work.read_files) read_files_whole();
    benchmark::ClobberMemory();
}

static double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// How many calls make a batch of about 200 microseconds.
static long batch_size(void (*op)())
{
    long n = 1;
    for (;;) {
        auto start = std::chrono::steady_clock::now();
        for (long i = 0; i < n; i++) op();
        if (seconds_since(start) > 200e-6 || n >= (1L << 20)) return n;
        n *= 2;
    }
}

// The benchmark loop: a batch of the operation, then a batch of its limit.
// The reported time is that of a batch of the operation; the counter "ratio" is operation over
// limit, summed over the whole run.
static void measure(benchmark::State &state, const char *name, void (*op)(), const limit_work &work)
{
    long n = batch_size(op);
    double op_time = 0, limit_time = 0;
    uint32_t value = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (long i = 0; i < n; i++) op();
        benchmark::ClobberMemory();
        double t = seconds_since(start);
        start = std::chrono::steady_clock::now();
        for (long i = 0; i < n; i++) run_limit(work, value++);
        limit_time += seconds_since(start);
        op_time += t;
        state.SetIterationTime(t);  // one batch of n calls
    }
    double ratio = limit_time > 0 ? op_time / limit_time : 0;
    state.counters["ratio"] = ratio;
    state.counters["calls_per_batch"] = static_cast<double>(n);
    std::string key = name;
    if (state.range(0) > 0) key += " x" + std::to_string(state.range(0));
    ratios[key].push_back(ratio);
}

// ---- the operations, as argument-free calls

static int next_post;
static int next_color = 1;

static void op_draw_top_post()
{
    draw_top_post(next_post);
    next_post = (next_post + 1) & 1023;
}

static void op_draw_nine_slices() { draw_slices(64 - 4, 64 + 4); }

static void op_select_color()
{
    select_color(static_cast<unsigned>(next_color));
    next_color = next_color % 255 + 1;
}

// Fills change the colour each time so that every call writes every cell.
static void point_at_position_15()
{
    mouse_x = paint_x;
    mouse_y = paint_v + 16;
    layer_lo = cur_layer = 0;
    layer_hi = 63;
}

static void op_line_tool()
{
    point_at_position_15();
    select_color(static_cast<unsigned>(next_color));
    next_color = next_color % 255 + 1;
    line_tool();
}

static void op_disc_tool()
{
    point_at_position_15();
    select_color(static_cast<unsigned>(next_color));
    next_color = next_color % 255 + 1;
    disc_tool();
}

static void op_scale_round_trip()
{
    set_scale(3);
    set_scale(2);
}

// Runs inside the data folder.
static void op_start_up_loads() { load_everything(); }

// ---- set-up

// Every benchmark starts from the demo volume at layer 0, rotation 0, with the
// first picture drawn at the magnification it measures.
static void reset_editor(int magnification)
{
    set_scale(magnification);
    memcpy(volume, demo_volume, sizeof volume);
    for (int p = 0; p < post_count; p++) {
        int filled = 0;
        for (int l = 0; l < layer_count; l++) filled += cell(p, l) != 0;
        post_fill[p] = static_cast<uint8_t>(filled);
    }
    mark_volume_written();
    rotation = 0;
    start_editor();
}

static long slice_pixels(int slices) { return 128L * slices; }

static long scaled(long logical, int magnification) { return logical * magnification * magnification; }

static void bench_draw_top_view(benchmark::State &state, const char *name)
{
    int m = static_cast<int>(state.range(0));
    reset_editor(m);
    measure(state, name, draw_top_view, {scaled(top_view_entries, m), 0, 0, false});
}

static void bench_draw_band_and_slices(benchmark::State &state, const char *name)
{
    int m = static_cast<int>(state.range(0));
    reset_editor(m);
    measure(state, name, draw_band_and_slices, {scaled(slice_pixels(128), m), 0, 0, false});
}

static void bench_redraw_views(benchmark::State &state, const char *name)
{
    int m = static_cast<int>(state.range(0));
    reset_editor(m);
    measure(state, name, redraw_views, {scaled(top_view_entries + slice_pixels(128), m), 0, 0, false});
}

// Not an operation of the editor: the pixels of redraw_views written as
// blocks by a loop that knows the scale at compile time and skips put_pixel,
// its clipping and the slices' composition. Its ratio is the floor that any
// put_pixel could reach with the views' scattered blocks.
template <int n>
static void write_blocks_directly()
{
    auto *origin = static_cast<uint32_t *>(screen->pixels);
    long stride = screen->pitch / 4;
    auto block = [&](long x, long y, uint32_t v) {
        uint32_t *p = origin + (y * stride + x) * n;
        for (int j = 0; j < n; j++, p += stride)
            for (int i = 0; i < n; i++) p[i] = v;
    };
    const uint16_t *entry = postscreens;
    for (int i = 0; i < 1024; i++) {
        uint32_t v = palette_pixels[cell(i, 0)];
        for (unsigned a = *entry++; a != 0; a = *entry++) block(a % 320, a / 320, v);
    }
    for (int y = 16; y < 144; y++)
        for (int x = 192; x < 320; x++) block(x, y, palette_pixels[band[(y - 16) / 2]]);
}

static void redraw_floor()
{
    switch (scale) {
    case 1: write_blocks_directly<1>(); break;
    case 2: write_blocks_directly<2>(); break;
    default: write_blocks_directly<3>(); break;
    }
}

static void bench_redraw_floor(benchmark::State &state, const char *name)
{
    int m = static_cast<int>(state.range(0));
    reset_editor(m);
    measure(state, name, redraw_floor, {scaled(top_view_entries + slice_pixels(128), m), 0, 0, false});
}

static void bench_draw_top_post(benchmark::State &state, const char *name)
{
    int m = static_cast<int>(state.range(0));
    reset_editor(m);
    // The posts are drawn in turn; the limit writes the mean post's pixels.
    measure(state, name, op_draw_top_post, {scaled(top_view_entries, m) / 1024, 0, 0, false});
}

static void bench_draw_slices(benchmark::State &state, const char *name)
{
    int m = static_cast<int>(state.range(0));
    reset_editor(m);
    measure(state, name, op_draw_nine_slices, {scaled(slice_pixels(9), m), 0, 0, false});
}

// The old swatch (25 pixels) and the four sides of the outline (20).
static void bench_select_color(benchmark::State &state, const char *name)
{
    int m = static_cast<int>(state.range(0));
    reset_editor(m);
    measure(state, name, op_select_color, {scaled(45, m), 0, 0, false});
}

// 32 posts of 64 layers, then both views.
static void bench_line_tool(benchmark::State &state, const char *name)
{
    int m = static_cast<int>(state.range(0));
    reset_editor(m);
    measure(state, name, op_line_tool,
            {scaled(45 + top_view_entries + slice_pixels(128), m), 0, 32 * 64, false});
}

// Every post of 64 layers, then both views.
static void bench_disc_tool(benchmark::State &state, const char *name)
{
    int m = static_cast<int>(state.range(0));
    reset_editor(m);
    measure(state, name, op_disc_tool,
            {scaled(45 + top_view_entries + slice_pixels(128), m), 0, volume_size, false});
}

// Each change copies the old picture out and writes the new one from it.
static void bench_set_scale(benchmark::State &state, const char *name)
{
    reset_editor(2);
    long two = 640L * 400 * 4, three = 960L * 600 * 4;
    measure(state, name, op_scale_round_trip, {0, 2 * (two + three), 0, false});
}

static void bench_start_up_loads(benchmark::State &state, const char *name)
{
    reset_editor(2);
    std::string previous;
    enter_data_dir(previous);
    // Start-up draws the layout between the palette and RADIALS.DAT.
    measure(state, name, op_start_up_loads, {scaled(logical_width * logical_height, 2), 0, 0, true});
    leave_data_dir(previous);
}

// Batches per repetition: a fixed count, so that every run of a benchmark is
// one whole measurement (no trial runs mixed into the table).
static long batches = 40;

static void register_benchmarks()
{
    struct entry {
        const char *name;
        void (*run)(benchmark::State &, const char *);
        bool per_scale;
    };
    const entry entries[] = {
        {"draw_top_view", bench_draw_top_view, true},
        {"draw_band_and_slices", bench_draw_band_and_slices, true},
        {"redraw_views", bench_redraw_views, true},
        {"floor:redraw_blocks_without_put_pixel", bench_redraw_floor, true},
        {"draw_top_post", bench_draw_top_post, true},
        {"draw_slices(s-4,s+4)", bench_draw_slices, true},
        {"select_color", bench_select_color, true},
        {"line_tool@15", bench_line_tool, true},
        {"disc_tool@15", bench_disc_tool, true},
        {"set_scale(2>3>2)", bench_set_scale, false},
        {"start_up_loads", bench_start_up_loads, false},
    };
    for (const entry &e : entries) {
        auto *b = benchmark::RegisterBenchmark(e.name, e.run, e.name);
        b->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(batches);
        if (e.per_scale) b->ArgName("x")->Arg(1)->Arg(2)->Arg(3);
        else b->Arg(0);
    }
}

// ---- start

static void open_bench_window()
{
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER) != 0) die("SDL does not start");
    if (!open_window()) die("no window");
    make_slots_free();
}

static void measure_tables()
{
    top_view_entries = 0;
    for (long i = 0; i < screen_starts[1024]; i++)
        if (postscreens[i] != 0) top_view_entries++;
    paint_x = -1;
    for (int x = 0; x < 160 && paint_x < 0; x++)
        for (int v = 0; v < 160; v++)
            if (radials[x * 160 + v] >= 0 && (radials[x * 160 + v] & 15) == 15) {
                paint_x = x;
                paint_v = v;
                break;
            }
    if (paint_x < 0) die("no screen-post at position 15 in RADIALS.DAT");
}

// Every window pixel that an operation changes is one its limit writes: the
// surface is filled with a value no palette entry has, the operation runs
// once, and the changed pixels are counted. The views write each pixel once,
// so the count must equal the limit's exactly.
static long changed_pixels(void (*op)())
{
    const uint32_t untouched = 0xff123456;
    auto *row = static_cast<uint32_t *>(screen->pixels);
    for (int y = 0; y < screen->h; y++, row += screen->pitch / 4)
        for (int x = 0; x < screen->w; x++) row[x] = untouched;
    op();
    long changed = 0;
    row = static_cast<uint32_t *>(screen->pixels);
    for (int y = 0; y < screen->h; y++, row += screen->pitch / 4)
        for (int x = 0; x < screen->w; x++) changed += row[x] != untouched;
    return changed;
}

static void draw_post_zero() { draw_top_post(0); }

static void check_pixel_counts()
{
    struct expectation {
        const char *name;
        void (*op)();
        long logical_pixels;
    };
    long post_zero = 0;
    for (long i = screen_starts[0]; postscreens[i] != 0; i++) post_zero++;
    const expectation expected[] = {
        {"draw_top_view", draw_top_view, top_view_entries},
        {"draw_band_and_slices", draw_band_and_slices, slice_pixels(128)},
        {"redraw_views", redraw_views, top_view_entries + slice_pixels(128)},
        {"draw_slices(s-4,s+4)", op_draw_nine_slices, slice_pixels(9)},
        {"draw_top_post", draw_post_zero, post_zero},
        {"floor", redraw_floor, top_view_entries + slice_pixels(128)},
    };
    for (int m = 1; m <= 3; m++) {
        reset_editor(m);
        for (const expectation &e : expected) {
            long changed = changed_pixels(e.op), limit = scaled(e.logical_pixels, m);
            if (changed != limit) {
                fprintf(stderr, "mirvo-bench: %s at x%d changes %ld window pixels, its limit writes %ld\n",
                        e.name, m, changed, limit);
                exit(1);
            }
        }
    }
}

static double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One line per benchmark: "ratio NAME MEDIAN MIN MAX REPETITIONS".
static void print_ratio_table()
{
    printf("\n%-32s %8s %8s %8s %5s\n", "operation / limit", "median", "min", "max", "reps");
    for (auto &[name, values] : ratios) {
        auto [lo, hi] = std::minmax_element(values.begin(), values.end());
        printf("ratio %-26s %8.2f %8.2f %8.2f %5zu\n", name.c_str(), median(values), *lo, *hi,
               values.size());
    }
}

int main(int argc, char **argv)
{
    const char *dir = getenv("MIRVO_DATA_DIR");
    data_dir = dir && *dir ? dir : MIRVO_DATA_DIR;
    open_bench_window();
    std::string previous;
    enter_data_dir(previous);
    load_everything();
    leave_data_dir(previous);
    memcpy(demo_volume, volume, sizeof demo_volume);
    measure_tables();
    check_pixel_counts();

    // --batches=N is ours; everything else goes to Google Benchmark.
    int kept = 1;
    for (int i = 1; i < argc; i++) {
        if (strncmp(argv[i], "--batches=", 10) == 0) batches = std::max(1L, atol(argv[i] + 10));
        else argv[kept++] = argv[i];
    }
    argc = kept;
    register_benchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_ratio_table();
    return 0;
}
