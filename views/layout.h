// The fixed screen layout and the colour picker of the palette strip.
#pragma once
#include <cstdint>

#include "data/constants.h"  // the regions and the colours the layout paints with

void draw_layout();
// Moves the outline to swatch c (low 8 bits) and makes c the current colour.
void select_color(unsigned c);
