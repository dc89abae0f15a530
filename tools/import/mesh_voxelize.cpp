// The vertical lines through the pixel centres meet the triangles in exact
// integer arithmetic: the corners are rounded to 1/65536 of a pixel, and a
// line through a shared edge or corner is moved, symbolically, by an
// infinitesimal step right and a smaller one down, so that it crosses exactly
// one of the triangles that meet there, and none that stands on edge.
#include "tools/import/mesh_voxelize.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double fixed_one = 65536.0;
constexpr double fixed_limit = 1099511627776.0;  // 2^40: 2^24 pixels
using wide = __int128;

struct Point2 {
    int64_t x, v;
};

int64_t floor_div(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

int64_t to_fixed(double value)
{
    return static_cast<int64_t>(std::llround(std::clamp(value * fixed_one, -fixed_limit, fixed_limit)));
}

// Twice the signed area of (a, b, p), as seen from above; zero is broken by
// the symbolic step of p: first to the right (+x), then down (+v).
wide orient(Point2 a, Point2 b, Point2 p)
{
    wide value = static_cast<wide>(b.x - a.x) * (p.v - a.v) - static_cast<wide>(b.v - a.v) * (p.x - a.x);
    if (value != 0) return value;
    if (b.v != a.v) return a.v > b.v ? 1 : -1;
    return b.x > a.x ? 1 : (b.x < a.x ? -1 : 0);
}

struct Crossing {
    int32_t pixel;
    float depth;  // layer coordinate where the line meets the triangle
    int8_t turn;  // +1 or -1, by the triangle's orientation seen from above
};

void collect_crossings(const std::vector<double> &corners, std::vector<Crossing> *out)
{
    size_t triangles = corners.size() / 9;
    for (size_t t = 0; t < triangles; t++) {
        const double *c = &corners[9 * t];
        Point2 p[3];
        for (int i = 0; i < 3; i++) p[i] = {to_fixed(c[3 * i]), to_fixed(c[3 * i + 1])};
        wide area = static_cast<wide>(p[1].x - p[0].x) * (p[2].v - p[0].v) -
                    static_cast<wide>(p[1].v - p[0].v) * (p[2].x - p[0].x);
        if (area == 0) continue;  // on edge: no line passes through it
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
}

void fill_inside(const std::vector<double> &corners, std::vector<uint8_t> *inside)
{
    std::vector<Crossing> crossings;
    collect_crossings(corners, &crossings);
    std::sort(crossings.begin(), crossings.end(), [](const Crossing &a, const Crossing &b) {
        return a.pixel != b.pixel ? a.pixel < b.pixel : a.depth < b.depth;
    });
    inside->assign(sample_count, 0);
    for (size_t first = 0; first < crossings.size();) {
        size_t end = first;
        int total = 0;
        for (; end < crossings.size() && crossings[end].pixel == crossings[first].pixel; end++)
            total += crossings[end].turn;
        int pixel = crossings[first].pixel, above = 0;
        size_t next = first;
        for (int l = 0; l < layer_count; l++) {
            float centre = static_cast<float>(l) + 0.5f;
            for (; next < end && crossings[next].depth < centre; next++) above += crossings[next].turn;
            if (above != 0 && total - above != 0) (*inside)[l * map_pixels + pixel] = 1;
        }
        first = end;
    }
}

// Distances are measured with a layer two pixels high: z = 2 l.
struct Vec3 {
    double x, y, z;
};
Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

void triangle_at(const std::vector<double> &corners, size_t t, Vec3 q[3])
{
    const double *c = &corners[9 * t];
    for (int i = 0; i < 3; i++) q[i] = {c[3 * i], c[3 * i + 1], 2 * c[3 * i + 2]};
}

Vec3 sample_centre(int sample)
{
    int x = sample % top_view_size, v = sample / top_view_size % top_view_size, l = sample / map_pixels;
    return {x + 0.5, v + 0.5, 2.0 * l + 1.0};
}

// The point of triangle q nearest to p as corner weights, by the regions of
// the triangle's corners, edges and face.
void closest_weights(const Vec3 q[3], Vec3 p, double w[3])
{
    Vec3 ab = q[1] - q[0], ac = q[2] - q[0], ap = p - q[0];
    double d1 = dot(ab, ap), d2 = dot(ac, ap);
    auto set = [&](double a, double b, double c) { w[0] = a, w[1] = b, w[2] = c; };
    if (d1 <= 0 && d2 <= 0) return set(1, 0, 0);
    Vec3 bp = p - q[1];
    double d3 = dot(ab, bp), d4 = dot(ac, bp);
    if (d3 >= 0 && d4 <= d3) return set(0, 1, 0);
    double vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0) {
        double s = d1 - d3 > 0 ? d1 / (d1 - d3) : 0;
        return set(1 - s, s, 0);
    }
    Vec3 cp = p - q[2];
    double d5 = dot(ab, cp), d6 = dot(ac, cp);
    if (d6 >= 0 && d5 <= d6) return set(0, 0, 1);
    double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) {
        double s = d2 - d6 > 0 ? d2 / (d2 - d6) : 0;
        return set(1 - s, 0, s);
    }
    double va = d3 * d6 - d5 * d4;
    if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0) {
        double s = (d4 - d3) + (d5 - d6) > 0 ? (d4 - d3) / ((d4 - d3) + (d5 - d6)) : 0;
        return set(0, 1 - s, s);
    }
    double sum = va + vb + vc;
    if (!(sum > 0)) return set(1, 0, 0);  // a degenerate triangle: its first corner
    set(va / sum, vb / sum, vc / sum);
}

double squared_distance(const Vec3 q[3], const double w[3], Vec3 p)
{
    Vec3 point = {w[0] * q[0].x + w[1] * q[1].x + w[2] * q[2].x, w[0] * q[0].y + w[1] * q[1].y + w[2] * q[2].y,
                  w[0] * q[0].z + w[1] * q[1].z + w[2] * q[2].z};
    Vec3 d = p - point;
    return dot(d, d);
}

// Whether triangle q meets the box around `centre` with half sizes `half`,
// by the separating axes of a box and a triangle.
bool touches_box(const Vec3 q[3], Vec3 centre, Vec3 half)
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

void measure_near_samples(const std::vector<double> &corners, bool want_surface, std::vector<float> *distance2,
                          MeshSamples *samples)
{
    size_t triangles = corners.size() / 9;
    const Vec3 half = {0.5, 0.5, 1.0};
    for (size_t t = 0; t < triangles; t++) {
        Vec3 q[3];
        triangle_at(corners, t, q);
        double lo[3], hi[3];
        lo[0] = std::min({q[0].x, q[1].x, q[2].x}), hi[0] = std::max({q[0].x, q[1].x, q[2].x});
        lo[1] = std::min({q[0].y, q[1].y, q[2].y}), hi[1] = std::max({q[0].y, q[1].y, q[2].y});
        lo[2] = std::min({q[0].z, q[1].z, q[2].z}) / 2, hi[2] = std::max({q[0].z, q[1].z, q[2].z}) / 2;
        const int limit[3] = {top_view_size - 1, top_view_size - 1, layer_count - 1};
        int from[3], to[3];
        bool outside = false;
        for (int a = 0; a < 3; a++) {
            if (hi[a] < 0 || lo[a] >= limit[a] + 1) outside = true;
            from[a] = static_cast<int>(std::max(0.0, std::floor(std::max(lo[a], -1.0))));
            to[a] = static_cast<int>(std::min<double>(limit[a], std::floor(std::min(hi[a], limit[a] + 1.0))));
        }
        if (outside) continue;
        // Samples farther from the triangle's plane than a seed's reach (which
        // is also the farthest a box meeting the triangle can be) are passed
        // over, so a large slanted triangle costs its area, not its box.
        Vec3 normal = cross(q[1] - q[0], q[2] - q[0]);
        double length = std::sqrt(dot(normal, normal));
        bool has_plane = length > 0;
        if (has_plane) normal = {normal.x / length, normal.y / length, normal.z / length};
        const double reach = std::sqrt(seed_reach2);
        for (int l = from[2]; l <= to[2]; l++)
            for (int v = from[1]; v <= to[1]; v++)
                for (int x = from[0]; x <= to[0]; x++) {
                    int s = sample_index(x, v, l);
                    Vec3 p = sample_centre(s);
                    if (has_plane && std::fabs(dot(normal, p - q[0])) > reach) continue;
                    double w[3];
                    closest_weights(q, p, w);
                    double d2 = squared_distance(q, w, p);
                    if (d2 <= seed_reach2 && d2 < (*distance2)[s]) {
                        (*distance2)[s] = static_cast<float>(d2);
                        samples->nearest[s] = static_cast<int32_t>(t);
                    }
                    if (want_surface && !samples->surface[s] && touches_box(q, p, half)) samples->surface[s] = 1;
                }
    }
}

// One line of the distance transform: for each position i, the nearest
// position j with a finite f[j], by (step (i - j))^2 + f[j], and its feature.
void transform_line(int n, double step2, const double *f, const int32_t *feature, double *d, int32_t *out,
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

// Every sample takes the nearest triangle of the nearest seed, by an exact
// Euclidean distance transform, one axis after the other.
void spread_nearest(const std::vector<float> &distance2, std::vector<int32_t> *nearest)
{
    const double infinity = std::numeric_limits<double>::infinity();
    std::vector<double> f(sample_count), g(sample_count);
    std::vector<int32_t> feature(sample_count), moved(sample_count);
    for (int s = 0; s < sample_count; s++) {
        bool seed = (*nearest)[s] >= 0 && distance2[s] <= seed_reach2;
        f[s] = seed ? 0 : infinity;
        feature[s] = seed ? (*nearest)[s] : -1;
    }
    std::vector<int> sites;
    std::vector<double> bounds;
    const int longest = std::max(top_view_size, layer_count);
    std::vector<double> line_f(longest), line_d(longest);
    std::vector<int32_t> line_in(longest), line_out(longest);
    // axis 0: x (stride 1), axis 1: v (stride 160), axis 2: layer (stride 25,600, two pixels a step)
    const int strides[3] = {1, top_view_size, map_pixels}, lengths[3] = {top_view_size, top_view_size, layer_count};
    const double steps2[3] = {1, 1, 4};
    for (int axis = 0; axis < 3; axis++) {
        int stride = strides[axis], n = lengths[axis];
        for (int s = 0; s < sample_count; s++) {
            if ((s / stride) % n != 0) continue;  // the start of each line along this axis
            for (int i = 0; i < n; i++) line_f[i] = f[s + i * stride], line_in[i] = feature[s + i * stride];
            transform_line(n, steps2[axis], line_f.data(), line_in.data(), line_d.data(), line_out.data(), sites,
                           bounds);
            for (int i = 0; i < n; i++) g[s + i * stride] = line_d[i], moved[s + i * stride] = line_out[i];
        }
        f.swap(g);
        feature.swap(moved);
    }
    *nearest = feature;
}

}  // namespace

void sample_mesh(const std::vector<double> &corners, bool want_surface, MeshSamples *samples)
{
    fill_inside(corners, &samples->inside);
    samples->surface.assign(want_surface ? sample_count : 0, 0);
    samples->nearest.assign(sample_count, -1);
    std::vector<float> distance2(sample_count, std::numeric_limits<float>::infinity());
    measure_near_samples(corners, want_surface, &distance2, samples);
    spread_nearest(distance2, &samples->nearest);
}

void nearest_weights(const std::vector<double> &corners, int32_t t, int sample, double w[3])
{
    Vec3 q[3];
    triangle_at(corners, static_cast<size_t>(t), q);
    closest_weights(q, sample_centre(sample), w);
}

int32_t nearest_point(const std::vector<double> &corners, const MeshSamples &samples, int sample, double w[3])
{
    int x = sample % top_view_size, v = sample / top_view_size % top_view_size, l = sample / map_pixels;
    const int neighbours[7][3] = {{0, 0, 0}, {-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
    Vec3 p = sample_centre(sample);
    int32_t best = -1;
    double best_d2 = 0;
    for (const auto &n : neighbours) {
        int nx = x + n[0], nv = v + n[1], nl = l + n[2];
        if (nx < 0 || nx >= top_view_size || nv < 0 || nv >= top_view_size || nl < 0 || nl >= layer_count) continue;
        int32_t t = samples.nearest[sample_index(nx, nv, nl)];
        if (t < 0 || t == best) continue;
        Vec3 q[3];
        triangle_at(corners, static_cast<size_t>(t), q);
        double tw[3];
        closest_weights(q, p, tw);
        double d2 = squared_distance(q, tw, p);
        if (best < 0 || d2 < best_d2) {
            best = t;
            best_d2 = d2;
            w[0] = tw[0], w[1] = tw[1], w[2] = tw[2];
        }
    }
    return best;
}
