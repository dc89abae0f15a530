// Meshes into the volume: read through Assimp (mesh_load), placed by
// model_fit, sampled at every top-view pixel's centre in every layer
// (mesh_voxelize) and gathered into the posts' cells.
//
// A post covers several pixels, so each cell has several samples, one per
// pixel of its post. By default a cell is filled when the centre of any of
// them lies inside the mesh (so thin parts survive, as voxels do in .vox
// imports); with --coverage majority the samples outside vote for an empty
// cell against the colours of those inside. With --shell N the cells are
// those within N steps (to the post beside, or the layer above or below) of a
// cell that the surface passes through, so --shell 0 is the surface alone; a
// post is beside another when a pixel of one touches a pixel of the other
// along an edge.
//
// A filled cell's colour: each of its samples that counts (inside, or on the
// surface; for a cell only reached by stepping, all of them) takes the
// colour at its nearest surface point, as a palette index; the cell takes the
// most frequent index, the lower one on a tie.
#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <vector>

#include "tools/formats/colors.h"
#include "tools/formats/layer_map.h"
#include "tools/import/mesh_load.h"
#include "tools/import/mesh_voxelize.h"
#include "tools/import/model_import.h"

namespace {

ModelBox bounding_box(const MeshSoup &soup)
{
    ModelBox box;
    for (int a = 0; a < 3; a++) box.min[a] = box.max[a] = soup.corners[a];
    for (size_t i = 0; i < soup.corners.size(); i++) {
        int a = static_cast<int>(i % 3);
        box.min[a] = std::min<double>(box.min[a], soup.corners[i]);
        box.max[a] = std::max<double>(box.max[a], soup.corners[i]);
    }
    return box;
}

// Triangles whose centre lies outside the volume, or over a pixel of no post.
void count_triangles(const std::vector<double> &display, ImportCounts *counts)
{
    size_t triangles = display.size() / 9;
    counts->unit = "triangles";
    counts->read = static_cast<long>(triangles);
    for (size_t t = 0; t < triangles; t++) {
        const double *c = &display[9 * t];
        double x = (c[0] + c[3] + c[6]) / 3, v = (c[1] + c[4] + c[7]) / 3, l = (c[2] + c[5] + c[8]) / 3;
        if (!(x >= 0 && x < top_view_size && v >= 0 && v < top_view_size && l >= 0 && l < layer_count))
            counts->outside++;
        else if (pixel_post[static_cast<int>(v) * top_view_size + static_cast<int>(x)] < 0) counts->off_posts++;
    }
}

// The posts beside each post.
std::vector<std::vector<int>> posts_beside()
{
    std::vector<std::vector<int>> beside(post_count);
    auto link = [&](int a, int b) {
        if (a < 0 || b < 0 || a == b) return;
        for (int q : beside[a])
            if (q == b) return;
        beside[a].push_back(b);
        beside[b].push_back(a);
    };
    for (int v = 0; v < top_view_size; v++)
        for (int x = 0; x < top_view_size; x++) {
            int here = pixel_post[v * top_view_size + x];
            if (x + 1 < top_view_size) link(here, pixel_post[v * top_view_size + x + 1]);
            if (v + 1 < top_view_size) link(here, pixel_post[(v + 1) * top_view_size + x]);
        }
    return beside;
}

// The cells within `shell` steps of a cell the surface passes through.
std::vector<uint8_t> shell_cells(const MeshSamples &samples, int shell)
{
    std::vector<int> steps(volume_size, -1), queue;
    for (int p = 0; p < post_count; p++)
        for (int l = 0; l < layer_count; l++) {
            bool touched = false;
            for_post_pixels(p, [&](int x, int v) { touched = touched || samples.surface[sample_index(x, v, l)]; });
            if (touched) {
                steps[p * layer_count + l] = 0;
                queue.push_back(p * layer_count + l);
            }
        }
    std::vector<std::vector<int>> beside = posts_beside();
    for (size_t next = 0; next < queue.size(); next++) {
        int c = queue[next], p = c / layer_count, l = c % layer_count;
        if (steps[c] >= shell) continue;
        auto reach = [&](int d) {
            if (steps[d] < 0) {
                steps[d] = steps[c] + 1;
                queue.push_back(d);
            }
        };
        if (l > 0) reach(c - 1);
        if (l + 1 < layer_count) reach(c + 1);
        for (int q : beside[p]) reach(q * layer_count + l);
    }
    std::vector<uint8_t> in(volume_size);
    for (int c = 0; c < volume_size; c++) in[c] = steps[c] >= 0;
    return in;
}

struct Colorer {
    const MeshSoup &soup;
    const std::vector<double> &display;
    const MeshSamples &samples;
    bool exact;
    std::unordered_map<uint32_t, int> index_of;
    std::string error;

    // The palette index of the sample's nearest surface point; -1 on failure.
    int at(int s)
    {
        double w[3];
        int32_t t = nearest_point(display, samples, s, w);
        if (t < 0) {  // no triangle comes near the volume: the first one's first corner
            t = 0;
            w[0] = 1, w[1] = w[2] = 0;
        }
        uint8_t rgb[3];
        mesh_color_at(soup, static_cast<size_t>(t), w[0], w[1], w[2], rgb);
        uint32_t key = static_cast<uint32_t>(rgb[0]) << 16 | rgb[1] << 8 | rgb[2];
        auto known = index_of.find(key);
        if (known != index_of.end()) return known->second;
        int k = model_color_index(rgb, exact);
        if (k < 0 && error.empty()) error = "colour " + color_name(rgb) + " of the mesh is not in the palette";
        index_of[key] = k;
        return k;
    }
};

std::string gather_cells(const MeshSoup &soup, const std::vector<double> &display, const MeshSamples &samples,
                         const ModelOptions &options, ImportCells *cells)
{
    std::vector<uint8_t> in_shell;
    if (options.shell >= 0) in_shell = shell_cells(samples, options.shell);
    Colorer colorer{soup, display, samples, options.exact, {}, ""};
    std::vector<int> counting, all;
    for (int p = 0; p < post_count; p++)
        for (int l = 0; l < layer_count; l++) {
            counting.clear();
            all.clear();
            for_post_pixels(p, [&](int x, int v) {
                int s = sample_index(x, v, l);
                all.push_back(s);
                if (options.shell >= 0 ? samples.surface[s] : samples.inside[s]) counting.push_back(s);
            });
            bool filled = options.shell >= 0 ? in_shell[p * layer_count + l] != 0 : !counting.empty();
            if (!filled) continue;
            int votes[256] = {};
            for (int s : counting.empty() ? all : counting) {
                int k = colorer.at(s);
                if (k < 0) return colorer.error;
                votes[k]++;
            }
            bool empty_votes = options.majority && options.shell < 0;
            if (empty_votes) votes[0] = static_cast<int>(all.size() - counting.size());
            int best = empty_votes ? 0 : 1;
            for (int k = best + 1; k < 256; k++)
                if (votes[k] > votes[best]) best = k;
            (*cells)[static_cast<size_t>(p) * layer_count + l] = static_cast<uint8_t>(best);
        }
    return "";
}

}  // namespace

std::string mesh_to_cells(const std::string &path, const ModelOptions &options, ImportCells *cells,
                          ImportCounts *counts)
{
    MeshSoup soup;
    std::string error = load_mesh(path, !options.fit.up.empty(), &soup);
    if (!error.empty()) return error;
    for (const std::string &warning : soup.warnings)
        fprintf(stderr, "mirvo-convert: warning: %s: %s\n", path.c_str(), warning.c_str());
    Placement place;
    std::string warning;
    ModelBox box = bounding_box(soup);
    error = fit_model(box, box, triangle_content(soup.corners), options.fit, soup.up, measure_disc(), &place, &warning);
    if (!error.empty()) return path + ": " + error;
    if (!warning.empty()) fprintf(stderr, "mirvo-convert: warning: %s: %s\n", path.c_str(), warning.c_str());
    std::vector<double> display(soup.corners.size());
    for (size_t i = 0; i < soup.corners.size(); i += 3) {
        const double in[3] = {soup.corners[i], soup.corners[i + 1], soup.corners[i + 2]};
        apply_affine(place.to_display, in, &display[i]);
    }
    count_triangles(display, counts);
    MeshSamples samples;
    sample_mesh(display, options.shell >= 0, &samples);
    error = gather_cells(soup, display, samples, options, cells);
    return error.empty() ? "" : path + ": " + error;
}
