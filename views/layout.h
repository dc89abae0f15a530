// The fixed screen layout and the colour picker of the palette strip.
#pragma once
#include <cstdint>

// Palette indices the layout paints with.
constexpr int strip_color = 32;         // top strip and lower right panel
constexpr int top_view_color = 5;       // top-view pixels that show no post
constexpr int band_column_color = 8;    // layer band column
constexpr int current_layer_color = 8;  // the current layer in the band
constexpr int side_view_color = 10;     // side view before its first draw
constexpr int range_color = 12;         // layers of the range besides the current one

void draw_layout();
// Moves the outline to swatch c (low 8 bits) and makes c the current colour.
void select_color(unsigned c);
