// The side view: 128 slices of 64 layers, each slice its listed posts laid
// over the layer band in list order (later posts cover earlier ones).
#pragma once
#include <cstdint>

extern uint8_t band[64];  // per-layer background: 8 current, 12 range, 0 else

void draw_slices(int first, int last);  // range clamped to 0..127
void draw_band_and_slices();
void redraw_views();
