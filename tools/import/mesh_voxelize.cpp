// The vertical lines through the pixel centres meet the triangles in exact
// integer arithmetic: the corners are rounded to 1/65536 of a pixel, and a
// line through a shared edge or corner is moved, symbolically, by an
// infinitesimal step right and a smaller one down, so that it crosses exactly
// one of the triangles that meet there, and none that stands on edge.
#include "tools/import/mesh_voxelize.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

#include "tools/common/work_threads.h"

constexpr double fixed_one = 65536.0;
constexpr double fixed_limit = 1099511627776.0;  // 2^40: 2^24 pixels
using wide = __int128;

struct Point2 {
    int64_t x, v;
};

static int64_t floor_div(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// Rounded to the nearest whole fixed-point step, halves away from zero (as
// llround, without its call): the fraction of a value this small is exact.
static int64_t to_fixed(double value)
{
    double scaled = std::clamp(value * fixed_one, -fixed_limit, fixed_limit);
    if (std::isnan(scaled)) return std::llround(scaled);
    int64_t whole = static_cast<int64_t>(scaled);
    double fraction = scaled - static_cast<double>(whole);
    return whole + (fraction >= 0.5) - (fraction <= -0.5);
}

// Twice the signed area of (a, b, p), as seen from above; zero is broken by
// the symbolic step of p: first to the right (+x), then down (+v).
static wide orient(Point2 a, Point2 b, Point2 p)
{
    wide value = static_cast<wide>(b.x - a.x) * (p.v - a.v) - static_cast<wide>(b.v - a.v) * (p.x - a.x);
    if (value != 0) return value;
    if (b.v != a.v) return a.v > b.v ? 1 : -1;
    return b.x > a.x ? 1 : (b.x < a.x ? -1 : 0);
}

// display_corners, inline in the passes over every triangle.
[[gnu::always_inline]] static inline void corners_at(const DisplayMesh &mesh, size_t t, double out[9])
{
    if (mesh.display) {
        memcpy(out, mesh.display + 9 * t, 9 * sizeof(double));
        return;
    }
    const float *c = mesh.model + 9 * t;
    for (int i = 0; i < 3; i++) {
        const double in[3] = {c[3 * i], c[3 * i + 1], c[3 * i + 2]};
        apply_affine(mesh.to_display, in, out + 3 * i);
    }
}

struct Crossing {
    int32_t pixel;
    float depth;  // layer coordinate where the line meets the triangle
    int8_t turn;  // +1 or -1, by the triangle's orientation seen from above
};

// Whether the box of triangle c (display corners) across x and v, widened
// by the rounding to fixed point, may hold a pixel centre of the view: most
// triangles of a fine mesh hold none, and cross no line. True where a
// corner is not a finite number.
static bool may_hold_centre(const double *c)
{
    constexpr double margin = 1 / fixed_one;
    for (int a = 0; a < 2; a++) {
        if (!std::isfinite(c[a]) || !std::isfinite(c[3 + a]) || !std::isfinite(c[6 + a])) return true;
        double lo = std::min({c[a], c[3 + a], c[6 + a]}), hi = std::max({c[a], c[3 + a], c[6 + a]});
        double first = std::max(0.0, std::ceil(lo - margin - 0.5)),
               last = std::min(top_view_size - 1.0, std::floor(hi + margin - 0.5));
        if (first > last) return false;
    }
    return true;
}

// The pixel centres straight above or below triangle c (display corners),
// where the triangle meets their vertical lines.
static void add_crossings(const double *c, std::vector<Crossing> *out)
{
    if (!may_hold_centre(c)) return;
    Point2 p[3];
    for (int i = 0; i < 3; i++) p[i] = {to_fixed(c[3 * i]), to_fixed(c[3 * i + 1])};
    wide area =
        static_cast<wide>(p[1].x - p[0].x) * (p[2].v - p[0].v) - static_cast<wide>(p[1].v - p[0].v) * (p[2].x - p[0].x);
    if (area == 0) return;  // on edge: no line passes through it
    int8_t turn = area > 0 ? 1 : -1;
    int64_t lo_x = std::min({p[0].x, p[1].x, p[2].x}), hi_x = std::max({p[0].x, p[1].x, p[2].x});
    int64_t lo_v = std::min({p[0].v, p[1].v, p[2].v}), hi_v = std::max({p[0].v, p[1].v, p[2].v});
    // The pixels k whose centre k + 1/2 lies within the triangle's box.
    const int64_t half = 32768, one = 65536;
    auto first_centre = [&](int64_t lo) { return std::max<int64_t>(0, -floor_div(half - lo, one)); };
    auto last_centre = [&](int64_t hi) { return std::min<int64_t>(top_view_size - 1, floor_div(hi - half, one)); };
    int64_t x0 = first_centre(lo_x), x1 = last_centre(hi_x), v0 = first_centre(lo_v), v1 = last_centre(hi_v);
    for (int64_t v = v0; v <= v1; v++)
        for (int64_t x = x0; x <= x1; x++) {
            Point2 centre = {x * one + half, v * one + half};
            wide e0 = orient(p[1], p[2], centre), e1 = orient(p[2], p[0], centre), e2 = orient(p[0], p[1], centre);
            bool in = turn > 0 ? (e0 > 0 && e1 > 0 && e2 > 0) : (e0 < 0 && e1 < 0 && e2 < 0);
            if (!in) continue;
            double w0 = static_cast<double>(e0), w1 = static_cast<double>(e1), w2 = static_cast<double>(e2);
            double depth = (w0 * c[2] + w1 * c[5] + w2 * c[8]) / (w0 + w1 + w2);
            out->push_back({static_cast<int32_t>(v * top_view_size + x), static_cast<float>(depth), turn});
        }
}

// Along each vertical line, the samples that the faces above them and those
// below them both wind around (all of them within the box of `samples`).
static void fill_inside(std::vector<Crossing> &crossings, MeshSamples *samples)
{
    // By pixel (counted into place), then by depth within each pixel.
    std::vector<uint32_t> starts(map_pixels + 1, 0);
    for (const Crossing &c : crossings) starts[c.pixel + 1]++;
    for (int p = 0; p < map_pixels; p++) starts[p + 1] += starts[p];
    std::vector<Crossing> sorted(crossings.size());
    for (const Crossing &c : crossings) sorted[starts[c.pixel]++] = c;
    crossings.swap(sorted);
    for (size_t first = 0; first < crossings.size();) {
        size_t end = first;
        while (end < crossings.size() && crossings[end].pixel == crossings[first].pixel) end++;
        std::sort(crossings.begin() + first, crossings.begin() + end,
                  [](const Crossing &a, const Crossing &b) { return a.depth < b.depth; });
        first = end;
    }
    const int layer_step = (samples->hi[0] - samples->lo[0] + 1) * (samples->hi[1] - samples->lo[1] + 1);
    for (size_t first = 0; first < crossings.size();) {
        size_t end = first;
        int total = 0;
        for (; end < crossings.size() && crossings[end].pixel == crossings[first].pixel; end++)
            total += crossings[end].turn;
        int x = crossings[first].pixel % top_view_size, v = crossings[first].pixel / top_view_size, above = 0;
        int at = box_offset(*samples, x, v, samples->lo[2]);  // in the box, unless corners are not numbers
        size_t next = first;
        for (int l = samples->lo[2]; at >= 0 && l <= samples->hi[2]; l++, at += layer_step) {
            float centre = static_cast<float>(l) + 0.5f;
            for (; next < end && crossings[next].depth < centre; next++) above += crossings[next].turn;
            if (above != 0 && total - above != 0) samples->inside[at] = 1;
        }
        first = end;
    }
}

// Whether every edge is met as often in one direction as in the other, by
// a sum over the edges of a hash of each (from, to) against the same sum of
// (to, from): equal for a closed surface, and otherwise equal only by a
// chance of about one in 2^64. An edge's hash is the product of its first
// corner's (an odd number) and its second's turned by some bits, so that
// each corner is hashed once.
static uint64_t mix(uint64_t h)
{
    h ^= h >> 30;
    h *= 0xbf58476d1ce4e5b9ull;
    h ^= h >> 27;
    h *= 0x94d049bb133111ebull;
    return h ^ (h >> 31);
}

static uint64_t point_hash(const double *p)
{
    static const uint64_t weights[3] = {0x9e3779b97f4a7c15ull, 0xc2b2ae3d27d4eb4full, 0x165667b19e3779f9ull};
    uint64_t h = 0;
    for (int a = 0; a < 3; a++) {
        double value = p[a] + 0.0;  // -0 and +0 are the same point
        uint64_t bits;
        memcpy(&bits, &value, sizeof bits);
        h += (bits << (21 * a) | bits >> (64 - 21 * a) % 64) * weights[a];
    }
    return mix(h) | 1;
}

static uint64_t edge_hash(uint64_t from, uint64_t to) { return from * (to << 29 | to >> 35); }

struct EdgeBalance {
    uint64_t forward = 0, backward = 0;
};

static void add_edges(const double *c, EdgeBalance *balance)
{
    const uint64_t h[3] = {point_hash(c), point_hash(c + 3), point_hash(c + 6)};
    for (int i = 0; i < 3; i++) {
        uint64_t from = h[i], to = h[(i + 1) % 3];
        balance->forward += edge_hash(from, to);
        balance->backward += edge_hash(to, from);
    }
}

// Distances are measured with a layer two pixels high: z = 2 l.
struct Vec3 {
    double x, y, z;
};
static_assert(sizeof(Vec3) == 3 * sizeof(double), "a Vec3 is its three numbers");
static Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
static double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
static Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

static void triangle_at(const double *c, Vec3 q[3])
{
    for (int i = 0; i < 3; i++) q[i] = {c[3 * i], c[3 * i + 1], 2 * c[3 * i + 2]};
}

static void triangle_at(const DisplayMesh &mesh, size_t t, Vec3 q[3])
{
    double c[9];
    corners_at(mesh, t, c);
    triangle_at(c, q);
}

static Vec3 sample_centre(int sample)
{
    int x = sample % top_view_size, v = sample / top_view_size % top_view_size, l = sample / map_pixels;
    return {x + 0.5, v + 0.5, 2.0 * l + 1.0};
}

// The regions of corner k (1 or 2) and of the edge from corner 0 to it.
// `own` and `other` are p - q[k] along this corner's edge from corner 0 and
// along the other one; `near` and `far` the same of p - q[0]. True, with
// the weights, when p lies in one of them; `area` is the face weight of
// the third corner.
static bool corner_or_edge(int k, double near, double far, double own, double other, double *area, double w[3])
{
    w[3 - k] = 0;
    if (own >= 0 && other <= own) {
        w[0] = 0, w[k] = 1;
        return true;
    }
    *area = near * other - own * far;
    if (*area <= 0 && near >= 0 && own <= 0) {
        double s = near - own > 0 ? near / (near - own) : 0;
        w[0] = 1 - s, w[k] = s;
        return true;
    }
    return false;
}

// The point of triangle q nearest to p as corner weights, by the regions of
// the triangle's corners, edges and face.
static void closest_weights(const Vec3 q[3], const Vec3 &p, double w[3])
{
    Vec3 ab = q[1] - q[0], ac = q[2] - q[0], ap = p - q[0];
    double d1 = dot(ab, ap), d2 = dot(ac, ap);
    auto set = [&](double a, double b, double c) { w[0] = a, w[1] = b, w[2] = c; };
    if (d1 <= 0 && d2 <= 0) return set(1, 0, 0);
    Vec3 bp = p - q[1], cp = p - q[2];
    double d3 = dot(ab, bp), d4 = dot(ac, bp), vc = 0;
    if (corner_or_edge(1, d1, d2, d3, d4, &vc, w)) return;
    double d5 = dot(ab, cp), d6 = dot(ac, cp), vb = 0;
    if (corner_or_edge(2, d2, d1, d6, d5, &vb, w)) return;
    double va = d3 * d6 - d5 * d4;
    if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0) {
        double s = (d4 - d3) + (d5 - d6) > 0 ? (d4 - d3) / ((d4 - d3) + (d5 - d6)) : 0;
        return set(0, 1 - s, s);
    }
    double sum = va + vb + vc;
    if (!(sum > 0)) return set(1, 0, 0);  // a degenerate triangle: its first corner
    set(va / sum, vb / sum, vc / sum);
}

static double squared_distance(const Vec3 q[3], const double w[3], const Vec3 &p)
{
    Vec3 point = {w[0] * q[0].x + w[1] * q[1].x + w[2] * q[2].x, w[0] * q[0].y + w[1] * q[1].y + w[2] * q[2].y,
                  w[0] * q[0].z + w[1] * q[1].z + w[2] * q[2].z};
    Vec3 d = p - point;
    return dot(d, d);
}

// Whether triangle q meets the box around `centre` with half sizes `half`,
// by the separating axes of a box and a triangle.
static bool touches_box(const Vec3 q[3], Vec3 centre, Vec3 half)
{
    Vec3 a = q[0] - centre, b = q[1] - centre, c = q[2] - centre;
    const Vec3 edges[3] = {b - a, c - b, a - c};
    const Vec3 box_axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    auto separated = [&](Vec3 axis, bool half_open) {
        double pa = dot(a, axis), pb = dot(b, axis), pc = dot(c, axis);
        double r = half.x * std::fabs(axis.x) + half.y * std::fabs(axis.y) + half.z * std::fabs(axis.z);
        double lo = std::min({pa, pb, pc}), hi = std::max({pa, pb, pc});
        return half_open ? lo >= r || hi < -r : lo > r || hi < -r;
    };
    // The box holds its low faces and not its high ones, as a pixel and a
    // layer do, so a face on a boundary belongs to one box.
    for (const Vec3 &axis : box_axes)
        if (separated(axis, true)) return false;
    if (separated(cross(edges[0], edges[1]), false)) return false;
    for (const Vec3 &edge : edges)
        for (const Vec3 &axis : box_axes)
            if (separated(cross(edge, axis), false)) return false;
    return true;
}

// Samples whose box the triangle's bounding box reaches measure their
// distance to it; those it passes within a box's half diagonal of become
// seeds of the nearest-triangle map.
constexpr double seed_reach2 = 0.25 + 0.25 + 1.0;

// The samples near triangle c (display corners) in rows band_from to
// band_to measure their distance to it, as far as `wants` asks: the
// nearest triangle and the boxes it passes through.
static void measure_near_samples(const double *c, int32_t t, SampleWants wants, int band_from, int band_to,
                                 std::vector<float> *distance2, MeshSamples *samples)
{
    const Vec3 half = {0.5, 0.5, 1.0};
    Vec3 q[3];
    triangle_at(c, q);
    double lo[3], hi[3];
    lo[0] = std::min({q[0].x, q[1].x, q[2].x}), hi[0] = std::max({q[0].x, q[1].x, q[2].x});
    lo[1] = std::min({q[0].y, q[1].y, q[2].y}), hi[1] = std::max({q[0].y, q[1].y, q[2].y});
    lo[2] = std::min({q[0].z, q[1].z, q[2].z}) / 2, hi[2] = std::max({q[0].z, q[1].z, q[2].z}) / 2;
    const int limit[3] = {top_view_size - 1, top_view_size - 1, layer_count - 1};
    int from[3], to[3];
    for (int a = 0; a < 3; a++) {
        if (!(hi[a] >= 0 && lo[a] < limit[a] + 1)) return;  // outside the volume
        from[a] = static_cast<int>(std::max(0.0, std::floor(std::max(lo[a], -1.0))));
        to[a] = static_cast<int>(std::min<double>(limit[a], std::floor(std::min(hi[a], limit[a] + 1.0))));
    }
    // Samples farther from the triangle's plane than a seed's reach (which
    // is also the farthest a box meeting the triangle can be) are passed
    // over, so a large slanted triangle costs its area, not its box.
    Vec3 normal = cross(q[1] - q[0], q[2] - q[0]);
    double length = std::sqrt(dot(normal, normal));
    bool has_plane = length > 0;
    if (has_plane) normal = {normal.x / length, normal.y / length, normal.z / length};
    const double reach = std::sqrt(seed_reach2);
    for (int l = from[2]; l <= to[2]; l++)
        for (int v = std::max(from[1], band_from); v <= std::min(to[1], band_to); v++) {
            int row = box_offset(*samples, from[0], v, l) - from[0];
            for (int x = from[0]; x <= to[0]; x++) {
                int s = row + x;
                Vec3 p = {x + 0.5, v + 0.5, 2.0 * l + 1.0};
                if (has_plane && std::fabs(dot(normal, p - q[0])) > reach) continue;
                if (wants.nearest) {
                    double w[3];
                    closest_weights(q, p, w);
                    double d2 = squared_distance(q, w, p);
                    if (d2 <= seed_reach2 && d2 < (*distance2)[s]) {
                        (*distance2)[s] = static_cast<float>(d2);
                        samples->nearest[s] = t;
                    }
                }
                if (wants.surface && !samples->surface[s] && touches_box(q, p, half)) samples->surface[s] = 1;
            }
        }
}

// One line of the distance transform: for each position i, the nearest
// position j with a finite f[j], by (step (i - j))^2 + f[j], and its feature.
static void transform_line(int n, double step2, const double *f, const int32_t *feature, double *d, int32_t *out,
                           std::vector<int> &sites, std::vector<double> &bounds)
{
    sites.clear();
    bounds.clear();
    const double infinity = std::numeric_limits<double>::infinity();
    for (int q = 0; q < n; q++) {
        if (f[q] == infinity) continue;
        while (!sites.empty()) {
            int r = sites.back();
            double s = ((f[q] + step2 * q * q) - (f[r] + step2 * r * r)) / (2 * step2 * (q - r));
            if (s > bounds.back()) {
                sites.push_back(q);
                bounds.push_back(s);
                break;
            }
            sites.pop_back();
            bounds.pop_back();
        }
        if (sites.empty()) {
            sites.push_back(q);
            bounds.push_back(-infinity);
        }
    }
    if (sites.empty()) {
        for (int i = 0; i < n; i++) d[i] = infinity, out[i] = -1;
        return;
    }
    size_t k = 0;
    for (int i = 0; i < n; i++) {
        while (k + 1 < sites.size() && bounds[k + 1] < i) k++;
        int j = sites[k];
        d[i] = step2 * (i - j) * (i - j) + f[j];
        out[i] = feature[j];
    }
}

// The first axis of the distance transform, x, in the box's layers from
// part_from to part_to - 1: each sample of a row with a seed takes the
// nearest seed of the row, the one on its left of two as near, as
// transform_line would. A row without a seed stays as it is.
static void nearest_along_rows(const int n[3], int part_from, int part_to, float *dist, int32_t *feature)
{
    std::vector<int> left(n[0]);
    for (size_t row = static_cast<size_t>(part_from) * n[1]; row < static_cast<size_t>(part_to) * n[1]; row++) {
        float *d = dist + row * n[0];
        int32_t *f = feature + row * n[0];
        int last = -1;
        for (int x = 0; x < n[0]; x++) left[x] = last = f[x] >= 0 ? x : last;
        if (last < 0) continue;
        int right = -1;
        for (int x = n[0] - 1; x >= 0; x--) {
            right = left[x] == x ? x : right;
            int seed = right < 0 || (left[x] >= 0 && x - left[x] <= right - x) ? left[x] : right;
            d[x] = static_cast<float>((x - seed) * (x - seed));
            f[x] = f[seed];
        }
    }
}

// The lines of the box along `axis` (0: x, 1: v, 2: layer, two pixels a
// step) whose positions along the other axes lie in [part_from, part_to) of
// axis `across` (2 for the first two axes, 1 for the layers): each line with
// a finite distance on it goes through transform_line in place. A line
// without one stays infinite, its features -1. Lines across x are taken in
// blocks of neighbours, so that each cache line is read once.
static void transform_lines(const int n[3], int axis, int part_from, int part_to, float *dist, int32_t *feature)
{
    constexpr int block = 16;
    const size_t strides[3] = {1, static_cast<size_t>(n[0]), static_cast<size_t>(n[0]) * n[1]};
    const double steps2[3] = {1, 1, 4};
    const int length = n[axis], across = axis == 2 ? 1 : 2, other = axis == 0 ? 1 : 0;
    const size_t stride = strides[axis];
    const int width = axis == 0 ? 1 : block;  // lines side by side in memory
    std::vector<int> sites;
    std::vector<double> bounds, line_f(length * width), line_d(length * width);
    std::vector<int32_t> line_in(length * width), line_out(length * width);
    for (int a = part_from; a < part_to; a++)
        for (int b = 0; b < n[other]; b += width) {
            int lines = std::min(width, n[other] - b);
            size_t first = a * strides[across] + b * strides[other];
            bool any = false;
            for (int i = 0; i < length; i++)
                for (int j = 0; j < lines; j++) {
                    size_t k = first + i * stride + j;
                    line_f[j * length + i] = dist[k], line_in[j * length + i] = feature[k];
                    any = any || feature[k] >= 0;
                }
            if (!any) continue;
            for (int j = 0; j < lines; j++)
                transform_line(length, steps2[axis], &line_f[j * length], &line_in[j * length], &line_d[j * length],
                               &line_out[j * length], sites, bounds);
            for (int i = 0; i < length; i++)
                for (int j = 0; j < lines; j++) {
                    size_t k = first + i * stride + j;
                    dist[k] = static_cast<float>(line_d[j * length + i]), feature[k] = line_out[j * length + i];
                }
        }
}

// Every sample of the box takes the nearest triangle of the nearest seed,
// by an exact Euclidean distance transform, one axis after the other; the
// distances are whole squares of sample steps, exact in a float. Each pass
// takes the first of the nearest positions along its line, so of the seeds
// equally near a sample it takes the first in sample_index order. On
// entry, `nearest` holds the seeds' triangles (-1 elsewhere); `dist` is
// scratch of the box's size.
static void spread_nearest(const MeshSamples &box, std::vector<float> *dist, std::vector<int32_t> *nearest)
{
    const int n[3] = {box.hi[0] - box.lo[0] + 1, box.hi[1] - box.lo[1] + 1, box.hi[2] - box.lo[2] + 1};
    const size_t count = nearest->size();
    int threads = threads_for(count, 16384);
    for (int axis = 0; axis < 3; axis++) {
        int parts = n[axis == 2 ? 1 : 2];
        auto work = [&](int k) {
            int from = parts * k / threads, to = parts * (k + 1) / threads;
            if (axis == 0) nearest_along_rows(n, from, to, dist->data(), nearest->data());
            else transform_lines(n, axis, from, to, dist->data(), nearest->data());
        };
        run_threads(threads, work);
    }
}

// The generalized winding number of an open surface, by a tree of the
// triangles: a cluster seen from farther than `far_ratio` times its radius
// counts as one dipole (its area-weighted normal at its centroid), nearer
// ones triangle by triangle with their exact solid angle.
constexpr double far_ratio = 3.0;
constexpr int leaf_triangles = 8;

struct WindingNode {
    Vec3 centre, normal;  // area-weighted centroid; half the sum of the corner cross products
    double radius2;       // squared distance from the centre to the farthest corner
    int first, count;     // triangles order[first, first + count)
    int left, right;      // children, -1 for a leaf
};

struct WindingTree {
    std::vector<Vec3> q;  // 3 corners a triangle, a layer two pixels high
    std::vector<int> order;
    std::vector<WindingNode> nodes;
};

static Vec3 area_normal(const Vec3 *q)
{
    Vec3 n = cross(q[1] - q[0], q[2] - q[0]);
    return {n.x / 2, n.y / 2, n.z / 2};
}

// The node over triangles order[first, first + count), its children split at
// the median of their centroids along the longest side of the centroids' box.
static int build_node(WindingTree *tree, int first, int count)
{
    WindingNode node{};
    double area = 0;
    Vec3 lo = {1e300, 1e300, 1e300}, hi = {-1e300, -1e300, -1e300}, sum = {0, 0, 0};
    for (int k = first; k < first + count; k++) {
        const Vec3 *q = &tree->q[3 * tree->order[k]];
        Vec3 n = area_normal(q);
        double a = std::sqrt(dot(n, n));
        Vec3 mid = {(q[0].x + q[1].x + q[2].x) / 3, (q[0].y + q[1].y + q[2].y) / 3, (q[0].z + q[1].z + q[2].z) / 3};
        node.normal = {node.normal.x + n.x, node.normal.y + n.y, node.normal.z + n.z};
        sum = {sum.x + a * mid.x, sum.y + a * mid.y, sum.z + a * mid.z};
        area += a;
        lo = {std::min(lo.x, mid.x), std::min(lo.y, mid.y), std::min(lo.z, mid.z)};
        hi = {std::max(hi.x, mid.x), std::max(hi.y, mid.y), std::max(hi.z, mid.z)};
    }
    node.centre = area > 0 ? Vec3{sum.x / area, sum.y / area, sum.z / area}
                           : Vec3{(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2};
    for (int k = first; k < first + count; k++)
        for (int i = 0; i < 3; i++) {
            Vec3 d = tree->q[3 * tree->order[k] + i] - node.centre;
            node.radius2 = std::max(node.radius2, dot(d, d));
        }
    node.first = first, node.count = count, node.left = node.right = -1;
    int index = static_cast<int>(tree->nodes.size());
    tree->nodes.push_back(node);
    if (count <= leaf_triangles) return index;
    Vec3 size = hi - lo;
    int axis = size.x >= size.y && size.x >= size.z ? 0 : (size.y >= size.z ? 1 : 2);
    auto key = [&](int t) {
        const Vec3 *q = &tree->q[3 * t];
        return axis == 0 ? q[0].x + q[1].x + q[2].x : axis == 1 ? q[0].y + q[1].y + q[2].y : q[0].z + q[1].z + q[2].z;
    };
    int half = count / 2;
    std::nth_element(tree->order.begin() + first, tree->order.begin() + first + half,
                     tree->order.begin() + first + count, [&](int a, int b) { return key(a) < key(b); });
    int left = build_node(tree, first, half);
    int right = build_node(tree, first + half, count - half);
    tree->nodes[index].left = left, tree->nodes[index].right = right;
    return index;
}

// The solid angle of triangle q seen from p (Van Oosterom and Strackee),
// positive when p sees the side its corners turn anticlockwise on.
static double solid_angle(const Vec3 *q, Vec3 p)
{
    Vec3 a = q[0] - p, b = q[1] - p, c = q[2] - p;
    double la = std::sqrt(dot(a, a)), lb = std::sqrt(dot(b, b)), lc = std::sqrt(dot(c, c));
    double det = dot(a, cross(b, c));
    double div = la * lb * lc + dot(a, b) * lc + dot(b, c) * la + dot(c, a) * lb;
    return 2 * std::atan2(det, div);
}

static double winding_number(const WindingTree &tree, Vec3 p)
{
    double omega = 0;
    constexpr int depth = 128;
    int stack[depth], top = 0;
    stack[top++] = 0;
    while (top > 0) {
        const WindingNode &node = tree.nodes[stack[--top]];
        Vec3 d = node.centre - p;
        double d2 = dot(d, d);
        if (d2 > far_ratio * far_ratio * node.radius2) {
            omega += dot(d, node.normal) / (d2 * std::sqrt(d2));
        } else if (node.left < 0 || top + 2 > depth) {
            for (int k = node.first; k < node.first + node.count; k++)
                omega += solid_angle(&tree.q[3 * tree.order[k]], p);
        } else {
            stack[top++] = node.left;
            stack[top++] = node.right;
        }
    }
    return omega / (4 * M_PI);
}

// Inside, for an open surface: the samples within the triangles' box (lo,
// hi in display units) whose winding number is more than one half in size,
// several layers at once.
static void fill_inside_by_winding(const DisplayMesh &mesh, const double lo[3], const double hi[3],
                                   MeshSamples *samples)
{
    WindingTree tree;
    tree.q.resize(3 * mesh.triangles);
    for (size_t t = 0; t < mesh.triangles; t++) triangle_at(mesh, t, &tree.q[3 * t]);
    tree.order.resize(mesh.triangles);
    for (size_t t = 0; t < mesh.triangles; t++) tree.order[t] = static_cast<int>(t);
    tree.nodes.reserve(2 * mesh.triangles / leaf_triangles + 2);
    build_node(&tree, 0, static_cast<int>(mesh.triangles));
    int from[3], to[3];
    const int limit[3] = {top_view_size, top_view_size, layer_count};
    for (int a = 0; a < 3; a++) {  // the sample centres k + 1/2 within [lo, hi]
        from[a] = static_cast<int>(std::clamp(std::ceil(lo[a] - 0.5), 0.0, double(limit[a])));
        to[a] = static_cast<int>(std::clamp(std::floor(hi[a] - 0.5), -1.0, double(limit[a] - 1)));
    }
    auto work = [&](int first_layer, int step) {
        for (int l = from[2] + first_layer; l <= to[2]; l += step)
            for (int v = from[1]; v <= to[1]; v++)
                for (int x = from[0]; x <= to[0]; x++) {
                    int s = sample_index(x, v, l);
                    if (std::fabs(winding_number(tree, sample_centre(s))) > 0.5)
                        samples->inside[box_offset(*samples, x, v, l)] = 1;
                }
    };
    int threads = std::max(1, std::min(thread_count(), to[2] - from[2] + 1));
    run_threads(threads, [&](int k) { work(k, threads); });
}

void display_corners(const DisplayMesh &mesh, size_t t, double out[9]) { corners_at(mesh, t, out); }

// Widens a box of samples by a sample each way, and across to the whole of
// every post with a pixel in it, within the volume.
static void widen_to_posts(int lo[3], int hi[3])
{
    int x0 = std::max(0, lo[0] - 1), x1 = std::min(top_view_size - 1, hi[0] + 1);
    int v0 = std::max(0, lo[1] - 1), v1 = std::min(top_view_size - 1, hi[1] + 1);
    std::vector<uint8_t> touched(post_count + 1);
    for (int v = v0; v <= v1; v++)
        for (int x = x0; x <= x1; x++) touched[pixel_post[v * top_view_size + x] + 1] = 1;
    for (int v = 0; v < top_view_size; v++)
        for (int x = 0; x < top_view_size; x++) {
            int p = pixel_post[v * top_view_size + x];
            if (p >= 0 && touched[p + 1])
                x0 = std::min(x0, x), x1 = std::max(x1, x), v0 = std::min(v0, v), v1 = std::max(v1, v);
        }
    lo[0] = x0, hi[0] = x1, lo[1] = v0, hi[1] = v1;
    lo[2] = std::max(0, lo[2] - 1), hi[2] = std::min(layer_count - 1, hi[2] + 1);
}

// The samples a triangle's box reaches (lo, hi: the triangles' box in
// display units), as measure_near_samples reaches them.
static void reached_samples(const double lo[3], const double hi[3], int from[3], int to[3])
{
    const int limit[3] = {top_view_size - 1, top_view_size - 1, layer_count - 1};
    for (int a = 0; a < 3; a++) {
        from[a] = static_cast<int>(std::clamp(std::floor(std::max(lo[a], -1.0)), 0.0, double(limit[a])));
        to[a] = static_cast<int>(std::clamp(std::floor(std::min(hi[a], limit[a] + 1.0)), 0.0, double(limit[a])));
    }
}

// What one share of the triangles gives: their crossings, edges and box, and
// for each band of rows the triangles that reach samples in it, in order.
struct TriangleShare {
    std::vector<Crossing> crossings;
    EdgeBalance balance;
    long outside = 0, off_posts = 0;
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    std::vector<std::vector<int32_t>> in_band;
};

// The rows of samples a triangle's box reaches, as measure_near_samples
// reaches them; false when it reaches none.
static bool reached_rows(const double *c, int *from, int *to)
{
    const double limit[3] = {top_view_size, top_view_size, layer_count};
    for (int a = 0; a < 3; a++) {
        double lo = std::min({c[a], c[3 + a], c[6 + a]}), hi = std::max({c[a], c[3 + a], c[6 + a]});
        if (!(hi >= 0 && lo < limit[a])) return false;
        if (a == 1) {
            *from = static_cast<int>(std::max(0.0, std::floor(std::max(lo, -1.0))));
            *to = static_cast<int>(std::min(limit[1] - 1, std::floor(std::min(hi, limit[1]))));
        }
    }
    return true;
}

// Counts the triangle (display corners c) by where its centre lies.
static void count_centre(const double *c, TriangleShare *share)
{
    double x = (c[0] + c[3] + c[6]) / 3, v = (c[1] + c[4] + c[7]) / 3, l = (c[2] + c[5] + c[8]) / 3;
    if (!(x >= 0 && x < top_view_size && v >= 0 && v < top_view_size && l >= 0 && l < layer_count)) share->outside++;
    else if (pixel_post[static_cast<int>(v) * top_view_size + static_cast<int>(x)] < 0) share->off_posts++;
}

// Triangles first to end - 1 into `share`; with no bands, no lists of them.
static void scan_share(const DisplayMesh &mesh, size_t first, size_t end, int bands, TriangleShare *share)
{
    share->in_band.resize(bands);
    for (std::vector<int32_t> &list : share->in_band) list.reserve((end - first) / bands * 5 / 4);
    EdgeBalance balance;
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (size_t t = first; t < end; t++) {
        double c[9];
        corners_at(mesh, t, c);
        for (int i = 0; i < 9; i++) lo[i % 3] = std::min(lo[i % 3], c[i]), hi[i % 3] = std::max(hi[i % 3], c[i]);
        add_edges(c, &balance);
        add_crossings(c, &share->crossings);
        count_centre(c, share);
        int from, to;
        if (bands == 0 || !reached_rows(c, &from, &to)) continue;
        for (int b = from * bands / top_view_size; b <= to * bands / top_view_size; b++)
            share->in_band[b].push_back(static_cast<int32_t>(t));
    }
    share->balance = balance;
    for (int a = 0; a < 3; a++) share->lo[a] = lo[a], share->hi[a] = hi[a];
}

// The triangles' shares into one: crossings, edge balance, box and the
// counts of `samples`.
static void merge_shares(std::vector<TriangleShare> &shares, std::vector<Crossing> *crossings, EdgeBalance *balance,
                         double lo[3], double hi[3], MeshSamples *samples)
{
    samples->outside = samples->off_posts = 0;
    size_t total = 0;
    for (const TriangleShare &share : shares) total += share.crossings.size();
    *crossings = std::move(shares[0].crossings);
    crossings->reserve(total);
    for (size_t k = 0; k < shares.size(); k++) {
        TriangleShare &share = shares[k];
        if (k > 0) crossings->insert(crossings->end(), share.crossings.begin(), share.crossings.end());
        balance->forward += share.balance.forward, balance->backward += share.balance.backward;
        samples->outside += share.outside, samples->off_posts += share.off_posts;
        for (int a = 0; a < 3; a++) lo[a] = std::min(lo[a], share.lo[a]), hi[a] = std::max(hi[a], share.hi[a]);
        share.crossings = std::vector<Crossing>();
    }
}

// The samples of each band of rows measured against the band's triangles of
// every share in their order, on `threads` threads, each taking the next
// band as it finishes one. Band b holds the rows v with v * bands / 160 == b.
static void measure_bands(const DisplayMesh &mesh, const std::vector<TriangleShare> &shares, int bands, int threads,
                          SampleWants wants, std::vector<float> *distance2, MeshSamples *samples)
{
    std::atomic<int> next_band{0};
    run_threads(threads, [&](int) {
        for (int b = next_band++; b < bands; b = next_band++) {
            int band_from = (b * top_view_size + bands - 1) / bands;
            int band_to = ((b + 1) * top_view_size + bands - 1) / bands - 1;
            for (const TriangleShare &share : shares)
                for (int32_t t : share.in_band[b]) {
                    double c[9];
                    corners_at(mesh, static_cast<size_t>(t), c);
                    measure_near_samples(c, t, wants, band_from, band_to, distance2, samples);
                }
        }
    });
}

// The triangles are scanned in shares on the threads; then the samples of
// the posts and layers the mesh can fill (or of the whole volume) are
// measured, each band of rows against its triangles in their order, the
// threads taking the next band as they finish one, so that every sample
// sees the triangles in the order one pass over them would.
void sample_mesh_cells(const DisplayMesh &mesh, SampleWants wants, MeshSamples *samples)
{
    bool measure = wants.surface || wants.nearest;
    int threads = threads_for(mesh.triangles, measure ? 1024 : 16384);  // measuring costs more a triangle
    int bands = !measure ? 0 : threads > 1 ? 4 * threads : 1;
    // More shares than threads, each thread taking the next as it finishes
    // one, so that a thread the system holds back delays little.
    const int share_count = threads > 1 ? 4 * threads : 1;
    std::vector<TriangleShare> shares(share_count);
    std::atomic<int> next_share{0};
    run_threads(threads, [&](int) {
        for (int k = next_share++; k < share_count; k = next_share++) {
            size_t first = mesh.triangles * k / share_count, end = mesh.triangles * (k + 1) / share_count;
            scan_share(mesh, first, end, bands, &shares[k]);
        }
    });
    std::vector<Crossing> crossings;
    EdgeBalance balance;
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    merge_shares(shares, &crossings, &balance, lo, hi, samples);
    int from[3] = {0, 0, 0}, to[3] = {top_view_size - 1, top_view_size - 1, layer_count - 1};
    if (!wants.whole_volume && mesh.triangles > 0) {
        reached_samples(lo, hi, from, to);
        widen_to_posts(from, to);
    }
    for (int a = 0; a < 3; a++) samples->lo[a] = from[a], samples->hi[a] = to[a];
    size_t count = static_cast<size_t>(to[0] - from[0] + 1) * (to[1] - from[1] + 1) * (to[2] - from[2] + 1);
    samples->inside.assign(count, 0);
    samples->surface.assign(wants.surface ? count : 0, 0);
    samples->nearest.assign(wants.nearest ? count : 0, -1);
    std::vector<float> distance2(wants.nearest ? count : 0, std::numeric_limits<float>::infinity());
    if (measure) measure_bands(mesh, shares, bands, threads, wants, &distance2, samples);
    shares = std::vector<TriangleShare>();
    samples->open = balance.forward != balance.backward;
    if (samples->open) fill_inside_by_winding(mesh, lo, hi, samples);
    else fill_inside(crossings, samples);
    if (wants.nearest) spread_nearest(*samples, &distance2, &samples->nearest);
}

void sample_mesh(const std::vector<double> &corners, bool want_surface, MeshSamples *samples)
{
    DisplayMesh mesh;
    mesh.display = corners.data();
    mesh.triangles = corners.size() / 9;
    SampleWants wants;
    wants.surface = want_surface;
    wants.whole_volume = true;
    sample_mesh_cells(mesh, wants, samples);
    end_threads();
}

void nearest_weights(const DisplayMesh &mesh, int32_t t, int sample, double w[3])
{
    Vec3 q[3];
    triangle_at(mesh, static_cast<size_t>(t), q);
    closest_weights(q, sample_centre(sample), w);
}

void nearest_weights(const std::vector<double> &corners, int32_t t, int sample, double w[3])
{
    DisplayMesh mesh;
    mesh.display = corners.data();
    mesh.triangles = corners.size() / 9;
    nearest_weights(mesh, t, sample, w);
}

// Triangle t's corners as triangle_at gives them, from the cache or into it.
static void cached_triangle(const DisplayMesh &mesh, int32_t t, CornerCache *cache, Vec3 q[3])
{
    int slot = t & (CornerCache::size - 1);
    double *kept = &cache->corners[9 * slot];
    if (cache->triangle[slot] == t) {
        memcpy(q, kept, 3 * sizeof(Vec3));
        return;
    }
    triangle_at(mesh, static_cast<size_t>(t), q);
    memcpy(kept, q, 3 * sizeof(Vec3));
    cache->triangle[slot] = t;
}

// The distinct nearest triangles of the sample and of its six neighbours
// (within the volume), in the order self, x - 1, x + 1, v - 1, v + 1,
// l - 1, l + 1; how many there are.
static int neighbour_triangles(const MeshSamples &samples, int sample, int32_t found[7])
{
    const int at[3] = {sample % top_view_size, sample / top_view_size % top_view_size, sample / map_pixels};
    const int width = samples.hi[0] - samples.lo[0] + 1, rows = samples.hi[1] - samples.lo[1] + 1;
    const int strides[3] = {1, width, width * rows};
    const int here = box_offset(samples, at[0], at[1], at[2]);
    int count = 0;
    auto take = [&](int offset) {
        int32_t t = samples.nearest[offset];
        if (t >= 0 && std::find(found, found + count, t) == found + count) found[count++] = t;
    };
    if (here >= 0) take(here);
    for (int a = 0; a < 3; a++)
        for (int step : {-1, 1}) {
            int n[3] = {at[0], at[1], at[2]};
            n[a] += step;
            if (here >= 0) {
                if (n[a] >= samples.lo[a] && n[a] <= samples.hi[a]) take(here + step * strides[a]);
            } else {
                int offset = box_offset(samples, n[0], n[1], n[2]);  // the box may begin beside the sample
                if (offset >= 0) take(offset);
            }
        }
    return count;
}

int32_t nearest_point(const DisplayMesh &mesh, const MeshSamples &samples, int sample, double w[3], CornerCache *cache)
{
    int32_t found[7];
    const int count = neighbour_triangles(samples, sample, found);
    const Vec3 p = sample_centre(sample);
    int32_t best = -1;
    double best_d2 = 0;
    for (int i = 0; i < count; i++) {
        Vec3 q[3];
        cached_triangle(mesh, found[i], cache, q);
        double tw[3];
        closest_weights(q, p, tw);
        double d2 = squared_distance(q, tw, p);
        if (best < 0 || d2 < best_d2) {
            best = found[i];
            best_d2 = d2;
            w[0] = tw[0], w[1] = tw[1], w[2] = tw[2];
        }
    }
    return best;
}
