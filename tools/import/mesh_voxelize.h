// A mesh placed on the display, sampled at the display's own resolution: one
// sample at the centre of every top-view pixel in the middle of every layer.
// Corners come in display units, 9 numbers a triangle: x the top-view column
// and v the view row (pixel (x, v) covers [x, x + 1) x [v, v + 1)), l the
// layer (layer l covers [l, l + 1), layer 0 at the top). A layer is as high
// as two pixels, which distances take into account.
#pragma once
#include <cstdint>
#include <vector>

#include "data/volume.h"
#include "tools/formats/layer_map.h"

constexpr int sample_count = map_pixels * layer_count;  // (x, v, l) at (l * 160 + v) * 160 + x

inline int sample_index(int x, int v, int l) { return (l * top_view_size + v) * top_view_size + x; }

struct MeshSamples {
    // Inside the solid: the faces above the sample and those below it both
    // wind around it, each face counted +1 or -1 by the side it turns up.
    // For a closed mesh this is the non-zero winding rule; a surface with
    // nothing on its other side, as in an open mesh, encloses nothing.
    std::vector<uint8_t> inside;
    // The surface passes through the sample's box (one pixel by one layer,
    // its low faces in, its high ones out); filled only when asked for.
    std::vector<uint8_t> surface;
    // The triangle nearest to the sample, -1 when no triangle comes near the
    // volume. Samples near the surface measure to the triangles around them;
    // the others take the triangle of the nearest such sample.
    std::vector<int32_t> nearest;
};

void sample_mesh(const std::vector<double> &corners, bool want_surface, MeshSamples *samples);

// The point of triangle t nearest to the centre of `sample`, as weights of
// the triangle's three corners.
void nearest_weights(const std::vector<double> &corners, int32_t t, int sample, double w[3]);
// The surface point nearest to the sample among the nearest triangles of the
// sample and of its six neighbours: the triangle (-1 when there is none) and
// the point's weights.
int32_t nearest_point(const std::vector<double> &corners, const MeshSamples &samples, int sample, double w[3]);
