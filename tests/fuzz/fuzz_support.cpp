// The shared paths of the fuzz targets: a data file loaded as start-up loads
// it and drawn once, or an editing script played on the demo data.
#include "tests/fuzz/fuzz_support.h"

#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <system_error>
#include <utility>
#include <vector>

#include "data/tables.h"
#include "data/volume.h"
#include "editor/editor.h"
#include "editor/editor_state.h"
#include "editor/history.h"
#include "frame/files.h"
#include "frame/framebuffer.h"
#include "frame/input.h"
#include "frame/scan_codes.h"
#include "tests/start_state.h"
#include "views/layout.h"
#include "views/side_view.h"
#include "views/top_view.h"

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
// Escape (it ends the program): L, C, Z, Y, the four arrows, 1, 2, and one
// it ignores.
static const int frame_keys[] = {scan_l,     scan_c,    scan_z, scan_y, scan_up,   scan_left,
                                 scan_right, scan_down, scan_1, scan_2, scan_space};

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
        std::filesystem::copy_file(dir + "/" + name, name, std::filesystem::copy_options::overwrite_existing, error);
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
    int here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (here < 0 || !mkdtemp(pattern.data()) || chdir(pattern.c_str()) != 0) {
        fprintf(stderr, "fuzz: cannot make a scratch folder %s\n", pattern.c_str());
        return false;
    }
    scratch_dir = pattern;
    atexit(remove_scratch_dir);
    bool copied = copy_valid_data(data_dir);
    if (fchdir(here) != 0) return false;
    close(here);
    return copied;
}

// Runs inside the scratch folder when there is one and gives the working
// directory back afterwards.
struct InScratchDir {
    int back = -1;
    InScratchDir()
    {
        if (scratch_dir.empty()) return;
        back = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (back < 0 || chdir(scratch_dir.c_str()) != 0) {
            fprintf(stderr, "fuzz: cannot enter %s\n", scratch_dir.c_str());
            abort();
        }
    }
    ~InScratchDir()
    {
        if (back < 0) return;
        if (fchdir(back) != 0) abort();
        close(back);
    }
};

// Which of the files (by FuzzedFile) the program holds as read from the valid
// files: those are not read again, so that a run reads what it fuzzes.
static bool valid_loaded[4];
// The window as start_editor leaves it on the valid files, taken once and
// put back for every script; empty when a table or the palette was read
// again since.
static std::vector<uint8_t> start_picture;
// The valid volume and its fill counts as loaded, which every script starts
// from; empty when the volume was read again since.
static std::vector<uint8_t> start_volume, start_fill;

void release_fuzzed_tables()
{
    if (postlists == lists_read) postlists = nullptr;
    if (postscreens == screens_read) postscreens = nullptr;
    free(lists_read);
    free(screens_read);
    lists_read = nullptr;
    screens_read = nullptr;
    for (bool &loaded : valid_loaded) loaded = false;
    start_picture.clear();
    start_volume.clear();
}

// Start-up's loads in start-up's order, each of a file that is `fuzzed` (or
// -1 for none) or not held yet. A geometry file is read into tables at zero,
// as at start-up, so that what a short file leaves unread is the same in
// every run; the layout is drawn again whenever what it shows may have
// changed. False when a geometry reader refuses.
static bool load_files(int fuzzed)
{
    auto needs = [&](FuzzedFile file) {
        bool read = file == fuzzed || !valid_loaded[file];
        if (read) valid_loaded[file] = false;
        return read;
    };
    bool volume_read = needs(fuzzed_hol), postlists_read = needs(fuzzed_postlists);
    bool palette_read = needs(fuzzed_palette), radials_read = needs(fuzzed_radials);
    if (postlists_read || palette_read || radials_read) start_picture.clear();
    if (volume_read) {
        load_volume(input_file_name);
        start_volume.clear();
    }
    valid_loaded[fuzzed_hol] = fuzzed != fuzzed_hol;
    if (postlists_read) {
        if (postlists == lists_read) postlists = nullptr;
        free(lists_read);
        memset(startlist, 0, sizeof startlist);
        last_fault = read_postlists();
        lists_read = postlists;
        if (!last_fault.empty()) return false;
    }
    valid_loaded[fuzzed_postlists] = fuzzed != fuzzed_postlists;
    if (palette_read) load_palette();
    valid_loaded[fuzzed_palette] = fuzzed != fuzzed_palette;
    if (palette_read || radials_read) draw_layout();
    if (radials_read) {
        if (postscreens == screens_read) postscreens = nullptr;
        free(screens_read);
        memset(radials, 0, sizeof radials);
        memset(screen_starts, 0, sizeof screen_starts);
        last_fault = read_radials();
        screens_read = postscreens;
        if (!last_fault.empty()) return false;
    }
    valid_loaded[fuzzed_radials] = fuzzed != fuzzed_radials;
    return true;
}

bool load_valid_data()
{
    InScratchDir inside;
    return load_files(-1);
}

// Every write must have kept each post's fill count equal to its non-empty cells.
static void check_fill_counts()
{
    for (int p = 0; p < post_count; p++) {
        int filled = 0;
        for (int l = 0; l < layer_count; l++) filled += cell(p, l) != 0;
        if (filled != post_fill[p]) {
            fprintf(stderr, "fuzz: post %d has %d non-empty cells but a fill count of %d\n", p, filled, post_fill[p]);
            abort();
        }
    }
}

// After a script: each post the script changed must have the fill count of
// its cells, each other one its count from the load. The changed posts then
// get their cells back through the editor's own writes.
static void check_and_restore_volume()
{
    for (int p = 0; p < post_count; p++) {
        const uint8_t *start = &start_volume[static_cast<size_t>(p) * layer_count];
        if (memcmp(&volume[p * layer_count], start, layer_count) == 0) {
            if (post_fill[p] == start_fill[p]) continue;
            fprintf(stderr, "fuzz: post %d keeps its cells but its fill count went from %d to %d\n", p, start_fill[p],
                    post_fill[p]);
            abort();
        }
        int filled = 0;
        for (int l = 0; l < layer_count; l++) filled += cell(p, l) != 0;
        if (filled != post_fill[p]) {
            fprintf(stderr, "fuzz: post %d has %d non-empty cells but a fill count of %d\n", p, filled, post_fill[p]);
            abort();
        }
        for (int l = 0; l < layer_count; l++) set_cell(p, l, start[l]);
    }
}

// FNV-1a over the whole input: the layer and rotation of the loader targets' draw.
static uint64_t input_seed(const uint8_t *data, size_t size)
{
    uint64_t h = 14695981039346656037ull;
    for (size_t i = 0; i < size; i++) h = (h ^ data[i]) * 1099511628211ull;
    return h;
}

bool run_fuzzed_input(FuzzedFile which, const uint8_t *data, size_t size)
{
    InScratchDir inside;
    if (!write_input(which, data, size)) {
        fprintf(stderr, "fuzz: cannot write the input file\n");
        abort();
    }
    clear_editor_state();
    if (!load_files(which)) return false;
    lock_screen();
    // One full draw of both views, at a layer and rotation the input chooses.
    uint64_t seed = input_seed(data, size);
    select_color(255);
    cur_layer = layer_lo = layer_hi = static_cast<uint32_t>(seed % 64);
    rotation = static_cast<int32_t>(16 * ((seed >> 8) % 64));
    redraw_views();
    if (which == fuzzed_hol) check_fill_counts();
    return true;
}

// The window pixels of a rectangle of logical pixels, row after row.
static std::vector<uint32_t> region_pixels(int x0, int y0, int width, int height)
{
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height * scale * scale);
    uint32_t *out = pixels.data();
    for (int y = y0 * scale; y < (y0 + height) * scale; y++, out += width * scale)
        memcpy(out,
               static_cast<const uint8_t *>(screen->pixels) + static_cast<size_t>(y) * screen->pitch + 4 * x0 * scale,
               4 * static_cast<size_t>(width) * scale);
    return pixels;
}

// The view as the frames left it must be what `redraw` paints there.
static void expect_as_redrawn(const char *view, int x0, int y0, int width, int height,
                              const std::function<void()> &redraw)
{
    std::vector<uint32_t> left = region_pixels(x0, y0, width, height);
    redraw();
    std::vector<uint32_t> drawn = region_pixels(x0, y0, width, height);
    if (left == drawn) return;
    for (size_t i = 0; i < left.size(); i++)
        if (left[i] != drawn[i]) {
            size_t columns = static_cast<size_t>(width) * scale;
            fprintf(stderr, "fuzz: the %s at logical pixel (%zu, %zu) shows %06x, but a full redraw paints %06x\n",
                    view, x0 + i % columns / scale, y0 + i / columns / scale, left[i], drawn[i]);
            abort();
        }
}

// Whether a frame with this sample reaches the side view's painting: no key,
// a button held and the pointer over the slices (the regions that the editor
// tests before the side view do not hold there). That painting redraws only
// the slices near the pointer, so the side view may then differ elsewhere.
static bool paints_in_side_view(int x, int y, int held, bool key)
{
    return !key && held != 0 && x >= 192 && y >= 16 && y - 16 <= 127;
}

static void show_start_picture()
{
    size_t bytes = static_cast<size_t>(screen->pitch) * static_cast<size_t>(screen->h);
    if (start_picture.size() != bytes) {
        start_editor();
        const uint8_t *pixels = static_cast<const uint8_t *>(screen->pixels);
        start_picture.assign(pixels, pixels + bytes);
        return;
    }
    memcpy(screen->pixels, start_picture.data(), bytes);
    select_color(255);  // the editor state that start_editor sets
}

void run_edit_script(const uint8_t *data, size_t size)
{
    InScratchDir inside;
    clear_editor_state();
    if (!load_files(-1)) {
        fprintf(stderr, "fuzz: the valid data files were refused: %s\n", last_fault.c_str());
        abort();
    }
    if (start_volume.empty()) {
        start_volume.assign(volume, volume + volume_size);
        start_fill.assign(post_fill, post_fill + post_count);
    }
    lock_screen();
    show_start_picture();
    bool side_painted = false;
    int redraws = 0;
    size_t steps = size / edit_script_step_bytes;
    if (steps > edit_script_steps) steps = edit_script_steps;
    for (size_t i = 0; i < steps; i++) {
        const uint8_t *step = data + i * edit_script_step_bytes;
        uint8_t a = step[1], b = step[2], c = step[3];
        int action = step[0] % 10;
        switch (action) {
        case 0: select_color(a); break;
        case 1:  // paint a post (left button) or pick its colour: one stroke
            mouse_x = a % 160;
            mouse_y = b % 160;
            buttons = c & 7;
            top_view_click();
            end_step();
            break;
        case 2:
            mouse_x = 192 + a % 128;
            mouse_y = b % 128;
            buttons = c & 7;
            side_view_click();
            end_step();
            side_painted = true;
            break;
        case 3: {  // a layer range, both views to be redrawn as after a batch of keys
            uint8_t l[3] = {static_cast<uint8_t>(a % 64), static_cast<uint8_t>(b % 64), static_cast<uint8_t>(c % 64)};
            std::sort(l, l + 3);
            layer_lo = l[0];
            cur_layer = l[1];
            layer_hi = l[2];
            top_stale = side_stale = 1;
            break;
        }
        case 4:
            rotation = 16 * (a % 64);
            top_stale = side_stale = 1;
            break;
        case 8:  // undo and redo, the views marked as after a batch of keys
        case 9:
            if (action == 8 ? undo_step() : redo_step()) top_stale = side_stale = 1;
            break;
        default:  // the fill keys' tools and whole frames redraw everything: a few a script
            if (++redraws > edit_script_redraws) break;
            if (action == 7) {
                sampled_x = (a | (c & 1) << 8) % 320;
                sampled_y = b % 200;
                sampled_buttons = (c >> 1) & 7;
                bool key = c >= 128;
                if (key) key_queue.push_back(frame_keys[(c >> 4) % (sizeof frame_keys / sizeof frame_keys[0])]);
                side_painted = side_painted || paints_in_side_view(sampled_x, sampled_y, sampled_buttons, key);
                editor_step();
                key_queue.clear();
            } else {
                mouse_x = a;
                mouse_y = b % 200;  // the fill keys find the logical row here
                if (action == 5) line_tool();
                else disc_tool();
            }
        }
    }
    // A frame with nothing held honours the deferred redraws.
    sampled_buttons = 0;
    editor_step();
    expect_as_redrawn("top view", 0, 16, 160, 160, draw_top_view);
    // A quarter of the side view is composed afresh from every post, where
    // the script says.
    int first = size > 0 ? data[size - 1] % 97 : 0;
    if (!side_painted)
        expect_as_redrawn("side view", 192 + first, 16, 32, 128, [first] {
            mark_volume_written();
            draw_slices(first, first + 31);
        });
    check_and_restore_volume();
}
