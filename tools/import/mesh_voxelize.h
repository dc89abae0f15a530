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
#include "tools/import/model_fit.h"

constexpr int sample_count = map_pixels * layer_count;  // (x, v, l) at (l * 160 + v) * 160 + x

inline int sample_index(int x, int v, int l) { return (l * top_view_size + v) * top_view_size + x; }

struct MeshSamples {
    // The samples that were measured, x, v and layer from lo to hi
    // inclusive: the arrays below hold them, x fastest, then v, then layer
    // (over the whole volume, as sample_index counts). Outside them inside
    // and surface are 0 and nearest is -1.
    int lo[3] = {0, 0, 0}, hi[3] = {top_view_size - 1, top_view_size - 1, layer_count - 1};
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
    // the others take the triangle of the nearest such sample (the first in
    // sample_index order of those equally near).
    std::vector<int32_t> nearest;
    // Some edge has more faces turning one way along it than the other (an
    // open or torn surface). Inside is then where the generalized winding
    // number (the solid angle the faces cover, seen from the sample, over
    // 4 pi, with a layer two pixels high) is more than one half in size; on
    // a closed surface the two rules agree.
    bool open = false;
    // Triangles whose centre lies outside the volume, and those whose
    // centre lies over a pixel of no post.
    long outside = 0, off_posts = 0;
};

// Where sample (x, v, l) lies in the arrays of `samples`, -1 outside them.
inline int box_offset(const MeshSamples &samples, int x, int v, int l)
{
    if (x < samples.lo[0] || x > samples.hi[0] || v < samples.lo[1] || v > samples.hi[1] || l < samples.lo[2] ||
        l > samples.hi[2])
        return -1;
    int width = samples.hi[0] - samples.lo[0] + 1, rows = samples.hi[1] - samples.lo[1] + 1;
    return ((l - samples.lo[2]) * rows + (v - samples.lo[1])) * width + (x - samples.lo[0]);
}

// Corners in display units (9 numbers a triangle): `display` as they are,
// or else the model's own `model` corners taken through `to_display`.
struct DisplayMesh {
    const double *display = nullptr;
    const float *model = nullptr;
    Affine to_display;
    size_t triangles = 0;
};
void display_corners(const DisplayMesh &mesh, size_t t, double out[9]);

// Every sample of the volume.
void sample_mesh(const std::vector<double> &corners, bool want_surface, MeshSamples *samples);
// What sample_mesh_cells fills besides inside: surface, nearest (without
// it, nearest stays empty), and over which samples.
struct SampleWants {
    bool surface = false;
    bool nearest = true;
    bool whole_volume = false;  // every sample, not only those the mesh can fill
};
// The samples of the cells the mesh can fill: those of the posts over its
// box (widened by a sample), in the layers of its box; or every sample.
void sample_mesh_cells(const DisplayMesh &mesh, SampleWants wants, MeshSamples *samples);

// The point of triangle t nearest to the centre of `sample`, as weights of
// the triangle's three corners.
void nearest_weights(const DisplayMesh &mesh, int32_t t, int sample, double w[3]);
void nearest_weights(const std::vector<double> &corners, int32_t t, int sample, double w[3]);
// The corners of the triangles that one thread met last, kept by triangle
// number, for the samples beside them.
struct CornerCache {
    static constexpr int size = 1024;
    std::vector<int32_t> triangle = std::vector<int32_t>(size, -1);
    std::vector<double> corners = std::vector<double>(9 * size);
};
// The surface point nearest to the sample among the nearest triangles of the
// sample and of its six neighbours: the triangle (-1 when there is none) and
// the point's weights.
int32_t nearest_point(const DisplayMesh &mesh, const MeshSamples &samples, int sample, double w[3], CornerCache *cache);
