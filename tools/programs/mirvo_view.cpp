// mirvo-view: a live window of the volume in 3D as the display shows it,
// following its file (or a sequence of files) as it is replaced.
#include <SDL.h>
#include <getopt.h>
#include <poll.h>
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
#include "frame/ending.h"
#include "frame/files.h"
#include "tools/common/tool_args.h"
#include "tools/formats/colors.h"
#include "tools/formats/layer_map.h"
#include "tools/view/view_draw.h"
#include "tools/view/view_files.h"

// Runs a single loop: SDL events change the view, folder events reread frames, a clock steps a
// playing sequence, and a redraw follows when one of these has set the dirty flag. Frame bytes
// stay in memory once read, so a file that turns bad or disappears leaves its last good volume on
// show. The shown frame is copied into the global volume, because draw_view is handed only the
// view and the pixel target. The folder watch starts before the first read, and at least one good
// frame must be loaded before the window opens.
static const char usage[] =
    "usage: mirvo-view FILE.hol [--data DIR] [--fps N] [--azimuth DEG] [--elevation DEG]\n"
    "       mirvo-view NAME-0000.hol | NAME-%04d.hol | NAME-####.hol [options]\n"
    "Shows the volume in 3D and follows the file: a new version shows at once.\n"
    "A sequence NAME-0000.hol, NAME-0001.hol, ... plays at --fps (default 12).\n"
    "  drag: turn   wheel, +, -: zoom   R: reset the view   F: fit the content\n"
    "  Space: pause   Left, Right: a frame back, on   Escape, Q: quit\n"
    "DIR holds RADIALS.DAT, POSTLST.DAT, STARTLST.DAT and palette.dat (default: the current folder).\n";

static constexpr int window_width = 640, window_height = 480;
static constexpr double degrees_per_pixel = 0.5;  // of a drag
static constexpr double zoom_step = 1.25;
static constexpr int idle_wait_ms = 15;  // the longest wait for input or a file

struct ViewArgs {
    std::string file, data_dir = ".";
    double fps = 12;
    ViewAngles start;
};

// The program's state: the frames as last read well, what was wrong since,
// and the view.
struct Viewer {
    ViewSource source;
    // Indexed by frame number, without gaps. It grows only at the end and always together with
    // frame_faults, so one index serves both.
    std::vector<std::vector<uint8_t>> frames;
    std::vector<std::string> frame_faults;  // "" while the frame's file is good
    std::string pending_fault;              // a new frame that could not be read
    // An index into frames. It is valid once the first frame is read, because frames never
    // shrinks.
    int shown = 0;
    bool paused = false, dirty = true, dragging = false;
    int drag_x = 0, drag_y = 0;
    // start is what R restores; drag_from is the view as it was when the left button went down.
    ViewAngles start, view, drag_from;
    std::chrono::steady_clock::time_point next_frame;
    // Belongs to SDL, which frees it in SDL_Quit; do not free it here.
    SDL_Surface *screen = nullptr;
    std::string caption;
};

[[noreturn]] static void fail_usage(const std::string &why) { tool_fail_usage(why); }

// Leaves through exit, so the SDL_Quit registered in open_view_window still runs when the fault
// comes after SDL has started.
[[noreturn]] static void fail(const std::string &why)
{
    fprintf(stderr, "mirvo-view: %s\n", why.c_str());
    exit(1);
}

static ViewArgs parse_args(int argc, char **argv)
{
    static const option options[] = {
        {"data", required_argument, nullptr, 'd'},    {"fps", required_argument, nullptr, 'f'},
        {"azimuth", required_argument, nullptr, 'a'}, {"elevation", required_argument, nullptr, 'e'},
        {"help", no_argument, nullptr, 'h'},          {nullptr, 0, nullptr, 0},
    };
    ViewArgs a;
    opterr = 0;
    // The leading ':' makes getopt_long return ':' for a missing value instead of '?', and opterr
    // = 0 keeps it from printing its own message, so both faults are worded here.
    for (int c; (c = getopt_long(argc, argv, ":h", options, nullptr)) != -1;) {
        bool ok = true;
        switch (c) {
        case 'h': fputs(usage, stdout); exit(0);
        case 'd': a.data_dir = optarg; break;
        // Zero must be refused because run divides by the rate. At the limit of 120 a frame lasts
        // about 8.3 ms.
        case 'f': ok = parse_double(optarg, &a.fps) && a.fps > 0 && a.fps <= 120; break;
        case 'a': ok = parse_double(optarg, &a.start.azimuth); break;
        case 'e':
            ok = parse_double(optarg, &a.start.elevation) && a.start.elevation >= -90 && a.start.elevation <= 90;
            break;
        case ':': fail_usage(std::string(argv[optind - 1]) + " needs a value");
        default: fail_usage("unknown option " + std::string(argv[optind - 1]));
        }
        if (!ok) fail_usage("bad value '" + std::string(optarg) + "' for " + argv[optind - 1]);
    }
    if (argc - optind != 1) fail_usage("give one HOL file (or a sequence's first file)");
    a.file = argv[optind];
    return a;
}

// Cuts the folder out wherever it occurs, to keep the caption short: with the folder /a/b,
// "/a/b/x.hol: bad" becomes "x.hol: bad". Each pass shortens the text, so the loop ends.
static std::string short_fault(const Viewer &w, std::string fault)
{
    std::string prefix = w.source.folder + "/";
    for (size_t at; (at = fault.find(prefix)) != std::string::npos;) fault.erase(at, prefix.size());
    return fault;
}

static void show_frame(Viewer *w)
{
    // Copies volume_size bytes without looking at the vector's length, so only bytes that
    // read_hol_file accepted may enter frames.
    memcpy(volume, w->frames[w->shown].data(), volume_size);
    mark_volume_written();
    // The fill is the number of set bits in the post's mask: bits 0, 5 and 63 set give 3. It is at
    // most 64 and so fits a byte.
    for (int p = 0; p < post_count; p++) post_fill[p] = static_cast<uint8_t>(__builtin_popcountll(post_layers[p]));
    w->dirty = true;
}

// Reads frames from the end of the list on while their files are there.
static void read_new_frames(Viewer *w, bool at_start)
{
    for (;;) {
        std::string path = frame_path(w->source, static_cast<int>(w->frames.size()));
        std::vector<uint8_t> bytes;
        std::string fault = read_hol_file(path, &bytes);
        if (!fault.empty()) {
            // A missing file is simply the end of the sequence so far and is no fault. A file that
            // is there but unreadable is kept as pending_fault for the caption.
            bool absent = access(path.c_str(), F_OK) != 0;
            // With no frame at all there is nothing to show, so at the start even a missing first
            // file ends the program. A bad later frame only stops the reading there.
            if (w->frames.empty() && at_start) fail(fault);
            if (!absent) w->pending_fault = short_fault(*w, fault);
            return;
        }
        w->pending_fault.clear();
        w->frames.push_back(bytes);
        w->frame_faults.push_back("");
        w->dirty = true;
        // Without a stem the source is one file, so there is no next frame to look for.
        if (w->source.stem.empty()) return;
    }
}

// Replaces a held frame only when the new bytes read well; otherwise the old bytes stay and just
// the fault is recorded.
static void reread_frame(Viewer *w, int index)
{
    std::vector<uint8_t> bytes;
    std::string path = frame_path(w->source, index);
    std::string fault = read_hol_file(path, &bytes);
    // The reference holds because nothing is added to frame_faults before the method ends.
    std::string &kept = w->frame_faults[index];
    if (!fault.empty()) {
        fault = short_fault(*w, fault);
        // Printed only when the fault differs from the one kept, so a file rewritten with the same
        // fault does not repeat the message.
        if (fault != kept) fprintf(stderr, "mirvo-view: %s; showing the last good volume\n", fault.c_str());
        kept = fault;
    } else {
        if (!kept.empty()) fprintf(stderr, "mirvo-view: %s is good again\n", short_fault(*w, path).c_str());
        kept.clear();
        w->frames[index] = bytes;
        if (index == w->shown) show_frame(w);
    }
    w->dirty = true;  // the caption may change
}

// Matches the changed names to frame numbers. Names that are not frames of this source give a
// negative index and are passed over.
static void follow_files(Viewer *w, int watch)
{
    std::vector<std::string> written, gone;
    changed_names(watch, &written, &gone);
    for (const std::string &name : written) {
        int index = frame_of_name(w->source, name);
        if (index < 0) continue;
        if (index < static_cast<int>(w->frames.size())) reread_frame(w, index);
        else if (index == static_cast<int>(w->frames.size())) read_new_frames(w, false);
    }
    for (const std::string &name : gone) {
        int index = frame_of_name(w->source, name);
        if (index < 0 || index >= static_cast<int>(w->frames.size())) continue;
        // The bytes stay in frames, so the frame still plays. The fault is cleared when
        // reread_frame next reads the file well.
        w->frame_faults[index] = name + " is gone";
        fprintf(stderr, "mirvo-view: %s is gone; showing the last good volume\n", name.c_str());
        w->dirty = true;
    }
}

static std::string caption_of(const Viewer &w)
{
    std::string text = "mirvo-view: ";
    std::string path = frame_path(w.source, w.shown);
    text += path.substr(path.find_last_of('/') + 1);
    if (!w.source.stem.empty()) {
        // Counts from 1 for the reader: shown = 0 of 20 frames gives "(1/20)".
        text += " (" + std::to_string(w.shown + 1) + "/" + std::to_string(w.frames.size()) + ")";
        if (w.paused) text += " paused";
    }
    // The shown frame's own fault comes first; a fault of a frame still to be added is told only
    // when the shown one is good.
    const std::string &fault = w.frame_faults[w.shown].empty() ? w.pending_fault : w.frame_faults[w.shown];
    if (!fault.empty()) text += " - " + fault + "; showing the last good volume";
    return text;
}

static void redraw(Viewer *w)
{
    std::string caption = caption_of(*w);
    // The title is set only when its text changes, since a drag redraws many times with the same
    // caption.
    if (caption != w->caption) {
        SDL_WM_SetCaption(caption.c_str(), nullptr);
        w->caption = caption;
    }
    SDL_Surface *s = w->screen;
    // Returning here leaves dirty set, so the next turn of the loop tries again.
    if (SDL_MUSTLOCK(s) && SDL_LockSurface(s) != 0) return;
    // SDL gives the pitch in bytes, and dividing by 4 turns it into pixels. This relies on
    // open_view_window refusing windows that are not 4 bytes a pixel.
    draw_view(w->view, ViewTarget{static_cast<uint32_t *>(s->pixels), s->pitch / 4, s->w, s->h});
    if (SDL_MUSTLOCK(s)) SDL_UnlockSurface(s);
    SDL_UpdateRect(s, 0, 0, 0, 0);
    w->dirty = false;
}

static void step_frame(Viewer *w, int by)
{
    int n = static_cast<int>(w->frames.size());
    // The second addition of n is there because % keeps the sign in C++: with 5 frames, one back
    // from 0 gives -1 % 5 = -1, then -1 + 5 = 4, the last frame. Stepping on from 4 gives 0.
    w->shown = ((w->shown + by) % n + n) % n;
    show_frame(w);
}

static void zoom_by(Viewer *w, double factor)
{
    // The limits stop repeated steps from running the zoom towards zero or out of range; 64 * 1.25
    // = 80 stays at 64.
    w->view.zoom = std::clamp(w->view.zoom * factor, 0.125, 64.0);
    w->dirty = true;
}

// False when the program should end.
static bool handle_key(Viewer *w, SDLKey key)
{
    switch (key) {
    case SDLK_ESCAPE:
    case SDLK_q: return false;
    case SDLK_r:
    case SDLK_HOME: w->view = w->start; break;
    case SDLK_f: fit_view(&w->view); break;
    case SDLK_PLUS:
    case SDLK_EQUALS:
    case SDLK_KP_PLUS: zoom_by(w, zoom_step); break;
    case SDLK_MINUS:
    case SDLK_KP_MINUS: zoom_by(w, 1 / zoom_step); break;
    case SDLK_SPACE: w->paused = !w->paused; break;
    case SDLK_LEFT:
    case SDLK_RIGHT:
        // Pausing first keeps playback from moving on from the frame the user stepped to.
        w->paused = true;
        step_frame(w, key == SDLK_LEFT ? -1 : 1);
        break;
    // Other keys return here without setting dirty, so they cause no redraw.
    default: return true;
    }
    w->dirty = true;
    return true;
}

// Works from the view and pointer position at the button press, not from the last motion, so
// rounding does not add up. From elevation 80, 40 pixels down would give 100 and is held at 90,
// while 100 pixels across turn the azimuth by 50.
static void drag_to(Viewer *w, int x, int y)
{
    w->view.azimuth = w->drag_from.azimuth + (x - w->drag_x) * degrees_per_pixel;
    w->view.elevation = std::clamp(w->drag_from.elevation + (y - w->drag_y) * degrees_per_pixel, -90.0, 90.0);
    w->dirty = true;
}

// Drains SDL's events; false when the program should end.
static bool handle_events(Viewer *w)
{
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
        case SDL_QUIT: return false;
        case SDL_KEYDOWN:
            if (!handle_key(w, e.key.keysym.sym)) return false;
            break;
        case SDL_MOUSEBUTTONDOWN:
            if (e.button.button == SDL_BUTTON_WHEELUP) zoom_by(w, zoom_step);
            else if (e.button.button == SDL_BUTTON_WHEELDOWN) zoom_by(w, 1 / zoom_step);
            else if (e.button.button == SDL_BUTTON_LEFT) {
                w->dragging = true;
                w->drag_x = e.button.x;
                w->drag_y = e.button.y;
                w->drag_from = w->view;
            }
            break;
        case SDL_MOUSEMOTION:
            if (w->dragging) drag_to(w, e.motion.x, e.motion.y);
            break;
        case SDL_MOUSEBUTTONUP:
            if (e.button.button == SDL_BUTTON_LEFT && w->dragging) {
                // The release may come at a place no motion event reported, so the last position
                // is applied before the drag ends.
                drag_to(w, e.button.x, e.button.y);
                w->dragging = false;
            }
            break;
        case SDL_VIDEOEXPOSE: w->dirty = true; break;
        default: break;
        }
    }
    return true;
}

// Kept at file level because pack_color is passed as a plain function and has no other way to
// reach the format. It must be set before pack_color is called.
static SDL_PixelFormat *window_format;
static uint32_t pack_color(uint8_t r, uint8_t g, uint8_t b) { return SDL_MapRGB(window_format, r, g, b); }

static void open_view_window(Viewer *w)
{
    // Without a display SDL may fall back to a driver that shows no window.
    const char *asked = getenv("SDL_VIDEODRIVER");
    // A driver the user names in SDL_VIDEODRIVER is taken as a deliberate choice and skips both
    // this test and the one on the driver's name below.
    if ((!asked || !*asked) && !getenv("DISPLAY") && !getenv("WAYLAND_DISPLAY"))
        fail("no display for a window: neither DISPLAY nor WAYLAND_DISPLAY is set");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) fail(std::string("SDL could not start: ") + SDL_GetError());
    atexit(SDL_Quit);
    char driver[64] = "";
    SDL_VideoDriverName(driver, sizeof driver);
    for (const char *windowless : {"dummy", "offscreen", "caca", "aalib"})
        if ((!asked || !*asked) && strcmp(driver, windowless) == 0)
            fail(std::string("no display for a window (SDL's video driver is ") + driver + "); set DISPLAY");
    w->screen = SDL_SetVideoMode(window_width, window_height, 32, SDL_SWSURFACE);
    if (!w->screen || w->screen->format->BytesPerPixel != 4)
        fail(std::string("SDL could not open a 32-bit window: ") + SDL_GetError());
    window_format = w->screen->format;
    // Must follow SDL_SetVideoMode, since the pixel format colours are packed for is known only
    // then.
    prepare_view_colors(pack_color);
}

static void load_geometry(const std::string &data_dir)
{
    std::string error = load_view_data(data_dir);
    if (!error.empty()) fail(error);
}

// Until the window asks to end: waits for input, a file event or the next
// frame of a playing sequence, at most idle_wait_ms, and draws only when
// something changed.
static void run(Viewer *w, int watch, double fps)
{
    using clock = std::chrono::steady_clock;
    auto period = std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(1 / fps));
    w->next_frame = clock::now() + period;
    for (;;) {
        if (!handle_events(w)) return;
        follow_files(w, watch);
        bool playing = !w->paused && w->frames.size() > 1;
        auto now = clock::now();
        if (playing && now >= w->next_frame) {
            step_frame(w, 1);
            // Adding the period to the due time keeps the average rate steady. Taking now when
            // that is already past drops the backlog, so a long stall is not followed by a burst
            // of frames.
            w->next_frame = std::max(w->next_frame + period, now);
        }
        if (w->dirty) redraw(w);
        int wait = idle_wait_ms;
        if (playing) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(w->next_frame - clock::now()).count();
            // An overdue frame gives a negative rest, which becomes 0 so that poll returns at
            // once; a negative timeout would make it wait without end.
            wait = static_cast<int>(std::clamp<long>(left, 0, idle_wait_ms));
        }
        // Only the folder watch wakes poll. SDL input is seen when the wait runs out, which is why
        // idle_wait_ms must stay short.
        pollfd fd = {watch, POLLIN, 0};
        poll(&fd, 1, wait);
    }
}

int main(int argc, char **argv)
{
    message_tool_name = "mirvo-view";
    ViewArgs a = parse_args(argc, argv);
    Viewer w;
    std::string error = parse_view_source(a.file, &w.source);
    if (!error.empty()) fail(error);
    std::string watch_error;
    // The watch comes before the first read, so a file replaced between the two still raises an
    // event and is read again.
    int watch = watch_folder(w.source.folder, &watch_error);
    if (watch < 0) fail(watch_error);
    read_new_frames(&w, true);
    load_geometry(a.data_dir);
    w.start = w.view = a.start;
    open_view_window(&w);
    show_frame(&w);
    run(&w, watch, a.fps);
    return 0;
}
