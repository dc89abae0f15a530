// The shared path of the data-file fuzz targets: write, load as start-up
// does, then draw and edit through every tool.
#include "tests/fuzz/fuzz_support.h"

#include <SDL.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "data/tables.h"
#include "data/volume.h"
#include "editor/editor.h"
#include "editor/editor_state.h"
#include "frame/files.h"
#include "frame/framebuffer.h"
#include "frame/input.h"
#include "frame/scan_codes.h"
#include "tests/start_state.h"
#include "views/layout.h"
#include "views/side_view.h"

#ifndef MIRVO_FUZZ_DATA_DIR
#define MIRVO_FUZZ_DATA_DIR ""
#endif

std::string last_fault;

static std::string scratch_dir;
static int16_t *lists_read;     // the postlists block that read_postlists gave here
static uint16_t *screens_read;  // the postscreens block that read_radials gave here

static const char *const valid_files[] = {radials_file_name, postlists_file_name, startlist_file_name,
                                          palette_file_name, input_file_name};

// Scan codes the editor acts on, but for S (it would write OUTPUT.HOL) and
// Escape (it ends the program): L, C, the four arrows, 1, 2, and one it ignores.
static const int frame_keys[] = {scan_l, scan_c,  scan_up, scan_left,    scan_right,
                                 scan_down, scan_1, scan_2,  scan_space};

// Every combination of the three buttons, as the side view's button table has them.
static const int button_cases[] = {1, 4, 5, 2, 6, 3, 7};

void split_postlists_input(const uint8_t *data, size_t size, std::string *startlst, std::string *postlst)
{
    startlst->clear();
    postlst->clear();
    if (size < 2) return;
    size_t k = data[0] | (static_cast<size_t>(data[1]) << 8);
    if (k > size - 2) k = size - 2;
    startlst->assign(reinterpret_cast<const char *>(data + 2), k);
    postlst->assign(reinterpret_cast<const char *>(data + 2 + k), size - 2 - k);
}

static bool write_whole(const char *path, const void *bytes, size_t size)
{
    FILE *file = fopen(path, "wb");
    if (!file) return false;
    bool written = fwrite(bytes, 1, size, file) == size;
    return fclose(file) == 0 && written;
}

static bool write_input(FuzzedFile which, const uint8_t *data, size_t size)
{
    switch (which) {
    case fuzzed_hol: return write_whole(input_file_name, data, size);
    case fuzzed_radials: return write_whole(radials_file_name, data, size);
    case fuzzed_palette: return write_whole(palette_file_name, data, size);
    case fuzzed_postlists: {
        std::string startlst, postlst;
        split_postlists_input(data, size, &startlst, &postlst);
        return write_whole(startlist_file_name, startlst.data(), startlst.size()) &&
               write_whole(postlists_file_name, postlst.data(), postlst.size());
    }
    }
    return false;
}

bool copy_valid_data(const std::string &dir)
{
    for (const char *name : valid_files) {
        std::error_code error;
        std::filesystem::copy_file(dir + "/" + name, name, std::filesystem::copy_options::overwrite_existing,
                                   error);
        if (error) {
            fprintf(stderr, "fuzz: cannot copy %s/%s: %s\n", dir.c_str(), name, error.message().c_str());
            return false;
        }
    }
    return true;
}

static void remove_scratch_dir()
{
    if (scratch_dir.empty()) return;
    std::error_code error;
    std::filesystem::current_path(std::filesystem::temp_directory_path(error), error);
    std::filesystem::remove_all(scratch_dir, error);
}

bool start_fuzz_target()
{
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER) != 0 || !open_window()) {
        fprintf(stderr, "fuzz: SDL or the window did not start\n");
        return false;
    }
    set_scale(1);  // the fewest window pixels per logical pixel
    fill_key_map();
    make_slots_free();

    const char *from = getenv("MIRVO_FUZZ_DATA");
    std::string data_dir = from && *from ? from : MIRVO_FUZZ_DATA_DIR;
    if (data_dir.empty()) {
        fprintf(stderr, "fuzz: no data folder: set MIRVO_FUZZ_DATA to a folder written by mirvo-data --demo\n");
        return false;
    }
    data_dir = std::filesystem::absolute(data_dir).string();
    std::error_code error;
    std::string pattern = (std::filesystem::temp_directory_path(error) / "mirvo-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data()) || chdir(pattern.c_str()) != 0) {
        fprintf(stderr, "fuzz: cannot make a scratch folder %s\n", pattern.c_str());
        return false;
    }
    scratch_dir = pattern;
    atexit(remove_scratch_dir);
    return copy_valid_data(data_dir);
}

void release_fuzzed_tables()
{
    if (postlists == lists_read) postlists = nullptr;
    if (postscreens == screens_read) postscreens = nullptr;
    free(lists_read);
    free(screens_read);
    lists_read = nullptr;
    screens_read = nullptr;
}

// What the program holds when it starts: static tables and editor state at
// zero, so that what a short file leaves unread is the same in every run.
static void clear_start_state()
{
    memset(radials, 0, sizeof radials);
    memset(screen_starts, 0, sizeof screen_starts);
    memset(startlist, 0, sizeof startlist);
    clear_editor_state();
}

// Start-up's loads in start-up's order; false when a geometry reader refuses.
static bool load_like_start_up()
{
    release_fuzzed_tables();
    clear_start_state();
    load_volume(input_file_name);
    last_fault = read_postlists();
    lists_read = postlists;
    if (!last_fault.empty()) return false;
    load_palette();
    draw_layout();
    last_fault = read_radials();
    screens_read = postscreens;
    return last_fault.empty();
}

// FNV-1a over the whole input: the seed of the pointer positions.
static uint64_t input_seed(const uint8_t *data, size_t size)
{
    uint64_t h = 14695981039346656037ull;
    for (size_t i = 0; i < size; i++) h = (h ^ data[i]) * 1099511628211ull;
    return h;
}

static uint64_t next_random(uint64_t *state)
{
    uint64_t z = (*state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

static int below(uint64_t *state, int n) { return static_cast<int>(next_random(state) % static_cast<uint64_t>(n)); }

// A layer range with the current layer inside it.
static void choose_layers(uint64_t *state)
{
    uint32_t a = below(state, 64), b = below(state, 64), c = below(state, 64);
    if (a > b) std::swap(a, b);
    if (b > c) std::swap(b, c);
    if (a > b) std::swap(a, b);
    layer_lo = a;
    cur_layer = b;
    layer_hi = c;
}

// A top-view pixel that some screen-post's list paints, or any top-view
// pixel when the picked entry names none: x 0..159, view row 0..159.
static void pick_top_pixel(uint64_t *state, int *x, int *v)
{
    unsigned a = postscreens[below(state, screen_starts[1024])];
    *x = static_cast<int>(a % 320);
    *v = static_cast<int>(a / 320) - 16;
    if (a == 0 || *x > 159 || *v < 0 || *v > 159) {
        *x = below(state, 160);
        *v = below(state, 160);
    }
}

static void click_top_view(int x, int v, int color)
{
    select_color(static_cast<unsigned>(color));
    mouse_x = x;
    mouse_y = v;
    for (int b : {1, 5, 4, 2}) {
        buttons = b;
        top_view_click();
    }
}

static void click_side_view(int s, int v, int color)
{
    for (int b : button_cases)
        for (int c : {0, color}) {
            select_color(static_cast<unsigned>(c));
            mouse_x = 192 + s;
            mouse_y = v;
            buttons = b;
            side_view_click();
        }
}

// A few frames of the editor loop with sampled pointers, buttons and keys,
// then one without either, which honours the deferred redraws.
static void run_frames(uint64_t *state)
{
    for (int f = 0; f < 3; f++) {
        sampled_x = below(state, 320);
        sampled_y = below(state, 200);
        sampled_buttons = below(state, 8);
        if (below(state, 2) == 0)
            key_queue.push_back(frame_keys[below(state, sizeof frame_keys / sizeof frame_keys[0])]);
        editor_step();
    }
    key_queue.clear();
    sampled_buttons = 0;
    editor_step();
}

// The full redraws cost the most, so each one also shows a new rotation or
// layer range: the start, the first range, the diameter fill, the disc fill,
// a fill with the pointer off the top view, and what the frames redraw.
static void edit_what_was_loaded(uint64_t seed)
{
    uint64_t state = seed;
    rotation = 16 * below(&state, 64);
    start_editor();
    choose_layers(&state);
    redraw_views();

    int x, v;
    int color = 1 + below(&state, 255);
    pick_top_pixel(&state, &x, &v);
    click_top_view(x, v, color);
    click_top_view(below(&state, 160), below(&state, 160), 0);
    for (int k = 0; k < 2; k++) click_side_view(below(&state, 128), below(&state, 128), color);

    for (int k = 0; k < 2; k++) {
        rotation = (rotation + 16 * (1 + below(&state, 63))) & 1023;
        choose_layers(&state);
        pick_top_pixel(&state, &x, &v);
        select_color(static_cast<unsigned>(k == 0 ? color : below(&state, 2) * color));
        mouse_x = x;
        mouse_y = v + 16;  // the fill keys find the logical row in mouse_y
        if (k == 0) line_tool();
        else disc_tool();
    }
    mouse_x = 192 + below(&state, 128);
    mouse_y = 16 + below(&state, 128);
    if (below(&state, 2) == 0) line_tool();
    else disc_tool();
    run_frames(&state);
}

// Every write must have kept each post's fill count equal to its non-empty cells.
static void check_fill_counts()
{
    for (int p = 0; p < post_count; p++) {
        int filled = 0;
        for (int l = 0; l < layer_count; l++) filled += cell(p, l) != 0;
        if (filled != post_fill[p]) {
            fprintf(stderr, "fuzz: post %d has %d non-empty cells but a fill count of %d\n", p, filled,
                    post_fill[p]);
            abort();
        }
    }
}

bool run_fuzzed_input(FuzzedFile which, const uint8_t *data, size_t size)
{
    if (!write_input(which, data, size)) {
        fprintf(stderr, "fuzz: cannot write the input file\n");
        abort();
    }
    if (!load_like_start_up()) return false;
    lock_screen();
    edit_what_was_loaded(input_seed(data, size));
    check_fill_counts();
    return true;
}
