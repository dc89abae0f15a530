// The volume as a solid, drawn in software: every non-empty cell a square
// splat where the display shows it (across: the centre of its post's pixels
// in the top view; up: its layer, layer 0 at the top, two top-view pixels a
// layer), seen in orthographic projection from azimuth and elevation (degrees;
// azimuth 0 looks from the bottom edge of the top view, elevation 90 from
// straight above), nearer splats covering farther ones through a depth
// buffer, in palette colours darkened with depth. Call map_top_view and read
// the palette first.
#pragma once
#include <cstdint>
#include <vector>

// RGB, 3 bytes a pixel, rows top to bottom; the scale is the same for every
// view, so the frames of a turntable line up.
std::vector<uint8_t> render_solid(double azimuth, double elevation, int width, int height);
