// The editor's own picture without a window on screen: the program's frame,
// loaders and views draw into a window of SDL's dummy video driver, and the
// window's pixels are read back.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Opens the off-screen window at magnification n (1..3) as start-up does.
bool open_offscreen_window(int n);
// The state the editor starts with, then `layer` as current layer and range
// and `turn` as rotation, both views redrawn.
void draw_start_screen(int layer, int turn);
// The window's pixels, 3 bytes (R, G, B) each, rows top to bottom.
std::vector<uint8_t> window_rgb();

// Why a layer or rotation cannot be shown; empty when it can.
std::string screen_state_error(long layer, long turn);
