#include "tools/import/model_fit.h"
#include "tools/import/model_import.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "data/volume.h"
#include "tools/common/tool_args.h"
#include "tools/formats/layer_map.h"

std::string parse_fit_value(const std::string &text, FitOptions *options)
{
    if (text != "auto" && text != "none") return "--fit is auto or none, not '" + text + "'";
    options->fit = text;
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
    for (int v = 0; v < top_view_size; v++)
        for (int x = 0; x < top_view_size; x++)
            if (pixel_post[v * top_view_size + x] >= 0)
                disc.radius = std::max(disc.radius, std::hypot(x + 0.5 - disc.center_x, v + 0.5 - disc.center_v));
    return disc;
}

void apply_affine(const Affine &a, const double in[3], double out[3])
{
    for (int i = 0; i < 3; i++) out[i] = a.m[i][0] * in[0] + a.m[i][1] * in[1] + a.m[i][2] * in[2] + a.m[i][3];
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

const char shared_fit_measured[] = "measured for a shared fit";

static std::string measure_shared_fit(const ModelBox &box, SharedFit *shared)
{
    for (int i = 0; i < 3; i++) {
        shared->box.min[i] = shared->boxes ? std::min(shared->box.min[i], box.min[i]) : box.min[i];
        shared->box.max[i] = shared->boxes ? std::max(shared->box.max[i], box.max[i]) : box.max[i];
    }
    shared->boxes++;
    return shared_fit_measured;
}

std::string place_model(const ModelBox &own_box, const FitOptions &options, const std::string &default_up,
                        const Disc &disc, Placement *placement)
{
    if (options.shared && options.shared->measuring) return measure_shared_fit(own_box, options.shared);
    const ModelBox &box = options.shared && options.shared->boxes > 0 ? options.shared->box : own_box;
    double u[3][3];
    if (!upright_matrix(options.up.empty() ? default_up : options.up, u)) return "unknown up axis";
    // The upright box and its centre.
    double lo[3], hi[3];
    for (int i = 0; i < 3; i++) {
        lo[i] = hi[i] = 0;
        for (int j = 0; j < 3; j++) {
            lo[i] += std::min(u[i][j] * box.min[j], u[i][j] * box.max[j]);
            hi[i] += std::max(u[i][j] * box.min[j], u[i][j] * box.max[j]);
        }
    }
    double center[3], extent[3];
    for (int i = 0; i < 3; i++) {
        center[i] = (lo[i] + hi[i]) / 2;
        extent[i] = hi[i] - lo[i];
    }
    bool fit = options.fit == "auto" ||
               (options.fit.empty() &&
                !(extent[0] == top_view_size && extent[1] == top_view_size && extent[2] == layer_count));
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
        to_x = s * (center[0] - lo[0]);
        to_v = top_view_size - s * (center[1] - lo[1]);
        to_layer = layer_count - s * (center[2] - lo[2]);
        layers_per_unit = s;
    }
    // Turned clockwise seen from above: north goes towards east.
    double t = options.turn * M_PI / 180, c = std::cos(t), n = std::sin(t);
    // Upright offsets from the centre to display: x = s (c X + n Y), v = -s (-n X + c Y), layer = -k Z.
    double d[3][3] = {{s * c, s * n, 0}, {s * n, -s * c, 0}, {0, 0, -layers_per_unit}};
    double origin[3] = {to_x + options.offset[0], to_v + options.offset[1], to_layer + options.offset[2]};
    Affine a;
    for (int i = 0; i < 3; i++) {
        double shift = origin[i];
        for (int j = 0; j < 3; j++) {
            a.m[i][j] = 0;
            for (int k = 0; k < 3; k++) a.m[i][j] += d[i][k] * u[k][j];
            shift -= d[i][j] * center[j];
        }
        a.m[i][3] = shift;
    }
    placement->to_display = a;
    placement->to_model = inverse(a);
    placement->pixels_per_unit = s;
    placement->layers_per_unit = layers_per_unit;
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
