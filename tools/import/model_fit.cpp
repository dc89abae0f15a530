#include "tools/import/model_fit.h"
#include "tools/import/model_import.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "data/volume.h"
#include "tools/common/tool_args.h"
#include "tools/common/work_threads.h"
#include "tools/formats/layer_map.h"

std::string parse_fit_value(const std::string &text, FitOptions *options)
{
    if (text != "auto" && text != "centre" && text != "center" && text != "none")
        return "--fit is auto, centre or none, not '" + text + "'";
    options->fit = text == "center" ? "centre" : text;
    return "";
}

std::string parse_scale_value(const std::string &text, FitOptions *options)
{
    double f;
    if (!parse_double(text.c_str(), &f) || f <= 0 || f > 1e6)
        return "--scale wants a number of voxels per top-view pixel above 0, not '" + text + "'";
    options->scale = f;
    return "";
}

std::string parse_offset_value(const std::string &text, FitOptions *options)
{
    double v[3];
    size_t start = 0;
    for (int i = 0; i < 3; i++) {
        size_t comma = text.find(',', start);
        if ((i < 2) != (comma != std::string::npos) ||
            !parse_double(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start).c_str(),
                          &v[i]) ||
            std::fabs(v[i]) > 1e6)
            return "--offset wants X,Y,L (pixels right, rows down, layers down), not '" + text + "'";
        start = comma + 1;
    }
    for (int i = 0; i < 3; i++) options->offset[i] = v[i];
    return "";
}

std::string parse_up_value(const std::string &text, FitOptions *options)
{
    static const char *const axes[] = {"+x", "-x", "+y", "-y", "+z", "-z"};
    for (const char *axis : axes)
        if (text == axis || (text.size() == 1 && text[0] == axis[1] && axis[0] == '+')) {
            options->up = axis;
            return "";
        }
    return "--up wants an axis, +x, -x, +y, -y, +z or -z, not '" + text + "'";
}

std::string parse_turn_value(const std::string &text, FitOptions *options)
{
    double deg;
    if (!parse_double(text.c_str(), &deg) || std::fabs(deg) > 1e6) return "--turn wants degrees, not '" + text + "'";
    options->turn = deg;
    return "";
}

Disc measure_disc()
{
    Disc disc;
    double sum_x = 0, sum_v = 0;
    long count = 0;
    for (int v = 0; v < top_view_size; v++)
        for (int x = 0; x < top_view_size; x++)
            if (pixel_post[v * top_view_size + x] >= 0) {
                sum_x += x + 0.5;
                sum_v += v + 0.5;
                count++;
            }
    if (count == 0) return disc;
    disc.center_x = sum_x / count;
    disc.center_v = sum_v / count;
    // The farthest pixels by their squared distance, then the largest
    // std::hypot of those that come within rounding of the farthest.
    std::vector<double> squared(static_cast<size_t>(top_view_size) * top_view_size, -1);
    double farthest = 0;
    for (int v = 0; v < top_view_size; v++)
        for (int x = 0; x < top_view_size; x++)
            if (pixel_post[v * top_view_size + x] >= 0) {
                double dx = x + 0.5 - disc.center_x, dv = v + 0.5 - disc.center_v;
                squared[static_cast<size_t>(v * top_view_size + x)] = dx * dx + dv * dv;
                farthest = std::max(farthest, dx * dx + dv * dv);
            }
    for (int v = 0; v < top_view_size; v++)
        for (int x = 0; x < top_view_size; x++)
            if (squared[static_cast<size_t>(v * top_view_size + x)] >= farthest * (1 - 1e-9))
                disc.radius = std::max(disc.radius, std::hypot(x + 0.5 - disc.center_x, v + 0.5 - disc.center_v));
    return disc;
}

// The rows of the up axis's turn from model axes to upright (X, Y, Z), a
// proper rotation for each of the six axes.
static bool upright_matrix(const std::string &up, double u[3][3])
{
    static const struct {
        const char *axis;
        double u[3][3];
    } table[] = {
        {"+z", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},  {"-z", {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}},
        {"+y", {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}}, {"-y", {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}}},
        {"+x", {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}},  {"-x", {{0, 1, 0}, {0, 0, -1}, {-1, 0, 0}}},
    };
    for (const auto &row : table)
        if (up == row.axis) {
            std::copy(&row.u[0][0], &row.u[0][0] + 9, &u[0][0]);
            return true;
        }
    return false;
}

static Affine inverse(const Affine &a)
{
    const double(*m)[4] = a.m;
    double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                 m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    Affine r;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            int i1 = (j + 1) % 3, i2 = (j + 2) % 3, j1 = (i + 1) % 3, j2 = (i + 2) % 3;
            r.m[i][j] = (m[i1][j1] * m[i2][j2] - m[i1][j2] * m[i2][j1]) / det;
        }
    for (int i = 0; i < 3; i++) r.m[i][3] = -(r.m[i][0] * m[0][3] + r.m[i][1] * m[1][3] + r.m[i][2] * m[2][3]);
    return r;
}

// The box turned upright: its low and high corners.
static void upright_box(const ModelBox &box, const double u[3][3], double lo[3], double hi[3])
{
    for (int i = 0; i < 3; i++) {
        lo[i] = hi[i] = 0;
        for (int j = 0; j < 3; j++) {
            lo[i] += std::min(u[i][j] * box.min[j], u[i][j] * box.max[j]);
            hi[i] += std::max(u[i][j] * box.min[j], u[i][j] * box.max[j]);
        }
    }
}

// The size of the .vox export: 160 x 160 pixels, each layer two voxels high.
static bool is_export_size(const double extent[3], int layer_height)
{
    return extent[0] == top_view_size && extent[1] == top_view_size && extent[2] == layer_count * layer_height;
}

// upright (X, Y, Z) turned by `turn` degrees and scaled, the upright point
// `center` going to display point `origin`, as a map from model axes
// (upright rows u).
static Affine display_affine(const double u[3][3], double s, double layers_per_unit, double turn,
                             const double center[3], const std::array<double, 3> &origin)
{
    // Turned clockwise seen from above: north goes towards east.
    double t = turn * M_PI / 180, c = std::cos(t), n = std::sin(t);
    // Upright offsets from the centre to display: x = s (c X + n Y), v = -s (-n X + c Y), layer = -k Z.
    double d[3][3] = {{s * c, s * n, 0}, {s * n, -s * c, 0}, {0, 0, -layers_per_unit}};
    Affine a;
    for (int i = 0; i < 3; i++) {
        double shift = origin[static_cast<size_t>(i)];
        for (int j = 0; j < 3; j++) {
            a.m[i][j] = 0;
            for (int k = 0; k < 3; k++) a.m[i][j] += d[i][k] * u[k][j];
            shift -= d[i][j] * center[j];
        }
        a.m[i][3] = shift;
    }
    return a;
}

// The placement as place_model makes it, the fit judged on `box` and the
// plain --fit none rule on `declared`.
static std::string centred_placement(const ModelBox &box, const ModelBox &declared, const FitOptions &options,
                                     const std::string &default_up, const Disc &disc, Placement *placement)
{
    double u[3][3];
    if (!upright_matrix(options.up.empty() ? default_up : options.up, u)) return "unknown up axis";
    double dlo[3], dhi[3], dext[3];
    upright_box(declared, u, dlo, dhi);
    for (int i = 0; i < 3; i++) dext[i] = dhi[i] - dlo[i];
    bool fit = options.fit == "auto" || options.fit == "centre" ||
               (options.fit.empty() && !is_export_size(dext, 1) && !is_export_size(dext, 2));
    double lo[3], hi[3];
    upright_box(fit ? box : declared, u, lo, hi);
    double center[3], extent[3];
    for (int i = 0; i < 3; i++) {
        center[i] = (lo[i] + hi[i]) / 2;
        extent[i] = hi[i] - lo[i];
    }
    double s;  // pixels per unit across
    if (options.scale > 0) s = 1 / options.scale;
    else if (!fit) s = 1;
    else {
        double half_diagonal = std::hypot(extent[0], extent[1]) / 2;
        s = std::min(disc.radius / half_diagonal, 2.0 * layer_count / extent[2]);
    }
    if (!(s > 0) || !std::isfinite(s))
        return "the model cannot be fitted (its size is " + std::to_string(extent[0]) + " x " +
               std::to_string(extent[1]) + " x " + std::to_string(extent[2]) + ")";
    // Where the box's centre goes, and layers per unit up.
    double to_x, to_v, to_layer, layers_per_unit;
    if (fit) {
        to_x = disc.center_x;
        to_v = disc.center_v;
        to_layer = layer_count / 2.0;
        layers_per_unit = s / 2;
    } else {
        layers_per_unit = is_export_size(dext, 2) ? s / 2 : s;
        to_x = s * (center[0] - lo[0]);
        to_v = top_view_size - s * (center[1] - lo[1]);
        to_layer = layer_count - layers_per_unit * (center[2] - lo[2]);
    }
    Affine a = display_affine(u, s, layers_per_unit, options.turn, center,
                              {to_x + options.offset[0], to_v + options.offset[1], to_layer + options.offset[2]});
    placement->to_display = a;
    placement->to_model = inverse(a);
    placement->pixels_per_unit = s;
    placement->layers_per_unit = layers_per_unit;
    placement->fitted = fit;
    return "";
}

const char shared_fit_measured[] = "measured for a shared fit";

static void widen(ModelBox *wide, const ModelBox &box, bool first)
{
    for (int i = 0; i < 3; i++) {
        wide->min[i] = first ? box.min[i] : std::min(wide->min[i], box.min[i]);
        wide->max[i] = first ? box.max[i] : std::max(wide->max[i], box.max[i]);
    }
}

static std::string measure_shared_fit(const ModelBox &box, const ModelBox &declared, SharedFit *shared)
{
    widen(&shared->box, box, shared->boxes == 0);
    widen(&shared->declared, declared, shared->boxes == 0);
    shared->boxes++;
    return shared_fit_measured;
}

static bool fits_shared(const FitOptions &options) { return options.shared && options.shared->boxes > 0; }

std::string place_model(const ModelBox &box, const FitOptions &options, const std::string &default_up, const Disc &disc,
                        Placement *placement)
{
    if (options.shared && options.shared->measuring) return measure_shared_fit(box, box, options.shared);
    if (fits_shared(options))
        return centred_placement(options.shared->box, options.shared->declared, options, default_up, disc, placement);
    return centred_placement(box, box, options, default_up, disc, placement);
}

// ---- the placement search

constexpr int content_side = 2 * top_view_size;  // half pixels

// The cell of the content map over display point (x, v); -1 outside it.
static int content_cell_at(double x, double v)
{
    double i = std::floor(2 * x), j = std::floor(2 * v);
    if (i >= 0 && i < content_side && j >= 0 && j < content_side)
        return static_cast<int>(j) * content_side + static_cast<int>(i);
    return -1;
}

static void add_to_cell(ContentMap *map, int cell, double weight)
{
    map->total += weight;
    if (cell >= 0) map->weight[static_cast<size_t>(cell)] += static_cast<float>(weight);
    else map->lost += weight;
}

void add_content(ContentMap *map, const double d[3], double weight)
{
    if (map->weight.empty()) map->weight.assign(static_cast<size_t>(content_side) * content_side, 0.0f);
    add_to_cell(map, content_cell_at(d[0], d[1]), weight);
}

// A triangle on the display, each layer two pixels high: its first corner,
// its two edges from it, and its points a side.
struct DisplayTriangle {
    double c0[3], e1[3], e2[3];
    double area;
    int n;  // points on a barycentric grid about a pixel apart, at most 16 a side
};

// std::hypot(x, y, z) with one division fewer: of the three quotients by
// the largest magnitude, its own is exactly 1.
[[gnu::always_inline]] static inline double hypot3(double x, double y, double z)
{
    x = std::abs(x), y = std::abs(y), z = std::abs(z);
    int largest = x < y ? (y < z ? 2 : 1) : (x < z ? 2 : 0);
    double q[3] = {x, y, z}, a = q[largest];
    if (!(a > 0) || !std::isfinite(a)) return std::hypot(x, y, z);
    for (int i = 0; i < 3; i++) q[i] = i == largest ? 1 : q[i] / a;
    return a * std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
}

[[gnu::always_inline]] static inline DisplayTriangle display_triangle(const Affine &to_display, const float *corners)
{
    DisplayTriangle t;
    double c[3][3];
    for (int k = 0; k < 3; k++) {
        const double in[3] = {corners[3 * k], corners[3 * k + 1], corners[3 * k + 2]};
        apply_affine(to_display, in, c[k]);
        c[k][2] *= 2;  // a layer is two pixels high
    }
    for (int i = 0; i < 3; i++) t.c0[i] = c[0][i], t.e1[i] = c[1][i] - c[0][i], t.e2[i] = c[2][i] - c[0][i];
    const double *e1 = t.e1, *e2 = t.e2;
    t.area = hypot3(e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]) / 2;
    // n is 1, as for the small triangles of a fine mesh, where the area's
    // square root is at most 1: for an area up to the double after 1.
    if (t.area <= 1 + DBL_EPSILON) t.n = 1;
    else t.n = std::max(static_cast<int>(std::min(16.0, std::ceil(std::sqrt(t.area)))), 1);
    return t;
}

// The cell of the content map that the triangle's point (a, b) falls in.
static int content_cell(const DisplayTriangle &t, int a, int b)
{
    double wa = (a + 1.0 / 3) / t.n, wb = (b + 1.0 / 3) / t.n;
    return content_cell_at(t.c0[0] + wa * t.e1[0] + wb * t.e2[0], t.c0[1] + wa * t.e1[1] + wb * t.e2[1]);
}

// Adds the triangle's points, each with its share of the area.
static void add_triangle(const DisplayTriangle &d, ContentMap *map)
{
    double weight = d.area / (d.n * (d.n + 1) / 2);
    for (int a = 0; a < d.n; a++)
        for (int b = 0; a + b < d.n; b++) add_to_cell(map, content_cell(d, a, b), weight);
}

constexpr int spread_triangle = -2;  // a triangle of several points, spread when added

// What a run of triangles adds, measured apart from the map so that runs can
// be measured at once: a triangle of one point (most of them in a fine
// mesh) as its cell and weight, any other as spread_triangle.
struct TriangleRun {
    std::vector<int> cell;
    std::vector<double> weight;
};

static void measure_run(const Affine &to_display, const float *corners, size_t first, size_t end, TriangleRun *run)
{
    run->cell.resize(end - first);
    run->weight.resize(end - first);
    for (size_t t = first; t < end; t++) {
        DisplayTriangle d = display_triangle(to_display, corners + 9 * t);
        run->cell[t - first] = d.n == 1 ? content_cell(d, 0, 0) : spread_triangle;
        run->weight[t - first] = d.area;
    }
}

// The run's points into the map in the triangles' order, each triangle's
// points in grid order, so that every sum is rounded as one pass over the
// triangles would round it.
static void add_run(const Affine &to_display, const float *corners, size_t first, const TriangleRun &run,
                    ContentMap *map)
{
    for (size_t k = 0; k < run.cell.size(); k++) {
        if (run.cell[k] != spread_triangle) {
            add_to_cell(map, run.cell[k], run.weight[k]);
            continue;
        }
        add_triangle(display_triangle(to_display, corners + 9 * (first + k)), map);
    }
}

constexpr size_t triangles_a_run = 32768;

// The runs of a soup on their way into the map: every thread takes the
// next run to measure into a ring of slots, and whichever thread holds the
// adder's place adds the measured runs in order, each once, freeing their
// slots. A run waits for its slot until the run a ring before it is added.
struct RunRing {
    const Affine *to_display;
    const float *corners;
    size_t triangles, runs;
    ContentMap *map;
    std::vector<TriangleRun> slot;
    std::unique_ptr<std::atomic<size_t>[]> measured;  // per slot: 1 + the run it holds once measured, else 0
    std::atomic<size_t> next_run{0}, added{0};
    std::mutex adder;
};

static size_t run_start(const RunRing &ring, size_t run) { return std::min(ring.triangles, run * triangles_a_run); }

// The measured runs next in order into the map, if no other thread is
// adding them.
static void add_ready_runs(RunRing *ring)
{
    std::unique_lock<std::mutex> lock(ring->adder, std::try_to_lock);
    if (!lock.owns_lock()) return;
    for (size_t run = ring->added.load(); run < ring->runs; run++) {
        std::atomic<size_t> &measured = ring->measured[run % ring->slot.size()];
        if (measured.load(std::memory_order_acquire) != run + 1) break;
        add_run(*ring->to_display, ring->corners, run_start(*ring, run), ring->slot[run % ring->slot.size()],
                ring->map);
        measured.store(0, std::memory_order_relaxed);
        ring->added.store(run + 1, std::memory_order_release);
    }
}

static void measure_runs(RunRing *ring)
{
    for (size_t run = ring->next_run++; run < ring->runs; run = ring->next_run++) {
        while (run >= ring->added.load(std::memory_order_acquire) + ring->slot.size()) {
            add_ready_runs(ring);
            std::this_thread::yield();
        }
        TriangleRun &into = ring->slot[run % ring->slot.size()];
        measure_run(*ring->to_display, ring->corners, run_start(*ring, run), run_start(*ring, run + 1), &into);
        ring->measured[run % ring->slot.size()].store(run + 1, std::memory_order_release);
        add_ready_runs(ring);
    }
}

// Every thread measures runs, and adds those measured while no other does;
// what is left once all have measured is added at the end.
FitContent triangle_content(const float *corners, size_t triangles)
{
    return [corners, triangles](const Affine &to_display, ContentMap *map) {
        if (triangles == 0) return;
        if (map->weight.empty()) map->weight.assign(static_cast<size_t>(content_side) * content_side, 0.0f);
        const int threads = threads_for(triangles, triangles_a_run);
        if (threads == 1) {
            for (size_t t = 0; t < triangles; t++) add_triangle(display_triangle(to_display, corners + 9 * t), map);
            return;
        }
        RunRing ring;
        ring.to_display = &to_display, ring.corners = corners, ring.triangles = triangles, ring.map = map;
        ring.runs = (triangles + triangles_a_run - 1) / triangles_a_run;
        const size_t slots = 2 * static_cast<size_t>(threads);
        ring.slot.resize(slots);
        ring.measured.reset(new std::atomic<size_t>[slots]);
        for (size_t k = 0; k < slots; k++) ring.measured[k].store(0);
        run_threads(threads, [&](int) { measure_runs(&ring); });
        add_ready_runs(&ring);
    };
}

// Of corners [first, end), the least and the greatest of each axis, the
// first met of equals (as std::min and std::max keep them).
static void share_box(const float *corners, size_t first, size_t end, float lo[3], float hi[3])
{
    float x0 = corners[3 * first], y0 = corners[3 * first + 1], z0 = corners[3 * first + 2];
    float x1 = x0, y1 = y0, z1 = z0;
    for (size_t i = 3 * first; i < 3 * end; i += 3) {
        x0 = std::min(x0, corners[i]), y0 = std::min(y0, corners[i + 1]), z0 = std::min(z0, corners[i + 2]);
        x1 = std::max(x1, corners[i]), y1 = std::max(y1, corners[i + 1]), z1 = std::max(z1, corners[i + 2]);
    }
    lo[0] = x0, lo[1] = y0, lo[2] = z0, hi[0] = x1, hi[1] = y1, hi[2] = z1;
}

// The shares' boxes are joined in their order, so that the box is the one
// pass over the corners gives, to the sign of a zero.
ModelBox corners_box(const float *corners, size_t triangles)
{
    const size_t points = 3 * triangles;
    const int threads = threads_for(points, 1 << 18);
    std::vector<std::array<float, 6>> boxes(threads);
    run_threads(threads, [&](int k) {
        share_box(corners, points * k / threads, points * (k + 1) / threads, &boxes[k][0], &boxes[k][3]);
    });
    ModelBox box;
    for (int a = 0; a < 3; a++) {
        float lo = boxes[0][a], hi = boxes[0][3 + a];
        for (int k = 1; k < threads; k++) lo = std::min(lo, boxes[k][a]), hi = std::max(hi, boxes[k][3 + a]);
        box.min[a] = lo, box.max[a] = hi;
    }
    return box;
}

static bool lost_pixel(int x, int v)
{
    return x < 0 || x >= top_view_size || v < 0 || v >= top_view_size || pixel_post[v * top_view_size + x] < 0;
}

struct Candidate {
    double factor;  // of the centred fit's scale, about the disc's centre
    int dx, dv;     // then pixels right and rows down
    double loss;
};

// The content's weight per pixel when the centred fit is scaled by `factor`
// about the disc's centre, and the pixels that hold any as bits, three
// words to a row.
struct ScaledContent {
    std::vector<float> image;
    std::vector<uint64_t> bits;
    int x0 = top_view_size, x1 = 0, v0 = top_view_size, v1 = 0;  // the pixels' box; x0 > x1 when none
};
constexpr int words_a_row = (top_view_size + 63) / 64;

static void scale_content(const ContentMap &map, const Disc &disc, double factor, ScaledContent *scaled)
{
    std::vector<float> &image = scaled->image;
    image.assign(static_cast<size_t>(top_view_size) * top_view_size, 0.0f);
    for (int j = 0; j < content_side; j++)
        for (int i = 0; i < content_side; i++) {
            float w = map.weight[static_cast<size_t>(j) * content_side + i];
            if (w == 0) continue;
            int x = static_cast<int>(std::floor(disc.center_x + factor * ((i + 0.5) / 2 - disc.center_x)));
            int v = static_cast<int>(std::floor(disc.center_v + factor * ((j + 0.5) / 2 - disc.center_v)));
            if (x >= 0 && x < top_view_size && v >= 0 && v < top_view_size) image[v * top_view_size + x] += w;
        }
    scaled->bits.assign(static_cast<size_t>(top_view_size) * words_a_row, 0);
    scaled->x0 = scaled->v0 = top_view_size, scaled->x1 = scaled->v1 = 0;
    for (int v = 0; v < top_view_size; v++)
        for (int x = 0; x < top_view_size; x++)
            if (image[static_cast<size_t>(v * top_view_size + x)] != 0) {
                scaled->bits[static_cast<size_t>(v * words_a_row + x / 64)] |= uint64_t{1} << (x % 64);
                scaled->x0 = std::min(scaled->x0, x), scaled->x1 = std::max(scaled->x1, x);
                scaled->v0 = std::min(scaled->v0, v), scaled->v1 = std::max(scaled->v1, v);
            }
}

// The lost pixels as bits, with a margin round the top view wider than any
// shift tried, so that shifted rows are read without bounds.
constexpr int lost_margin = 192, lost_side = top_view_size + 2 * lost_margin, lost_words = lost_side / 64 + 2;

static std::vector<uint64_t> lost_bits()
{
    std::vector<uint64_t> bits(static_cast<size_t>(lost_side) * lost_words, 0);
    for (int v = 0; v < lost_side; v++)
        for (int x = 0; x < lost_side; x++)
            if (lost_pixel(x - lost_margin, v - lost_margin))
                bits[static_cast<size_t>(v * lost_words + x / 64)] |= uint64_t{1} << (x % 64);
    return bits;
}

// 64 bits of a row of lost_bits from `column` on.
static uint64_t lost_window(const uint64_t *row, int column)
{
    int word = column / 64, bit = column % 64;
    return bit == 0 ? row[word] : row[word] >> bit | row[word + 1] << (64 - bit);
}

// The weight that lands on lost pixels shifted by (dx, dv), added in pixel
// order.
static double shifted_loss(const ScaledContent &scaled, const std::vector<uint64_t> &lost, int dx, int dv)
{
    double loss = 0;
    for (int v = scaled.v0; v <= scaled.v1; v++) {
        const uint64_t *row = lost.data() + static_cast<size_t>((v + dv + lost_margin) * lost_words);
        for (int k = 0; k < words_a_row; k++) {
            uint64_t landed = scaled.bits[static_cast<size_t>(v * words_a_row + k)];
            if (landed == 0) continue;
            landed &= lost_window(row, 64 * k + dx + lost_margin);
            for (; landed != 0; landed &= landed - 1)
                loss += scaled.image[static_cast<size_t>(v * top_view_size + 64 * k + std::countr_zero(landed))];
        }
    }
    return loss;
}

// Every scale factor's best offsets: a grid of offsets (at most 41 a side)
// that keep the content inside the top view, then the pixels round the best.
static std::vector<Candidate> search_candidates(const ContentMap &map, const Disc &disc)
{
    static const double factors[] = {1.0, 0.95, 0.9, 0.85, 0.8, 0.75, 0.7, 0.65, 0.6, 0.55, 0.5};
    const std::vector<uint64_t> lost = lost_bits();
    ScaledContent scaled;
    std::vector<Candidate> all;
    for (double f : factors) {
        scale_content(map, disc, f, &scaled);
        if (scaled.x0 > scaled.x1) continue;
        const int x0 = scaled.x0, x1 = scaled.x1, v0 = scaled.v0, v1 = scaled.v1;
        int span = std::max(top_view_size - 1 - x1 + x0, top_view_size - 1 - v1 + v0);
        int step = std::max(1, (span + 39) / 40);
        Candidate best{f, 0, 0, map.lost + shifted_loss(scaled, lost, 0, 0)};
        all.push_back(best);
        for (int dv = -v0; dv <= top_view_size - 1 - v1; dv += step)
            for (int dx = -x0; dx <= top_view_size - 1 - x1; dx += step) {
                all.push_back({f, dx, dv, map.lost + shifted_loss(scaled, lost, dx, dv)});
                if (all.back().loss < best.loss) best = all.back();
            }
        for (int dv = best.dv - step + 1; dv < best.dv + step; dv++)
            for (int dx = best.dx - step + 1; step > 1 && dx < best.dx + step; dx++)
                all.push_back({f, dx, dv, map.lost + shifted_loss(scaled, lost, dx, dv)});
    }
    return all;
}

static double loss_at(const ContentMap &map)
{
    double loss = map.lost;
    for (int j = 0; j < content_side && !map.weight.empty(); j++)
        for (int i = 0; i < content_side; i++) {
            float w = map.weight[static_cast<size_t>(j) * content_side + i];
            if (w != 0 && lost_pixel(i / 2, j / 2)) loss += w;
        }
    return loss;
}

// The centred placement scaled by the candidate's factor about the disc's
// centre at half height, then shifted.
static void apply_candidate(const Candidate &c, const Disc &disc, Placement *placement)
{
    const double centre[3] = {disc.center_x, disc.center_v, layer_count / 2.0},
                 shift[3] = {static_cast<double>(c.dx), static_cast<double>(c.dv), 0};
    Affine &a = placement->to_display;
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) a.m[i][j] *= c.factor;
        a.m[i][3] = centre[i] + c.factor * (a.m[i][3] - centre[i]) + shift[i];
    }
    placement->to_model = inverse(a);
    placement->pixels_per_unit *= c.factor;
    placement->layers_per_unit *= c.factor;
}

static std::string percent(double part, double whole)
{
    char text[32];
    snprintf(text, sizeof text, "%.1f %%", 100 * part / whole);
    return text;
}

// The least lossy, then largest, then most central candidate among those that
// lose no more than `slack` more than the least lossy one.
static Candidate choose(const std::vector<Candidate> &all, double slack)
{
    double least = all[0].loss;
    for (const Candidate &c : all) least = std::min(least, c.loss);
    const Candidate *best = nullptr;
    for (const Candidate &c : all) {
        if (c.loss > least + slack) continue;
        long d = static_cast<long>(c.dx) * c.dx + static_cast<long>(c.dv) * c.dv,
             bd = best ? static_cast<long>(best->dx) * best->dx + static_cast<long>(best->dv) * best->dv : 0;
        if (!best || c.factor > best->factor || (c.factor == best->factor && d < bd)) best = &c;
    }
    return *best;
}

// How much is lost, and the least lossy placement found when it loses less.
static std::string loss_warning(double loss, const Candidate &least, double total, double base_scale)
{
    std::string text =
        percent(loss, total) + " of what the model shows stands on pixels of no post (the hub, outside the disc)";
    if (least.loss >= loss - 0.005 * total)
        return text + "; no smaller scale or offset loses less: try --turn, --up or --scale";
    char scale[32];
    snprintf(scale, sizeof scale, "%.4g", 1 / (base_scale * least.factor));
    return text + "; --fit centre --scale " + scale + " --offset " + std::to_string(least.dx) + "," +
           std::to_string(least.dv) + ",0 loses " + percent(least.loss, total);
}

std::string fit_model(const ModelBox &box, const ModelBox &declared, const FitContent &content,
                      const FitOptions &options, const std::string &default_up, const Disc &disc, Placement *placement,
                      std::string *warning)
{
    warning->clear();
    if (options.shared && options.shared->measuring) return measure_shared_fit(box, declared, options.shared);
    // The frames of a sequence stand where the union of their boxes puts
    // them, all alike: no frame's own content moves it.
    if (fits_shared(options))
        return centred_placement(options.shared->box, options.shared->declared, options, default_up, disc, placement);
    std::string error = centred_placement(box, declared, options, default_up, disc, placement);
    if (!error.empty() || !content) return error;
    ContentMap here;
    content(placement->to_display, &here);
    if (here.total <= 0) return "";
    bool offset = options.offset[0] != 0 || options.offset[1] != 0 || options.offset[2] != 0;
    bool searching = placement->fitted && options.fit != "centre" && options.scale == 0 && !offset;
    double loss = loss_at(here);
    // Nothing lost centred: the search would choose the centred fit.
    if (loss <= 0.02 * here.total && (!searching || loss == 0)) return "";
    // The search starts from the plain centred fit.
    FitOptions centred = options;
    centred.fit = "centre";
    centred.scale = 0;
    centred.offset[0] = centred.offset[1] = centred.offset[2] = 0;
    Placement base;
    if (!centred_placement(box, declared, centred, default_up, disc, &base).empty()) return "";
    // The default fit is the centred one: its content is measured already.
    ContentMap map;
    if (memcmp(&base.to_display, &placement->to_display, sizeof(Affine)) == 0) map = std::move(here);
    else content(base.to_display, &map);
    std::vector<Candidate> all = search_candidates(map, disc);
    Candidate least = choose(all, 0);
    if (searching) {
        Candidate chosen = choose(all, 0.05 * map.total);
        *placement = base;
        apply_candidate(chosen, disc, placement);
        loss = chosen.loss;
    }
    if (loss <= 0.02 * map.total) return "";
    *warning = loss_warning(loss, least, map.total, base.pixels_per_unit);
    return "";
}

std::string import_summary(const std::string &name, const ImportCounts &counts)
{
    return name + ": " + std::to_string(counts.read) + " " + counts.unit + " read, " + std::to_string(counts.outside) +
           " outside the volume, " + std::to_string(counts.off_posts) + " on pixels of no post, " +
           std::to_string(counts.cells) + " cells written";
}

ImportCells empty_import_cells() { return ImportCells(static_cast<size_t>(volume_size), 0); }

std::string finish_import(const std::string &name, const ImportCells &cells, ImportCounts *counts)
{
    counts->cells = static_cast<long>(std::count_if(cells.begin(), cells.end(), [](uint8_t k) { return k != 0; }));
    if (counts->cells == 0 && counts->read > 0) {
        std::string head = name + ": no cell of the volume is filled, so nothing is written (";
        long kept = counts->read - counts->outside - counts->off_posts;
        if (kept <= 0)
            return head + "every one of the " + std::to_string(counts->read) + " " + counts->unit +
                   " lies outside the volume or on pixels of no post; --fit auto, --offset or --scale move it)";
        return head + std::to_string(kept) + " of the " + std::to_string(counts->read) + " " + counts->unit +
               " lie on posts but fill no cell, too thin for the coverage rule; --coverage any keeps them)";
    }
    for (int p = 0; p < post_count; p++)
        for (int l = 0; l < layer_count; l++) set_cell(p, l, cells[static_cast<size_t>(p) * layer_count + l]);
    return "";
}

bool is_mesh_path(const std::string &path)
{
    static const char *const ours[] = {"hol", "vox", "png", "dat", "gpl"};
    std::string kind = extension_of(path);
    for (const char *k : ours)
        if (kind == k) return false;
    return true;
}
