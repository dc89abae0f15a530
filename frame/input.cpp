// Keyboard and mouse input. Keys reach the editor as PC scan codes (set 1
// make codes without the 0xE0 prefix, so both Alt keys give 56 and both Ctrl
// keys 29); the mouse is read only by sampling, once per poll.
#include "frame/input.h"

#include <SDL.h>

#include "frame/framebuffer.h"

std::map<int, int> key_map;
std::vector<int> key_queue;
int sampled_buttons;
int sampled_x;
int sampled_y;

struct key_row {
    int sym;
    int code;
};

// SDL key symbol -> scan code, in the order of the key table.
static const key_row key_table[] = {
    {13, 28},  {27, 1},   {32, 57},  {8, 14},   {9, 15},   {308, 56}, {307, 56}, {306, 29},
    {305, 29}, {301, 58}, {304, 42}, {303, 54}, {273, 72}, {274, 80}, {276, 75}, {275, 77},
    {277, 82}, {127, 83}, {278, 71}, {279, 79}, {280, 73}, {281, 81}, {282, 59}, {283, 60},
    {284, 61}, {285, 62}, {286, 63}, {287, 64}, {288, 65}, {289, 66}, {290, 67}, {291, 68},
    {292, 87}, {293, 88}, {49, 2},   {50, 3},   {51, 4},   {52, 5},   {53, 6},   {54, 7},
    {55, 8},   {56, 9},   {57, 10},  {48, 11},  {97, 30},  {98, 48},  {99, 46},  {100, 32},
    {101, 18}, {102, 33}, {103, 34}, {104, 35}, {105, 23}, {106, 36}, {107, 37}, {108, 38},
    {109, 50}, {110, 49}, {111, 24}, {112, 25}, {113, 16}, {114, 19}, {115, 31}, {116, 20},
    {117, 22}, {118, 47}, {119, 17}, {120, 45}, {121, 21}, {122, 44},
};

void fill_key_map()
{
    for (const key_row &row : key_table) key_map[row.sym] = row.code;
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

void poll_input()
{
    int x = 0, y = 0;
    sampled_buttons = SDL_GetMouseState(&x, &y);
    // SDL may report positions outside the window (a drag beyond its edge, or
    // a scale change that left the pointer past the smaller window).
    sampled_x = clamp(x / scale, 0, 319);
    sampled_y = clamp(y / scale, 0, 199);
    SDL_Event event;
    while (SDL_PollEvent(&event))
        if (event.type == SDL_KEYDOWN) handle_key_symbol(event.key.keysym.sym);
}

bool key_waiting() { return !key_queue.empty(); }

int take_key()
{
    int code = key_queue.back();
    key_queue.pop_back();
    return code << 8;
}
