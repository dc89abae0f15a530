// Keyboard and mouse input. Keys reach the editor as PC scan codes (set 1
// make codes without the 0xE0 prefix, so both Alt keys give 56 and both Ctrl
// keys 29); the mouse is read by sampling, once per poll, and a press that
// came and went between two samples is kept for the next one.
#include "frame/input.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/XKBlib.h>
#include <poll.h>

#include "data/constants.h"
#include "frame/framebuffer.h"
#include "frame/scan_codes.h"

std::map<int, int> key_map;
std::vector<int> key_queue;
int sampled_buttons;
int sampled_x;
int sampled_y;
int tapped_buttons;

// The buttons whose presses and releases count as taps: left, middle and
// right; the wheel's steps (SDL's buttons 4 and 5) never do.
static constexpr int tap_mask = 7;

struct KeyRow {
    int sym;
    int code;
};

// SDL key symbol -> scan code, in the order of the key table.
static const KeyRow key_table[] = {
    {SDLK_RETURN, scan_enter},
    {SDLK_ESCAPE, scan_escape},
    {SDLK_SPACE, scan_space},
    {SDLK_BACKSPACE, scan_backspace},
    {SDLK_TAB, scan_tab},
    {SDLK_LALT, scan_alt},
    {SDLK_RALT, scan_alt},
    {SDLK_LCTRL, scan_ctrl},
    {SDLK_RCTRL, scan_ctrl},
    {SDLK_CAPSLOCK, scan_caps_lock},
    {SDLK_LSHIFT, scan_left_shift},
    {SDLK_RSHIFT, scan_right_shift},
    {SDLK_UP, scan_up},
    {SDLK_DOWN, scan_down},
    {SDLK_LEFT, scan_left},
    {SDLK_RIGHT, scan_right},
    {SDLK_INSERT, scan_insert},
    {SDLK_DELETE, scan_delete},
    {SDLK_HOME, scan_home},
    {SDLK_END, scan_end},
    {SDLK_PAGEUP, scan_page_up},
    {SDLK_PAGEDOWN, scan_page_down},
    {SDLK_F1, scan_f1},
    {SDLK_F2, scan_f2},
    {SDLK_F3, scan_f3},
    {SDLK_F4, scan_f4},
    {SDLK_F5, scan_f5},
    {SDLK_F6, scan_f6},
    {SDLK_F7, scan_f7},
    {SDLK_F8, scan_f8},
    {SDLK_F9, scan_f9},
    {SDLK_F10, scan_f10},
    {SDLK_F11, scan_f11},
    {SDLK_F12, scan_f12},
    {SDLK_1, scan_1},
    {SDLK_2, scan_2},
    {SDLK_3, scan_3},
    {SDLK_4, scan_4},
    {SDLK_5, scan_5},
    {SDLK_6, scan_6},
    {SDLK_7, scan_7},
    {SDLK_8, scan_8},
    {SDLK_9, scan_9},
    {SDLK_0, scan_0},
    {SDLK_a, scan_a},
    {SDLK_b, scan_b},
    {SDLK_c, scan_c},
    {SDLK_d, scan_d},
    {SDLK_e, scan_e},
    {SDLK_f, scan_f},
    {SDLK_g, scan_g},
    {SDLK_h, scan_h},
    {SDLK_i, scan_i},
    {SDLK_j, scan_j},
    {SDLK_k, scan_k},
    {SDLK_l, scan_l},
    {SDLK_m, scan_m},
    {SDLK_n, scan_n},
    {SDLK_o, scan_o},
    {SDLK_p, scan_p},
    {SDLK_q, scan_q},
    {SDLK_r, scan_r},
    {SDLK_s, scan_s},
    {SDLK_t, scan_t},
    {SDLK_u, scan_u},
    {SDLK_v, scan_v},
    {SDLK_w, scan_w},
    {SDLK_x, scan_x},
    {SDLK_y, scan_y},
    {SDLK_z, scan_z},
};

void fill_key_map()
{
    for (const KeyRow &row : key_table) key_map[row.sym] = row.code;
}

static int clamp(int value, int low, int high)
{
    return value < low ? low : value > high ? high : value;
}

void handle_key_symbol(int sym)
{
    switch (sym) {
    case SDLK_F1: set_scale(1); return;
    case SDLK_F2: set_scale(2); return;
    case SDLK_F3: set_scale(3); return;
    default: break;
    }
    auto found = key_map.find(sym);
    if (found != key_map.end()) key_queue.push_back(found->second);
}

// A press the sample `held` did not show, or one that follows a release of
// the same button, is a tap: the next sample shows it held, once.
static void note_button_event(const SDL_MouseButtonEvent &event, int held, int *released)
{
    if (event.button < 1 || event.button > 8) return;
    int bit = SDL_BUTTON(event.button) & tap_mask;
    if (event.type == SDL_MOUSEBUTTONUP) *released |= bit;
    else if (!(held & bit) || (*released & bit)) tapped_buttons |= bit;
}

void poll_input()
{
    int x = 0, y = 0;
    int held = SDL_GetMouseState(&x, &y);
    sampled_buttons = held | tapped_buttons;
    tapped_buttons = 0;
    // SDL may report positions outside the window (a drag beyond its edge, or
    // a scale change that left the pointer past the smaller window).
    sampled_x = clamp(x / scale, 0, logical_width - 1);
    sampled_y = clamp(y / scale, 0, logical_height - 1);
    int released = 0;
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        if (event.type == SDL_KEYDOWN) handle_key_symbol(event.key.keysym.sym);
        else if (event.type == SDL_MOUSEBUTTONDOWN || event.type == SDL_MOUSEBUTTONUP)
            note_button_event(event.button, held, &released);
        else if (event.type == SDL_VIDEOEXPOSE) picture_changed = true;
    }
}

// SDL's connection to the X server, null without one.
static Display *x_display()
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWMInfo(&info) <= 0 || info.subsystem != SDL_SYSWM_X11) return nullptr;
    return info.info.x11.display;
}

static int x_connection()
{
    Display *display = x_display();
    return display ? ConnectionNumber(display) : -1;
}

void hold_keys_without_repeat()
{
    // The server then sends no release before each repeated press, and SDL
    // drops a press of a key it holds down already.
    Display *display = x_display();
    if (display) XkbSetDetectableAutoRepeat(display, True, nullptr);
}

static bool event_pending()
{
    SDL_Event event;
    SDL_PumpEvents();
    return SDL_PeepEvents(&event, 1, SDL_PEEKEVENT, SDL_ALLEVENTS) > 0;
}

void wait_for_input()
{
    if (event_pending()) return;
    // SDL has read everything the server sent so far: the next byte on the
    // connection is news.
    int fd = x_connection();
    if (fd >= 0) {
        pollfd connection = {fd, POLLIN, 0};
        poll(&connection, 1, 1000);
    } else {
        for (int i = 0; i < 1000 && !event_pending(); i++) SDL_Delay(1);
    }
    SDL_PumpEvents();
}

bool key_waiting() { return !key_queue.empty(); }

int take_key()
{
    int code = key_queue.back();
    key_queue.pop_back();
    return code << 8;
}
