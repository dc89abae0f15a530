// A placed mesh sampled at the pixel centres of every layer: which samples
// lie inside (closed boxes, a diamond whose edges and corner run through
// pixel centres, overlapping and inside-out parts, open surfaces), which
// boxes the surface passes through, and which triangle is nearest.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <vector>

#include "tests/unit/support.h"
#include "tools/common/work_threads.h"
#include "tools/import/mesh_voxelize.h"

namespace {

using Corners = std::vector<double>;
using P = std::array<double, 3>;

void add_triangle(Corners *c, P a, P b, P d)
{
    for (const P &p : {a, b, d}) c->insert(c->end(), p.begin(), p.end());
}

void add_quad(Corners *c, P a, P b, P d, P e)  // a b d e around the quad
{
    add_triangle(c, a, b, d);
    add_triangle(c, a, d, e);
}

// A box from (x0, v0, l0) to (x1, v1, l1), its faces turned outwards, or
// inwards when `inverted`; the top and bottom split along the diagonal
// through (x0, v0) and (x1, v1).
Corners box(double x0, double x1, double v0, double v1, double l0, double l1, bool inverted = false)
{
    P p[8];
    for (int i = 0; i < 8; i++) p[i] = {i & 1 ? x1 : x0, i & 2 ? v1 : v0, i & 4 ? l1 : l0};
    const int faces[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
    Corners c;
    for (const auto &f : faces) {
        if (inverted) add_quad(&c, p[f[0]], p[f[3]], p[f[2]], p[f[1]]);
        else add_quad(&c, p[f[0]], p[f[1]], p[f[2]], p[f[3]]);
    }
    return c;
}

bool in_box(int x, int v, int l, double x0, double x1, double v0, double v1, double l0, double l1)
{
    double cx = x + 0.5, cv = v + 0.5, cl = l + 0.5;
    return cx >= x0 && cx < x1 && cv >= v0 && cv < v1 && cl > l0 && cl <= l1;
}

int count(const std::vector<uint8_t> &flags)
{
    int n = 0;
    for (uint8_t f : flags) n += f != 0;
    return n;
}

MeshSamples sample(const Corners &c, bool surface = false)
{
    MeshSamples s;
    sample_mesh(c, surface, &s);
    return s;
}

// A box fills the samples whose centres it holds. A boundary through a row of
// pixel centres keeps those on its low side in x and v; a face at a layer's
// centre height keeps that layer below it and not above it.
TEST(MeshSampling, BoxFillsTheCentresInsideIt)
{
    struct Case {
        double x0, x1, v0, v1, l0, l1;
    } cases[] = {
        {10, 20, 10, 20, 3, 9},              // the diagonals run through pixel centres
        {10.5, 20.5, 30.5, 40.5, 3.5, 8.5},  // every boundary through centres
        {40.2, 41.1, 7.9, 8.7, 0.1, 0.9},    // one sample
        {-5, 7, 150, 170, -3, 2},            // partly outside the volume
    };
    for (const Case &k : cases) {
        MeshSamples s = sample(box(k.x0, k.x1, k.v0, k.v1, k.l0, k.l1));
        int expected = 0, wrong = 0;
        for (int l = 0; l < layer_count; l++)
            for (int v = 0; v < top_view_size; v++)
                for (int x = 0; x < top_view_size; x++) {
                    bool want = in_box(x, v, l, k.x0, k.x1, k.v0, k.v1, k.l0, k.l1);
                    expected += want;
                    wrong += want != (s.inside[sample_index(x, v, l)] != 0);
                }
        EXPECT_GT(expected, 0) << k.x0;
        EXPECT_EQ(wrong, 0) << "box from x " << k.x0;
    }
}

double distance_to(const Corners &c, int t, int s);

// The box from (x0, v0, l0) to (x1, v1, l1) as box() makes it, each face
// split into n x n quads on one grid, so that faces share their edges'
// corners exactly.
Corners split_box(double x0, double x1, double v0, double v1, double l0, double l1, int n)
{
    Corners coarse = box(x0, x1, v0, v1, l0, l1), fine;
    for (size_t t = 0; t < coarse.size() / 18; t++) {  // each face: two triangles a, b, d and a, d, e
        const double *q = &coarse[18 * t];
        P a = {q[0], q[1], q[2]}, b = {q[3], q[4], q[5]}, e = {q[15], q[16], q[17]};
        auto at = [&](int i, int j) {
            P p;
            for (int k = 0; k < 3; k++) {
                double lo = k == 0 ? x0 : k == 1 ? v0 : l0, hi = k == 0 ? x1 : k == 1 ? v1 : l1;
                double step = std::round(((a[k] - lo) + (b[k] - a[k]) * i / n + (e[k] - a[k]) * j / n) / (hi - lo) * n);
                p[k] = lo + (hi - lo) * step / n;
            }
            return p;
        };
        for (int i = 0; i < n; i++)
            for (int j = 0; j < n; j++) add_quad(&fine, at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1));
    }
    return fine;
}

// A box whose faces are split into n x n quads: large meshes are sampled in
// shares and bands of rows on several threads, and must give what the box
// of twelve triangles gives, sample for sample.
TEST(MeshSampling, FinelySplitBoxSamplesAsTheWholeOne)
{
    const double x0 = 20.3, x1 = 130.7, v0 = 9.6, v1 = 150.2, l0 = 3.4, l1 = 50.6;
    Corners coarse = box(x0, x1, v0, v1, l0, l1), fine = split_box(x0, x1, v0, v1, l0, l1, 20);
    ASSERT_GT(fine.size() / 9, 4096u);
    MeshSamples whole = sample(coarse, true), split = sample(fine, true);
    EXPECT_FALSE(split.open);
    EXPECT_EQ(split.inside, whole.inside);
    EXPECT_EQ(split.surface, whole.surface);
    // Near the surface, the nearest triangle found is as near as the whole
    // face's (small triangles reach fewer samples, hence the allowance).
    int near = 0, farther = 0;
    for (int s = 0; s < sample_count; s++) {
        ASSERT_GE(split.nearest[s], 0) << s;
        double d = distance_to(coarse, whole.nearest[s], s);
        if (d > 1.2) continue;
        near++;
        farther += distance_to(fine, split.nearest[s], s) > d + 0.1;
    }
    EXPECT_GT(near, 10000);
    EXPECT_EQ(farther, 0);
}

// A diamond centred on a pixel centre: its corner and four of its edges lie
// straight above pixel centres, where the triangles meet; every line through
// them crosses the surface once going in and once going out.
TEST(MeshSampling, DiamondWithCornerAndEdgesOverPixelCentres)
{
    const double cx = 50.5, cv = 60.5, cl = 20.25, r = 10;
    const P east = {cx + r, cv, cl}, west = {cx - r, cv, cl}, south = {cx, cv + r, cl}, north = {cx, cv - r, cl};
    const P top = {cx, cv, cl - r / 2}, bottom = {cx, cv, cl + r / 2};
    const P ring[4] = {east, south, west, north};
    Corners c;
    for (int i = 0; i < 4; i++) {
        add_triangle(&c, top, ring[(i + 1) % 4], ring[i]);
        add_triangle(&c, bottom, ring[i], ring[(i + 1) % 4]);
    }
    MeshSamples s = sample(c);
    int expected = 0, wrong = 0;
    for (int l = 0; l < layer_count; l++)
        for (int v = 0; v < top_view_size; v++)
            for (int x = 0; x < top_view_size; x++) {
                bool want = std::fabs(x + 0.5 - cx) + std::fabs(v + 0.5 - cv) + 2 * std::fabs(l + 0.5 - cl) < r;
                expected += want;
                wrong += want != (s.inside[sample_index(x, v, l)] != 0);
            }
    EXPECT_GT(expected, 100);
    EXPECT_EQ(wrong, 0);
}

// Parts that overlap fill their union, parts turned inside out fill too
// (when they do not overlap parts turned the other way).
TEST(MeshSampling, OverlapsInsideOutPartsAndOpenSurfaces)
{
    for (bool inverted : {false, true}) {
        Corners two = box(10.2, 30.2, 10.2, 30.2, 2.2, 12.2, inverted);
        Corners second = box(20.7, 40.7, 20.7, 40.7, 6.7, 16.7, inverted);
        Corners apart = box(100.2, 110.2, 100.2, 110.2, 30.2, 40.2, !inverted);
        two.insert(two.end(), second.begin(), second.end());
        two.insert(two.end(), apart.begin(), apart.end());
        MeshSamples s = sample(two);
        int wrong = 0;
        for (int l = 0; l < layer_count; l++)
            for (int v = 0; v < top_view_size; v++)
                for (int x = 0; x < top_view_size; x++) {
                    bool want = in_box(x, v, l, 10.2, 30.2, 10.2, 30.2, 2.2, 12.2) ||
                                in_box(x, v, l, 20.7, 40.7, 20.7, 40.7, 6.7, 16.7) ||
                                in_box(x, v, l, 100.2, 110.2, 100.2, 110.2, 30.2, 40.2);
                    wrong += want != (s.inside[sample_index(x, v, l)] != 0);
                }
        EXPECT_EQ(wrong, 0) << inverted;
        EXPECT_FALSE(s.open);
    }
}

// A bowl: the lower half of a sphere of radius r (in pixels, a layer two
// pixels high) about (cx, cv, cl), open at the top, `n` segments around.
Corners bowl(double cx, double cv, double cl, double r, int n)
{
    auto at = [&](int i, int j) {  // j = 0 at the rim, n / 4 at the bottom
        double a = 2 * M_PI * i / n, b = M_PI / 2 * j / (n / 4);
        return P{cx + r * std::cos(b) * std::cos(a), cv + r * std::cos(b) * std::sin(a), cl + r * std::sin(b) / 2};
    };
    Corners c;
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n / 4; j++) add_quad(&c, at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1));
    return c;
}

// Open surfaces fill what their faces wind around more than half way: a box
// without its top (either way out) fills what the closed box fills; one
// without a side too keeps most of it, and a bowl its half ball; a flat
// sheet and a lone wall fill nothing.
TEST(MeshSampling, OpenSurfacesFillByTheirWindingNumber)
{
    const double x0 = 60.2, x1 = 80.2, v0 = 60.2, v1 = 80.2, l0 = 2.2, l1 = 12.2;
    auto without = [](Corners c, int face) {  // faces in box()'s order: top, bottom, v0, v1, x0, x1
        c.erase(c.begin() + 18 * face, c.begin() + 18 * (face + 1));
        return c;
    };
    auto in_open_box = [&](int x, int v, int l) { return in_box(x, v, l, x0, x1, v0, v1, l0, l1); };
    const double cx = 110.5, cv = 40.5, cl = 20.25, r = 16;
    auto in_bowl = [&](int x, int v, int l) {  // within a sample's step of the boundary: either
        double d = std::hypot(x + 0.5 - cx, v + 0.5 - cv, 2 * (l + 0.5 - cl)), below = 2 * (l + 0.5 - cl);
        if (d < r - 1.5 && below > 1.5) return 1;
        return d > r + 1 || below < -1 ? 0 : -1;
    };
    Corners quad, wall;
    add_quad(&quad, {30.25, 30.25, 5.25}, {49.75, 30.25, 5.25}, {49.75, 49.75, 5.25}, {30.25, 49.75, 5.25});
    add_quad(&wall, {100.5, 20.25, 2.25}, {100.5, 39.75, 2.25}, {100.5, 39.75, 19.75}, {100.5, 20.25, 19.75});
    struct Case {
        const char *name;
        Corners corners;
        std::function<int(int, int, int)> want;  // 1 inside, 0 outside, -1 either
        int least;                               // samples filled at least
    } cases[] = {
        {"open box", without(box(x0, x1, v0, v1, l0, l1), 0), in_open_box, 4000},
        {"open box inside out", without(box(x0, x1, v0, v1, l0, l1, true), 0), in_open_box, 4000},
        {"open box without a side", without(without(box(x0, x1, v0, v1, l0, l1), 0), 3),
         [&](int x, int v, int l) { return in_open_box(x, v, l) ? -1 : 0; }, 3000},
        {"bowl", bowl(cx, cv, cl, r, 48), in_bowl, 4000},
        {"flat sheet", quad, [](int, int, int) { return 0; }, 0},
        {"wall", wall, [](int, int, int) { return 0; }, 0},
    };
    for (const Case &k : cases) {
        MeshSamples s = sample(k.corners);
        EXPECT_TRUE(s.open) << k.name;
        int wrong = 0, filled = 0;
        for (int l = 0; l < layer_count; l++)
            for (int v = 0; v < top_view_size; v++)
                for (int x = 0; x < top_view_size; x++) {
                    int want = k.want(x, v, l);
                    bool in = s.inside[sample_index(x, v, l)] != 0;
                    wrong += want >= 0 && want != in;
                    filled += in;
                }
        EXPECT_EQ(wrong, 0) << k.name;
        EXPECT_GE(filled, k.least) << k.name;
    }
}

// The surface marks the boxes (one pixel by one layer) it passes through.
TEST(MeshSampling, SurfaceMarksTheBoxesItPassesThrough)
{
    Corners quad;
    add_quad(&quad, {30.25, 30.25, 5.25}, {49.75, 30.25, 5.25}, {49.75, 49.75, 5.25}, {30.25, 49.75, 5.25});
    MeshSamples flat = sample(quad, true);
    int wrong = 0;
    for (int l = 0; l < layer_count; l++)
        for (int v = 0; v < top_view_size; v++)
            for (int x = 0; x < top_view_size; x++) {
                bool want = l == 5 && x >= 30 && x < 50 && v >= 30 && v < 50;
                wrong += want != (flat.surface[sample_index(x, v, l)] != 0);
            }
    EXPECT_EQ(wrong, 0);

    // A wall standing on edge: the lines along it cross nothing, its boxes
    // are marked all the same.
    Corners wall;
    add_quad(&wall, {10.5, 20.25, 2.25}, {10.5, 29.75, 2.25}, {10.5, 29.75, 9.75}, {10.5, 20.25, 9.75});
    MeshSamples standing = sample(wall, true);
    EXPECT_EQ(count(standing.inside), 0);
    EXPECT_EQ(count(standing.surface), 10 * 8);
    EXPECT_TRUE(standing.surface[sample_index(10, 25, 5)]);
    EXPECT_TRUE(sample(wall).surface.empty());

    // A surface on the boundary between two layers or two columns belongs to
    // the one below it or right of it.
    Corners on_boundary;
    add_quad(&on_boundary, {70.25, 70.25, 12}, {79.75, 70.25, 12}, {79.75, 79.75, 12}, {70.25, 79.75, 12});
    add_quad(&on_boundary, {90, 70.25, 2.25}, {90, 79.75, 2.25}, {90, 79.75, 9.75}, {90, 70.25, 9.75});
    MeshSamples split = sample(on_boundary, true);
    EXPECT_EQ(count(split.surface), 10 * 10 + 10 * 8);
    EXPECT_TRUE(split.surface[sample_index(75, 75, 12)]);
    EXPECT_FALSE(split.surface[sample_index(75, 75, 11)]);
    EXPECT_TRUE(split.surface[sample_index(90, 75, 5)]);
    EXPECT_FALSE(split.surface[sample_index(89, 75, 5)]);
}

// The distance from sample s's centre to the point of triangle t with
// corner weights w.
double distance_at(const Corners &c, int t, const double w[3], int s)
{
    int x = s % top_view_size, v = s / top_view_size % top_view_size, l = s / map_pixels;
    double p[3] = {x + 0.5, v + 0.5, 2 * (l + 0.5)}, d2 = 0;
    for (int a = 0; a < 3; a++) {
        double q = 0;
        for (int i = 0; i < 3; i++) q += w[i] * c[9 * t + 3 * i + a] * (a == 2 ? 2 : 1);
        d2 += (p[a] - q) * (p[a] - q);
    }
    return std::sqrt(d2);
}

double distance_to(const Corners &c, int t, int s)
{
    double w[3];
    nearest_weights(c, t, s, w);
    return distance_at(c, t, w, s);
}

// Every sample's nearest triangle is, within a sample's reach, the nearest of
// all; far inside a box it is one of the nearest face's two.
TEST(MeshSampling, NearestTriangleOfEverySample)
{
    const double x0 = 20.3, x1 = 90.7, v0 = 15.2, v1 = 70.9, l0 = 5.1, l1 = 40.6;
    Corners c = box(x0, x1, v0, v1, l0, l1);
    MeshSamples s = sample(c);
    int triangles = static_cast<int>(c.size() / 9), checked = 0, worse = 0;
    for (int i = 0; i < sample_count; i += 7) {
        ASSERT_GE(s.nearest[i], 0);
        double best = 1e9;
        for (int t = 0; t < triangles; t++) best = std::min(best, distance_to(c, t, i));
        worse += distance_to(c, s.nearest[i], i) > best + 2.5;  // two seeds' reach
        checked++;
    }
    EXPECT_EQ(worse, 0) << "of " << checked;

    // Faces in the order box() makes them: top, bottom, v0, v1, x0, x1.
    struct Case {
        int x, v, l, face;
    } cases[] = {{23, 40, 20, 4}, {87, 40, 20, 5}, {50, 17, 20, 2}, {50, 68, 20, 3}, {50, 40, 6, 0}, {50, 40, 39, 1}};
    for (const Case &k : cases) EXPECT_EQ(s.nearest[sample_index(k.x, k.v, k.l)] / 2, k.face) << k.x << "," << k.v;
}

// A sample midway between two faces, as far from the samples that touch the
// one as from those that touch the other, takes the face first in sample
// order (layer, then row, then column): here the face at the lower x, at the
// lower row, in the layer above.
TEST(MeshSampling, OfTwoEquallyNearFacesTheFirstInSampleOrder)
{
    struct Case {
        Corners corners;
        int x, v, l, face;  // faces in box()'s order: top, bottom, v0, v1, x0, x1
    } cases[] = {
        {box(20.5, 40.5, 10.5, 150.5, 2.5, 61.5), 30, 80, 30, 4},
        {box(10.5, 150.5, 20.5, 40.5, 2.5, 61.5), 80, 30, 30, 2},
        {box(10.5, 150.5, 10.5, 150.5, 20.5, 40.5), 80, 80, 30, 0},
    };
    for (const Case &k : cases) {
        MeshSamples s = sample(k.corners);
        EXPECT_EQ(s.nearest[sample_index(k.x, k.v, k.l)] / 2, k.face) << k.x << "," << k.v << "," << k.l;
        // one step towards the other face, it is the nearer one
        int toward[3] = {k.x + (k.face == 4), k.v + (k.face == 2), k.l + (k.face == 0)};
        EXPECT_EQ(s.nearest[sample_index(toward[0], toward[1], toward[2])] / 2, k.face + 1) << k.face;
    }
}

// A sample's nearest surface point is the nearest one on its own nearest
// triangle and on those of its six neighbours in the volume: here over the
// samples of the cells a finely split box can fill, fewer than the volume's
// in every direction, their edges among them.
TEST(MeshSampling, NearestPointAmongTheNeighboursTriangles)
{
    reset_program_state();
    load_generated_top_view();  // the posts over the box, to which its samples widen
    Corners fine = split_box(30.3, 95.7, 40.6, 120.2, 6.4, 30.6, 8);
    DisplayMesh mesh;
    mesh.display = fine.data();
    mesh.triangles = fine.size() / 9;
    MeshSamples s;
    sample_mesh_cells(mesh, SampleWants(), &s);
    end_threads();
    const int most[3] = {top_view_size - 1, top_view_size - 1, layer_count - 1};
    for (int a = 0; a < 3; a++) ASSERT_TRUE(s.lo[a] > 0 && s.hi[a] < most[a]) << a;
    const int steps[7][3] = {{0, 0, 0}, {-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
    CornerCache cache;
    int checked = 0, wrong = 0;
    for (int l = s.lo[2]; l <= s.hi[2]; l++)
        for (int v = s.lo[1]; v <= s.hi[1]; v++)
            for (int x = s.lo[0]; x <= s.hi[0]; x++) {
                int sample = sample_index(x, v, l);
                double best = -1;
                for (const auto &d : steps) {
                    int at = box_offset(s, x + d[0], v + d[1], l + d[2]);
                    if (at >= 0 && s.nearest[at] >= 0) {
                        double here = distance_to(fine, s.nearest[at], sample);
                        best = best < 0 ? here : std::min(best, here);
                    }
                }
                double w[3];
                int32_t t = nearest_point(mesh, s, sample, w, &cache);
                ASSERT_GE(best, 0) << x << "," << v << "," << l;
                ASSERT_GE(t, 0);
                wrong += std::fabs(distance_at(fine, t, w, sample) - best) > 1e-9;
                checked++;
            }
    EXPECT_EQ(wrong, 0) << "of " << checked;
    reset_program_state();
}

}  // namespace

// Corners are rounded to 1/65536 of a pixel before the lines through the
// pixel centres meet them: a box whose sides lie a sixteenth of that step
// off a row of centres samples as the box whose sides lie on it, also when
// the box is narrower than a pixel and those are the only centres it reaches.
TEST(MeshSampling, SidesWithinTheRoundingOfCentresSampleAsOnThem)
{
    const double step = 1.0 / 65536 / 16;
    struct Case {
        double x0, x1, v0, v1;
        int columns;  // of samples inside, as the sides on the centres give
    } cases[] = {
        {10.5, 20.5, 30.5, 40.5, 100},  // the low sides keep their centres, the high ones do not
        {10.5, 10.9, 30.5, 30.9, 1},    // narrower than a pixel: its low corner's centre alone
        {10.1, 10.5, 30.1, 30.5, 0},    // its high corner's centre: none
    };
    const double offsets[][4] = {{step, 0, 0, 0},  {-step, 0, 0, 0}, {0, step, 0, 0},
                                 {0, -step, 0, 0}, {0, 0, step, 0},  {step, step, step, step}};
    for (const Case &k : cases) {
        const MeshSamples on = sample(box(k.x0, k.x1, k.v0, k.v1, 3.2, 8.7));
        EXPECT_EQ(count(on.inside), 6 * k.columns) << k.x0;  // the centres of layers 3 to 8
        for (const auto &d : offsets) {
            MeshSamples off = sample(box(k.x0 + d[0], k.x1 + d[1], k.v0 + d[2], k.v1 + d[3], 3.2, 8.7));
            EXPECT_EQ(off.inside, on.inside)
                << k.x0 << " moved by " << d[0] << " " << d[1] << " " << d[2] << " " << d[3];
        }
    }
}
