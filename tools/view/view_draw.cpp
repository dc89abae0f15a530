#include "tools/view/view_draw.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <type_traits>
#include <vector>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "data/volume.h"
#include "tools/formats/colors.h"
#include "tools/formats/layer_map.h"

static constexpr double layer_height = 2.0;  // in top-view pixels
static constexpr int shade_levels = 32;
static const uint8_t background_rgb[3] = {24, 24, 32};

uint32_t view_background;
long view_cells_drawn;

// A horizontal face of a post that may show: towards post `other` (-1: the
// edge of the posts, the hub, a gap), facing world direction (dx, dy).
struct PostSide {
    float dx, dy;
    int other;
};

static double post_x[post_count], post_y[post_count];
static std::vector<double> hull_points[post_count];  // corners of the post's pixels' hull, relative
// What every frame reads of a post, all posts' one after another: its sides,
// and its hull's corners as floats in groups of four (four x, then four y;
// the last group padded with the first corner).
static std::vector<PostSide> sides;
static std::vector<float> hull_groups;
static int side_start[post_count], side_count[post_count], hull_start[post_count], hull_count[post_count];
static bool exposed_known;                     // whether the exposed sides below are of these tables
static uint32_t shades[2][shade_levels][256];  // [side face][depth level][palette index]

// A post with cells to draw this frame, at depth 0..65000 (larger farther).
struct PostDraw {
    uint16_t depth;
    int16_t post;
    uint64_t cap, side;
};
static std::vector<PostDraw> draws, sorted_draws;

void post_world_xy(int post, double *x, double *y)
{
    *x = post_x[post];
    *y = post_y[post];
}

double layer_world_z(int layer) { return (layer_count / 2.0 - 0.5 - layer) * layer_height; }

static double volume_radius()
{
    double half_height = layer_count * layer_height / 2;
    return std::sqrt(80.0 * 80.0 * 2 + half_height * half_height);
}

double view_base_scale(int width, int height) { return 0.96 * std::min(width, height) / (2 * volume_radius()); }

static double cross(const double *o, const double *a, const double *b)
{
    return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);
}

// The convex hull (monotone chain) of the corners of post p's pixels, in
// world units relative to the post's centre.
static void build_hull(int p, std::vector<double> *hull)
{
    std::vector<std::pair<double, double>> corners;
    for_post_pixels(p, [&](int x, int v) {
        for (int i = 0; i < 2; i++)
            for (int j = 0; j < 2; j++) corners.push_back({x + i - 80.0 - post_x[p], 80.0 - v - j - post_y[p]});
    });
    std::sort(corners.begin(), corners.end());
    corners.erase(std::unique(corners.begin(), corners.end()), corners.end());
    std::vector<double> h(4 * corners.size() + 4);
    size_t k = 0;
    auto push = [&](const std::pair<double, double> &c, size_t floor) {
        double point[2] = {c.first, c.second};
        while (k >= floor + 2 && cross(&h[2 * (k - 2)], &h[2 * (k - 1)], point) <= 0) k--;
        h[2 * k] = c.first;
        h[2 * k + 1] = c.second;
        k++;
    };
    for (const auto &c : corners) push(c, 0);
    size_t lower = k - 1;
    for (size_t i = corners.size() - 1; i-- > 0;) push(corners[i], lower);
    h.resize(2 * (k > 1 ? k - 1 : k));
    *hull = h;
}

// The faces of post p: one for each neighbouring post (the mean direction of
// the pixel edges they share) and one for each axis direction in which the
// post's pixels meet pixels of no post.
static void build_sides(int p)
{
    static const int steps[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    std::vector<PostSide> found_sides;
    bool open[4] = {};
    for_post_pixels(p, [&](int x, int v) {
        for (int s = 0; s < 4; s++) {
            int nx = x + steps[s][0], nv = v + steps[s][1];
            bool inside = nx >= 0 && nx < top_view_size && nv >= 0 && nv < top_view_size;
            int other = inside ? pixel_post[nv * top_view_size + nx] : -1;
            if (other == p) continue;
            if (other < 0) {
                open[s] = true;
                continue;
            }
            auto found = std::find_if(found_sides.begin(), found_sides.end(),
                                      [&](const PostSide &e) { return e.other == other; });
            if (found == found_sides.end()) found = found_sides.insert(found_sides.end(), PostSide{0, 0, other});
            found->dx += steps[s][0];
            found->dy -= steps[s][1];
        }
    });
    for (int s = 0; s < 4; s++)
        if (open[s])
            found_sides.push_back(PostSide{static_cast<float>(steps[s][0]), static_cast<float>(-steps[s][1]), -1});
    side_start[p] = static_cast<int>(sides.size());
    side_count[p] = static_cast<int>(found_sides.size());
    sides.insert(sides.end(), found_sides.begin(), found_sides.end());
}

void prepare_view_geometry()
{
    sides.clear();
    hull_groups.clear();
    for (int p = 0; p < post_count; p++) {
        post_x[p] = post_center_x[p] - 79.5;
        post_y[p] = 79.5 - post_center_v[p];
        hull_points[p].clear();
        side_start[p] = side_count[p] = hull_start[p] = hull_count[p] = 0;
        if (post_pixel_count[p] == 0) continue;
        build_hull(p, &hull_points[p]);
        const std::vector<double> &h = hull_points[p];
        int corners = static_cast<int>(h.size() / 2);
        hull_start[p] = static_cast<int>(hull_groups.size());
        hull_count[p] = (corners + 3) / 4;
        for (int g = 0; g < hull_count[p]; g++)
            for (int axis = 0; axis < 2; axis++)
                for (int i = 4 * g; i < 4 * g + 4; i++)
                    hull_groups.push_back(static_cast<float>(h[2 * (i < corners ? i : 0) + axis]));
        build_sides(p);
    }
    exposed_known = false;
}

void prepare_view_colors(uint32_t (*pack)(uint8_t r, uint8_t g, uint8_t b))
{
    view_background = pack(background_rgb[0], background_rgb[1], background_rgb[2]);
    for (int side = 0; side < 2; side++)
        for (int level = 0; level < shade_levels; level++) {
            double shade = (1.0 - 0.5 * level / (shade_levels - 1)) * (side ? 0.8 : 1.0);
            for (int c = 0; c < 256; c++) {
                uint8_t rgb[3];
                for (int i = 0; i < 3; i++) rgb[i] = static_cast<uint8_t>(std::lround(palette_rgb[c][i] * shade));
                shades[side][level][c] = pack(rgb[0], rgb[1], rgb[2]);
            }
        }
}

// The view's trigonometry and scale, worked out once a frame.
struct Projection {
    double ca, sa, ce, se, k, half_w, half_h;
    double depth_bias, depth_scale;   // depth + bias, times scale: 0..65000
    double layer_row[layer_count];    // the rows each layer lies above world height 0
    double layer_depth[layer_count];  // the scaled depth each layer lies nearer than height 0
};

static Projection projection_of(const ViewAngles &view, int width, int height)
{
    Projection j;
    double a = view.azimuth * M_PI / 180, e = view.elevation * M_PI / 180;
    j.ca = std::cos(a);
    j.sa = std::sin(a);
    j.ce = std::cos(e);
    j.se = std::sin(e);
    j.k = view_base_scale(width, height) * view.zoom;
    j.half_w = width / 2.0;
    j.half_h = height / 2.0;
    const double *c = view.center;
    j.depth_bias = volume_radius() + std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]) + 2;
    j.depth_scale = 65000 / (2 * j.depth_bias);
    for (int l = 0; l < layer_count; l++) {
        j.layer_row[l] = j.k * layer_world_z(l) * j.ce;
        j.layer_depth[l] = layer_world_z(l) * j.se * j.depth_scale;
    }
    return j;
}

void project_point(const ViewAngles &view, int width, int height, const double world[3], double *u, double *v)
{
    Projection j = projection_of(view, width, height);
    double dx = world[0] - view.center[0], dy = world[1] - view.center[1], dz = world[2] - view.center[2];
    double across = dx * j.ca - dy * j.sa, ahead = dx * j.sa + dy * j.ca;
    *u = j.half_w + j.k * across;
    *v = j.half_h - j.k * (dz * j.ce + ahead * j.se);
}

// wmemset stores 32-bit values (wchar_t on this system) as fast as memset
// stores bytes; a plain loop takes more than twice as long.
static_assert(sizeof(wchar_t) == sizeof(uint32_t));

static void fill_pixels(uint32_t *p, size_t count, uint32_t value)
{
    wmemset(reinterpret_cast<wchar_t *>(p), static_cast<wchar_t>(value), count);
}

static void clear_target(const ViewTarget &t)
{
    if (t.pitch == t.width) fill_pixels(t.pixels, static_cast<size_t>(t.width) * t.height, view_background);
    else
        for (int y = 0; y < t.height; y++) fill_pixels(t.pixels + y * t.pitch, t.width, view_background);
}

// Rounds to the nearest whole number, halves up; quicker than lround, which
// the drawing calls several times a cell.
// Rounds to the nearest whole number, halves up, for |x| up to a million
// (far beyond any zoom's picture); without a call to floor, which the
// baseline instruction set has no instruction for.
static int round_to_int(double x)
{
    constexpr double offset = 1 << 20;
    return static_cast<int>(std::clamp(x, -offset + 1, offset) + 0.5 + offset) - (1 << 20);
}

// The posts to draw sorted by depth, nearest first: two passes of a radix
// sort on the depth's bytes, which keeps the order of equal depths.
static void sort_draws()
{
    sorted_draws.resize(draws.size());
    for (int shift = 0; shift < 16; shift += 8) {
        size_t counts[257] = {};
        for (const PostDraw &d : draws) counts[((d.depth >> shift) & 255) + 1]++;
        for (int i = 0; i < 256; i++) counts[i + 1] += counts[i];
        for (const PostDraw &d : draws) sorted_draws[counts[(d.depth >> shift) & 255]++] = d;
        draws.swap(sorted_draws);
    }
}

// What of the volume can show from some view, worked out again when the
// volume or the tables change (a few microseconds): the posts with a lit
// cell, and for each of them its sides that some lit cell shows on (no lit
// neighbour beside it), each with those layers. A full volume's posts inside
// the disc have none.
struct ExposedSide {
    float dx, dy;
    uint64_t layers;
};
static std::vector<ExposedSide> exposed;
static std::vector<int16_t> lit_posts;
static int exposed_start[post_count + 1];
static uint32_t exposed_mark;

static void find_exposed()
{
    exposed.clear();
    lit_posts.clear();
    for (int p = 0; p < post_count; p++) {
        exposed_start[p] = static_cast<int>(exposed.size());
        uint64_t lit = post_layers[p];
        if (lit == 0 || hull_count[p] == 0) continue;
        lit_posts.push_back(static_cast<int16_t>(p));
        for (const PostSide *s = &sides[side_start[p]], *end = s + side_count[p]; s < end; s++) {
            uint64_t shown = s->other < 0 ? lit : lit & ~post_layers[s->other];
            if (shown) exposed.push_back(ExposedSide{s->dx, s->dy, shown});
        }
    }
    exposed_start[post_count] = static_cast<int>(exposed.size());
    exposed_mark = volume_mark;
    exposed_known = true;
}

// The layers of post p whose side towards the viewer is open: no lit
// neighbour covers it there.
static uint64_t open_sides(int p, const Projection &j)
{
    uint64_t open = 0;
    float sa = static_cast<float>(j.sa), ca = static_cast<float>(j.ca);
    // Without branches: whether a side faces the viewer is as good as random.
    for (const ExposedSide *s = exposed.data() + exposed_start[p], *end = exposed.data() + exposed_start[p + 1];
         s < end; s++)
        open |= s->dx * sa + s->dy * ca < -1e-6f ? s->layers : 0;
    return open;
}

// Where post p lands: its columns, the row and depth of its centre at world
// height 0, and the extents that its cells' rectangles take about the centre
// row: the whole cell, and the band of its side alone.
struct PostPlace {
    int u0, u1;
    double row, depth, whole_top, whole_bottom, band_top, band_bottom;
};
// This frame's places of the posts drawn, worked out in the order of the
// posts, where their tables lie one after another.
static PostPlace places[post_count];

// The least and greatest of post p's hull corners along the picture's
// across axis (ca, -sa) and ahead axis (sa, ca): {lo_u, hi_u, lo_a, hi_a}.
static void hull_extents(int p, float ca, float sa, float out[4])
{
#ifdef __SSE2__
    __m128 c = _mm_set1_ps(ca), s = _mm_set1_ps(sa);
    __m128 lo_u = _mm_set1_ps(1e9f), hi_u = _mm_set1_ps(-1e9f), lo_a = lo_u, hi_a = hi_u;
    const float *g = hull_groups.data() + hull_start[p];
    for (int i = 0; i < hull_count[p]; i++, g += 8) {
        __m128 x = _mm_loadu_ps(g), y = _mm_loadu_ps(g + 4);
        __m128 u = _mm_sub_ps(_mm_mul_ps(x, c), _mm_mul_ps(y, s)), a = _mm_add_ps(_mm_mul_ps(x, s), _mm_mul_ps(y, c));
        lo_u = _mm_min_ps(lo_u, u);
        hi_u = _mm_max_ps(hi_u, u);
        lo_a = _mm_min_ps(lo_a, a);
        hi_a = _mm_max_ps(hi_a, a);
    }
    // The least values as negated greatest ones, then the four reduced at once.
    __m128 zero = _mm_setzero_ps();
    __m128 r0 = _mm_sub_ps(zero, lo_u), r1 = hi_u, r2 = _mm_sub_ps(zero, lo_a), r3 = hi_a;
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    __m128 m = _mm_max_ps(_mm_max_ps(r0, r1), _mm_max_ps(r2, r3));
    _mm_storeu_ps(out, _mm_mul_ps(m, _mm_setr_ps(-1, 1, -1, 1)));
#else
    out[0] = out[2] = 1e9f;
    out[1] = out[3] = -1e9f;
    const float *g = hull_groups.data() + hull_start[p];
    for (int i = 0; i < 4 * hull_count[p]; i++) {
        float x = g[i / 4 * 8 + i % 4], y = g[i / 4 * 8 + 4 + i % 4];
        float u = x * ca - y * sa, a = x * sa + y * ca;
        out[0] = std::min(out[0], u);
        out[1] = std::max(out[1], u);
        out[2] = std::min(out[2], a);
        out[3] = std::max(out[3], a);
    }
#endif
}

static PostPlace place_post(int p, const ViewAngles &view, const Projection &j)
{
    double dx = post_x[p] - view.center[0], dy = post_y[p] - view.center[1];
    double across = dx * j.ca - dy * j.sa, ahead = dx * j.sa + dy * j.ca;
    float ext[4];
    hull_extents(p, static_cast<float>(j.ca), static_cast<float>(j.sa), ext);
    double lo_u = ext[0], hi_u = ext[1], lo_a = ext[2], hi_a = ext[3];
    PostPlace place;
    double uc = j.half_w + j.k * across;
    place.u0 = round_to_int(uc + j.k * lo_u);
    place.u1 = round_to_int(uc + j.k * hi_u);
    place.row = j.half_h + j.k * view.center[2] * j.ce - j.k * ahead * j.se;
    place.depth = ahead * j.ce + view.center[2] * j.se;
    double kc = j.k * j.ce * layer_height / 2;
    double s_lo = std::min(lo_a * j.k * j.se, hi_a * j.k * j.se), s_hi = std::max(lo_a * j.k * j.se, hi_a * j.k * j.se);
    place.whole_top = -kc - s_hi;
    place.whole_bottom = kc - s_lo;
    double edge = j.se >= 0 ? s_lo : s_hi;  // the face's edge nearer the viewer
    place.band_top = -kc - edge;
    place.band_bottom = kc - edge;
    return place;
}

// How a row of a post's columns is stored: under 4 pixels one by one; 4 to
// 16 pixels (most posts) four 4-pixel stores that may overlap, the same four
// for all such widths, so that posts of different widths take the same
// path; wider a loop of them, the last overlapping.
enum RowKind { narrow_rows, rows_to_16, wide_rows };

static RowKind row_kind(int n)
{
#ifdef __SSE2__
    return n < 4 ? narrow_rows : n <= 16 ? rows_to_16 : wide_rows;
#else
    (void)n;
    return narrow_rows;
#endif
}

// Paints rows v0..v1 - 1 of the n columns from `column` (row 0's pixel).
template <RowKind kind>
static void paint_rows(uint32_t *column, long pitch, int n, int v0, int v1, uint32_t color)
{
    uint32_t *row = column + v0 * pitch, *end = column + v1 * pitch;
#ifdef __SSE2__
    __m128i c = _mm_set1_epi32(static_cast<int>(color));
    auto store = [&](uint32_t *p) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), c); };
    for (; row < end; row += pitch) {
        if constexpr (kind == rows_to_16) {
            store(row);
            store(row + std::min(4, n - 4));
            store(row + std::max(n - 8, 0));
            store(row + n - 4);
        } else if constexpr (kind == wide_rows) {
            for (int i = 0; i + 4 < n; i += 4) store(row + i);
            store(row + n - 4);
        } else {
            for (int i = 0; i < n; i++) row[i] = color;
        }
    }
#else
    for (; row < end; row += pitch) std::fill(row, row + n, color);
#endif
}

// What a post's cells need, worked out once for the post: where its columns
// start, and for layer l the row of the middle of its band
// (row0 + l * step), its shade level (level0 + l * level_step, before
// clamping) and the band's and the whole cell's extents about that row.
struct PostRun {
    uint32_t *column;
    long pitch;
    int n, height;
    double row0, step, level0, level_step;
    double band_top, band_bottom, cap_top, cap_bottom;
    const uint8_t *colors;
};

static uint32_t shade_of(const PostRun &r, int side, int l)
{
    int level = std::clamp(static_cast<int>(r.level0 + l * r.level_step), 0, shade_levels - 1);
    return shades[side][level][r.colors[l]];
}

// Paints a post's cells nearest first, each in the rows that no nearer cell
// of the post has taken. Seen from above the nearer cells are the higher
// ones, which lie higher in the picture, so a cell shows below the rows
// taken so far; from below, above them. A run of cells in neighbouring
// layers is one stack of bands, each starting where the last ended, with a
// cap (the cell of the run nearest the viewer, drawn whole) at its near
// end. Every row of the post is painted once.
template <RowKind kind, bool above>
static void paint_post(const PostRun &r, uint64_t cap, uint64_t open)
{
    int taken = above ? 0 : r.height;  // the edge of the rows painted so far
    for (uint64_t cells = cap | open; cells;) {
        int l = above ? __builtin_ctzll(cells) : 63 - __builtin_clzll(cells);
        uint64_t beyond = above ? ~(cells >> l) : ~(cells << (63 - l));  // its first unset bit ends the run
        int length = beyond == 0 ? 64 : above ? __builtin_ctzll(beyond) : __builtin_clzll(beyond);
        uint64_t run = length == 64 ? ~uint64_t(0) : ((uint64_t(1) << length) - 1) << (above ? l : l - length + 1);
        cells &= ~run;
        double row = r.row0 + l * r.step;
        bool is_cap = (cap >> l) & 1;
        double top = is_cap ? r.cap_top : r.band_top, bottom = is_cap ? r.cap_bottom : r.band_bottom;
        int v0 = round_to_int(row + top), v1 = round_to_int(row + bottom);
        v0 = std::max(v0, above ? taken : 0);
        v1 = std::min(v1, above ? r.height : taken);
        if (v0 < v1) {
            paint_rows<kind>(r.column, r.pitch, r.n, v0, v1, shade_of(r, is_cap ? 0 : 1, l));
            view_cells_drawn++;
        }
        // The rest of the run: bands, each from the last one's edge.
        double edge = above ? row + r.band_bottom : row + r.band_top;
        int at = above ? std::max(v1, taken) : std::min(v0, taken);
        for (int i = 1; i < length; i++) {
            int m = above ? l + i : l - i;
            edge += above ? r.step : -r.step;
            int next = round_to_int(edge);
            if (above) {
                next = std::min(next, r.height);
                if (next > at) paint_rows<kind>(r.column, r.pitch, r.n, at, next, shade_of(r, 1, m));
                at = std::max(at, next);
            } else {
                next = std::max(next, 0);
                if (next < at) paint_rows<kind>(r.column, r.pitch, r.n, next, at, shade_of(r, 1, m));
                at = std::min(at, next);
            }
        }
        view_cells_drawn += length - 1;
        taken = at;
    }
}

// Paints post p's cells where they land: caps as whole cells, the others as
// bands of their side.
static void draw_post(const PostDraw &d, const Projection &j, const ViewTarget &t)
{
    int p = d.post;
    const PostPlace &place = places[p];
    int u0 = std::max(place.u0, 0), u1 = std::min(place.u1, t.width);
    if (u0 >= u1) return;
    bool above = j.se >= 0;
    PostRun r;
    r.column = t.pixels + u0;
    r.pitch = t.pitch;
    r.n = u1 - u0;
    r.height = t.height;
    r.row0 = place.row - j.layer_row[0];
    r.step = j.layer_row[0] - j.layer_row[1];
    double depth_base = (place.depth + j.depth_bias) * j.depth_scale, to_level = shade_levels / 65001.0;
    r.level0 = (depth_base - j.layer_depth[0]) * to_level;
    r.level_step = (j.layer_depth[0] - j.layer_depth[1]) * to_level;
    r.band_top = place.band_top;
    r.band_bottom = place.band_bottom;
    r.cap_top = place.whole_top;
    r.cap_bottom = place.whole_bottom;
    r.colors = volume + p * layer_count;
    auto paint = [&](auto kind) {
        if (above) paint_post<decltype(kind)::value, true>(r, d.cap, d.side);
        else paint_post<decltype(kind)::value, false>(r, d.cap, d.side);
    };
    switch (row_kind(r.n)) {
    case narrow_rows: paint(std::integral_constant<RowKind, narrow_rows>()); break;
    case rows_to_16: paint(std::integral_constant<RowKind, rows_to_16>()); break;
    case wide_rows: paint(std::integral_constant<RowKind, wide_rows>()); break;
    }
}

// Posts are columns that neighbouring posts' columns do not reach into, so
// painting whole posts farthest first, each post's rows showing its nearest
// cell there, lets nearer cells cover farther ones as a depth buffer would,
// without one to clear and test.
void draw_view(const ViewAngles &view, const ViewTarget &target)
{
    clear_target(target);
    draws.clear();
    view_cells_drawn = 0;
    Projection j = projection_of(view, target.width, target.height);
    bool sides_show = j.ce > 1e-6;
    if (!exposed_known || exposed_mark != volume_mark) find_exposed();
    for (int p : lit_posts) {
        uint64_t lit = post_layers[p];
        uint64_t cap = j.se >= 0 ? lit & ~(lit << 1) : lit & ~(lit >> 1);
        uint64_t side = sides_show ? open_sides(p, j) : 0;
        if ((cap | side) == 0) continue;
        places[p] = place_post(p, view, j);
        double dx = post_x[p] - view.center[0], dy = post_y[p] - view.center[1];
        double depth = (dx * j.sa + dy * j.ca) * j.ce + view.center[2] * j.se;
        int key = std::clamp(static_cast<int>((depth + j.depth_bias) * j.depth_scale), 0, 65000);
        draws.push_back(PostDraw{static_cast<uint16_t>(key), static_cast<int16_t>(p), cap, side});
    }
    sort_draws();
    for (size_t i = draws.size(); i-- > 0;) draw_post(draws[i], j, target);
}

void fit_view(ViewAngles *view)
{
    double lo[3] = {1e9, 1e9, 1e9}, hi[3] = {-1e9, -1e9, -1e9};
    for (int p = 0; p < post_count; p++) {
        uint64_t lit = post_layers[p];
        if (lit == 0 || hull_count[p] == 0) continue;
        const std::vector<double> &h = hull_points[p];
        for (size_t i = 0; i < h.size(); i += 2) {
            lo[0] = std::min(lo[0], post_x[p] + h[i]);
            hi[0] = std::max(hi[0], post_x[p] + h[i]);
            lo[1] = std::min(lo[1], post_y[p] + h[i + 1]);
            hi[1] = std::max(hi[1], post_y[p] + h[i + 1]);
        }
        int top = __builtin_ctzll(lit), bottom = 63 - __builtin_clzll(lit);
        hi[2] = std::max(hi[2], layer_world_z(top) + layer_height / 2);
        lo[2] = std::min(lo[2], layer_world_z(bottom) - layer_height / 2);
    }
    if (lo[0] > hi[0]) {
        view->zoom = 1;
        for (double &c : view->center) c = 0;
        return;
    }
    double r2 = 0;
    for (int i = 0; i < 3; i++) {
        view->center[i] = (lo[i] + hi[i]) / 2;
        r2 += (hi[i] - lo[i]) * (hi[i] - lo[i]) / 4;
    }
    view->zoom = volume_radius() / std::max(std::sqrt(r2), 2.0);
}
