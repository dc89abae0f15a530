// mirvo-frame-rate: the editor's own frame against a bare SDL 1.2 loop in the
// same window, under a real X server (scripts/bench starts Xvfb).
//
//   mirvo-frame-rate DATA_DIR rates [--frames N] [--rounds R] [--scale S]
//     Three scenarios: idle; the left button held over a post of the top
//     view (paints that post every frame: checked on the screen before the
//     timing); the left button held in the layer band column (redraws both
//     views a frame). The pointer is placed and the button
//     held with xdotool. Each round runs N frames of the bare loop and N
//     frames of the editor, in alternating order; a round's result is the
//     editor's frame rate over the bare loop's, and the median, the 10th and
//     90th percentiles of R rounds are reported. Heap allocations are counted during the editor's frames.
//     The band scenario is also measured against the bare loop plus a
//     memset of as many window bytes as redraw_views writes.
//     With a held button the editor's frame is also measured in the frugal
//     mode, in the same rounds ("_frugal" over the bare loop and
//     "_frugal_over_default" over the default mode's frame); left alone, a
//     frugal editor waits for input instead of running frames.
//   mirvo-frame-rate DATA_DIR memory bare|editor [--frames N]
//     Runs N frames of one loop only and reports the process's peak resident
//     memory; the editor also reports the bytes of the files it loaded.
//
// The bare loop presents the whole window, drains SDL's events and samples
// the mouse: what every frame has to do whatever is drawn.
//
// Output lines for scripts/bench: "ratio NAME MEDIAN P10 P90 MIN MAX ROUNDS LIMIT_NS"
// (LIMIT_NS: the median time of one frame of the loop the ratio is over),
// "rounds NAME RATIO..." (every round's ratio, in order),
// "allocs NAME PER_FRAME", "rss NAME KIB", "tables NAME KIB".
#include <SDL.h>
#include <SDL_syswm.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/held_post.h"
#include "bench/stats.h"
#include "data/tables.h"
#include "data/volume.h"
#include "editor/editor.h"
#include "editor/editor_state.h"
#include "editor/launch.h"
#include "frame/framebuffer.h"
#include "frame/startup.h"
#include "views/layout.h"

// ---- counting heap allocations: malloc and its kin are replaced by
// forwarders to glibc's own, which count while `counting` is set. operator
// new goes through malloc.

extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void *__libc_realloc(void *, size_t);
extern "C" void *__libc_memalign(size_t, size_t);
extern "C" void __libc_free(void *);

static bool counting;
static long allocations;

extern "C" void *malloc(size_t n)
{
    if (counting) allocations++;
    return __libc_malloc(n);
}

extern "C" void *calloc(size_t n, size_t size)
{
    if (counting) allocations++;
    return __libc_calloc(n, size);
}

extern "C" void *realloc(void *p, size_t n)
{
    if (counting) allocations++;
    return __libc_realloc(p, n);
}

extern "C" void *memalign(size_t alignment, size_t n)
{
    if (counting) allocations++;
    return __libc_memalign(alignment, n);
}

extern "C" void *aligned_alloc(size_t alignment, size_t n) { return memalign(alignment, n); }

extern "C" int posix_memalign(void **out, size_t alignment, size_t n)
{
    void *p = memalign(alignment, n);
    if (!p) return 12;  // ENOMEM
    *out = p;
    return 0;
}

extern "C" void free(void *p) { __libc_free(p); }

// ---- the two loops

static void die(const std::string &what)
{
    fprintf(stderr, "mirvo-frame-rate: %s\n", what.c_str());
    exit(1);
}

static void bare_frame()
{
    SDL_UpdateRect(screen, 0, 0, 0, 0);
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
    }
    int x, y;
    Uint8 pressed = SDL_GetMouseState(&x, &y);
    asm volatile("" : : "r"(pressed), "r"(x), "r"(y));
}

// The band scenario's limit: the bare loop plus glibc's memset of as many
// window bytes as redraw_views writes, from the top of the surface (called
// through a volatile pointer, so that the compiler keeps the call).
static long redraw_pixels;
static void *(*volatile real_memset)(void *, int, size_t) = memset;

static void bare_write_frame()
{
    bare_frame();
    static int value;
    value++;
    long size = static_cast<long>(screen->pitch) * screen->h;
    for (long left = redraw_pixels * 4; left > 0; left -= size)
        real_memset(screen->pixels, value & 255, static_cast<size_t>(std::min(left, size)));
}

static void count_redraw_pixels()
{
    long entries = 0;
    for (long i = 0; i < screen_starts[1024]; i++) entries += postscreens[i] != 0;
    redraw_pixels = (entries + 128 * 128) * scale * scale;
}

// Frames per second of n frames of `frame`.
static double frame_rate(void (*frame)(), int n)
{
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < n; i++) frame();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return seconds > 0 ? n / seconds : 0;
}

// ---- start, as the program starts, but the editor runs frame by frame here

static long file_bytes(const char *name)
{
    struct stat st;
    return stat(name, &st) == 0 ? static_cast<long>(st.st_size) : 0;
}

static long load_data(const std::string &dir)
{
    if (chdir(dir.c_str()) != 0) die("no data folder " + dir);
    load_files(input_file_name);
    long bytes = 0;
    for (const char *name :
         {input_file_name, postlists_file_name, startlist_file_name, palette_file_name, radials_file_name})
        bytes += file_bytes(name);
    return bytes;
}

// ---- the pointer, driven through xdotool

static unsigned long window_id()
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWMInfo(&info) <= 0) die("SDL gives no window id");
    return info.info.x11.window;
}

static void xdotool(const std::string &arguments)
{
    std::string command = "xdotool " + arguments;
    if (system(command.c_str()) != 0) die("failed: " + command);
}

// Runs bare frames until SDL reports the wanted button mask, at most 20 s.
static void wait_for_buttons(Uint8 wanted)
{
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        bare_frame();
        if (SDL_GetMouseState(nullptr, nullptr) == wanted) return;
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(20))
            die("the button state did not arrive from the X server");
    }
}

// Puts the pointer over logical pixel (x, y); with `hold`, presses the left
// button there and keeps it down.
static void place_pointer(int x, int y, bool hold)
{
    char arguments[128];
    snprintf(arguments, sizeof arguments, "mousemove --window %lu %d %d", window_id(), x * scale + scale / 2,
             y * scale + scale / 2);
    xdotool(arguments);
    if (hold) xdotool("mousedown 1");
    wait_for_buttons(hold ? SDL_BUTTON(1) : 0);
}

static void release_pointer()
{
    xdotool("mouseup 1");
    wait_for_buttons(0);
}

// ---- results

static double median(const std::vector<double> &values) { return quantile(values, 0.5); }

struct scenario {
    const char *name;
    int x, y;          // logical pointer position
    bool hold;         // left button held there
    bool plain_write;  // also measured against the bare loop plus a memset of its bytes
    bool paints;       // the held button paints the pixel under the pointer in cur_color
};

static bool shows_cur_color(int x, int y) { return window_pixel(x * scale, y * scale) == palette_pixels[cur_color]; }

// The editor's frame in the frugal mode: the frames of a held button, where
// that mode waits for nothing.
static void frugal_editor_frame()
{
    frugal_mode = true;
    editor_frame();
    frugal_mode = false;
}

// `limit_rates`: the frame rates of what the ratio is over, one per round;
// the median time of one of its frames goes at the end of the line.
static void print_ratios(const std::string &name, const std::vector<double> &values,
                         const std::vector<double> &limit_rates, bool each_round)
{
    auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    double limit = median(limit_rates);
    printf("ratio %s_x%d %.3f %.3f %.3f %.3f %.3f %zu %.0f\n", name.c_str(), scale, median(values),
           quantile(values, 0.1), quantile(values, 0.9), *lo, *hi, values.size(), limit > 0 ? 1e9 / limit : 0);
    if (!each_round) return;
    printf("rounds %s_x%d", name.c_str(), scale);
    for (double r : values) printf(" %.3f", r);
    printf("\n");
}

static void run_scenario(const scenario &s, int frames, int rounds)
{
    std::string name = std::string("frame_") + s.name;
    if (s.paints && shows_cur_color(s.x, s.y)) die(name + ": the post already shows the colour it is to be painted in");
    place_pointer(s.x, s.y, s.hold);
    // Warm-up: the first held frame is a fresh press, and deferred redraws of
    // an earlier scenario run now.
    frame_rate(bare_frame, frames / 4 + 1);
    frame_rate(editor_frame, frames / 4 + 1);
    if (s.paints && !shows_cur_color(s.x, s.y))
        die(name + ": the held button did not paint the post under the pointer");

    // The loops of a round, in an order that turns from round to round: the
    // bare loop, the editor, and with a held button the frugal editor.
    void (*const loops[])() = {bare_frame, editor_frame, frugal_editor_frame};
    int loop_count = s.hold ? 3 : 2;
    std::vector<double> ratios, frugal_ratios, frugal_over_default, bare_rates, editor_rates, write_rates, write_ratios,
        write_costs;
    long editor_frames = 0, bare_frames = 0, editor_allocations = 0, bare_allocations = 0;
    for (int r = 0; r < rounds; r++) {
        double rate[3] = {};
        for (int k = 0; k < loop_count; k++) {
            int which = (r + k) % loop_count;
            allocations = 0;
            counting = true;
            rate[which] = frame_rate(loops[which], frames);
            counting = false;
            if (which == 0) {
                bare_allocations += allocations;
                bare_frames += frames;
            } else if (which == 1) {
                editor_allocations += allocations;
                editor_frames += frames;
            }
        }
        double bare = rate[0], editor = rate[1];
        ratios.push_back(bare > 0 ? editor / bare : 0);
        if (s.hold) {
            frugal_ratios.push_back(bare > 0 ? rate[2] / bare : 0);
            frugal_over_default.push_back(editor > 0 ? rate[2] / editor : 0);
        }
        bare_rates.push_back(bare);
        editor_rates.push_back(editor);
        if (s.plain_write) {
            double written = frame_rate(bare_write_frame, frames);
            write_rates.push_back(written);
            write_ratios.push_back(written > 0 ? editor / written : 0);
            write_costs.push_back(bare > 0 ? written / bare : 0);
        }
    }
    if (s.hold) release_pointer();

    print_ratios(name, ratios, bare_rates, true);
    if (s.hold) {
        print_ratios(name + "_frugal", frugal_ratios, bare_rates, true);
        print_ratios(name + "_frugal_over_default", frugal_over_default, editor_rates, false);
    }
    if (s.plain_write) {
        print_ratios(name + "_over_plain_write", write_ratios, write_rates, false);
        print_ratios("frame_plain_write", write_costs, bare_rates, false);
    }
    printf("allocs %s_x%d %.3f\n", name.c_str(), scale, static_cast<double>(editor_allocations) / editor_frames);
    printf("allocs bare_loop_%s_x%d %.3f\n", s.name, scale, static_cast<double>(bare_allocations) / bare_frames);
    // For the record of the machine only; the result is the ratio.
    fprintf(stderr, "bare loop at x%d: %.0f frames per second (median)\n", scale, median(bare_rates));
    fflush(stdout);
}

static void run_rates(int frames, int rounds)
{
    // The top strip, a post of the top view, the layer band column at layer 20.
    int post_x, post_y;
    if (!held_post_pixel([](int x, int v) { return radials[x * top_view_size + v]; }, &post_x, &post_y))
        die("no post right of the top view's centre");
    const scenario scenarios[] = {
        {"idle", 240, 8, false, false, false},
        {"top_view_held", post_x, post_y, true, false, true},
        {"band_column_held", 176, 16 + 2 * 20, true, true, false},
    };
    // A button left down by an earlier run would hide the press to come.
    xdotool("mouseup 1");
    for (const scenario &s : scenarios) run_scenario(s, frames, rounds);
}

static long peak_resident_kib()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

static int option(int argc, char **argv, const char *name, int fallback)
{
    for (int i = 1; i + 1 < argc; i++)
        if (strcmp(argv[i], name) == 0) return atoi(argv[i + 1]);
    return fallback;
}

int main(int argc, char **argv)
{
    if (argc < 3)
        die("usage: mirvo-frame-rate DATA_DIR rates|memory [bare|editor] [--frames N] [--rounds R] [--scale S]");
    std::string dir = argv[1], mode = argv[2];
    int frames = option(argc, argv, "--frames", 300);
    int rounds = option(argc, argv, "--rounds", 9);
    int magnification = option(argc, argv, "--scale", 2);
    if (frames < 1 || rounds < 1 || magnification < 1 || magnification > 3) die("bad option value");

    if (!start_frame()) die(std::string("SDL or the window does not start: ") + SDL_GetError());
    if (mode == "rates") {
        load_data(dir);
        set_scale(magnification);
        start_editor();
        count_redraw_pixels();
        run_rates(frames, rounds);
    } else if (mode == "memory" && argc > 3 && strcmp(argv[3], "bare") == 0) {
        frame_rate(bare_frame, frames);
        printf("rss bare_loop %ld\n", peak_resident_kib());
    } else if (mode == "memory" && argc > 3 && strcmp(argv[3], "editor") == 0) {
        long tables = load_data(dir);
        start_editor();
        counting = true;
        frame_rate(editor_frame, frames);
        counting = false;
        printf("rss editor %ld\n", peak_resident_kib());
        printf("tables editor %ld\n", (tables + 1023) / 1024);
        printf("allocs editor_idle %.3f\n", static_cast<double>(allocations) / frames);
    } else {
        die("unknown mode " + mode);
    }
    // SDL_Quit runs from atexit, as in the program.
    return 0;
}
