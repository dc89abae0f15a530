// A .vox scene into the volume, in steps: the scene graph composed into
// placements of its models (no voxel is copied), each model's surface found,
// the model placed by model_fit on what it shows, every voxel streamed once
// through the placement into votes for the cell that holds its centre and
// into the sample points (a pixel's centre at a layer's middle) that it
// holds, and each cell decided from those by the coverage rule.
//
// A voxel falls in the cell that holds its centre and in every cell one of
// whose sample points it holds, once each.
//
// Coverage: by default (solid) a cell is filled when voxels hold at least
// three quarters of its sample points, or when a voxel falls in it and it
// stands alone (thin_part), so edges keep their true place and thin parts
// stay; `any`
// fills every cell a voxel falls in; `majority` lets every sample point vote
// for what it shows, empty counting as one.
//
// Colours: a fitted model shows its surface. A voxel with an empty side is a
// surface voxel; every other voxel takes the colour of the nearest surface
// voxel (in steps through the model's voxels). A cell that any surface voxel
// falls in takes the most frequent colour of those, the lower palette index on
// a tie; one holding only interior voxels, the most frequent of theirs. Under
// --fit none voxels keep their own colours and all count alike.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "data/volume.h"
#include "tools/formats/colors.h"
#include "tools/formats/layer_map.h"
#include "tools/import/model_import.h"

// Rotation and translation of a node in world space.
struct Pose {
    int r[3][3];
    long t[3];
};

// Model `model` at `pose`: voxel v has its centre at r (v + 0.5 - pivot) + t.
struct Instance {
    uint32_t model;
    int pivot[3];
    Pose pose;
};

struct Scene {
    std::vector<Instance> instances;
    ModelBox declared;  // the models' boxes as placed
    bool any = false;   // declared set
    long voxels = 0;    // voxels placed
};

static constexpr long world_limit = 1L << 20;  // coordinates beyond this are refused
// A scene whose nodes share subtrees can name far more placements than its
// file holds: these bound the work before any voxel is placed.
static constexpr long visit_limit = 1000000;
static constexpr size_t depth_limit = 256;
static constexpr long scene_voxel_limit = 16L << 20;

static void grow_box(ModelBox *box, bool *any, const double lo[3], const double hi[3])
{
    for (int i = 0; i < 3; i++) {
        box->min[i] = *any ? std::min(box->min[i], lo[i]) : lo[i];
        box->max[i] = *any ? std::max(box->max[i], hi[i]) : hi[i];
    }
    *any = true;
}

// Model m at pose: voxel (x, y, z) has its centre at r (v + 0.5 - size / 2
// rounded down) + t, so a model stands about its node's translation.
static std::string place_shape(const VoxModel &model, uint32_t m, const Pose &pose, Scene *scene)
{
    int size[3] = {model.size_x, model.size_y, model.size_z};
    Instance instance{m, {size[0] / 2, size[1] / 2, size[2] / 2}, pose};
    double lo[3], hi[3];
    for (int i = 0; i < 3; i++) {
        lo[i] = hi[i] = static_cast<double>(pose.t[i]);
        for (int j = 0; j < 3; j++) {
            double a = pose.r[i][j] * static_cast<double>(-instance.pivot[j]),
                   b = pose.r[i][j] * static_cast<double>(size[j] - instance.pivot[j]);
            lo[i] += std::min(a, b);
            hi[i] += std::max(a, b);
        }
        if (lo[i] < -world_limit || hi[i] > world_limit)
            return "the scene reaches beyond 1048576 voxels from its centre";
    }
    scene->voxels += static_cast<long>(model.voxels.size());
    if (scene->voxels > scene_voxel_limit)
        return "the scene places more than " + std::to_string(scene_voxel_limit) + " voxels";
    grow_box(&scene->declared, &scene->any, lo, hi);
    scene->instances.push_back(instance);
    return "";
}

// The keyframe in force at `frame`: the last one at or before it, else the first.
template <typename FrameOf>
static size_t keyframe_at(size_t count, FrameOf frame_of, int frame)
{
    size_t best = 0;
    for (size_t i = 0; i < count; i++)
        if (frame_of(i) <= frame && (frame_of(best) > frame || frame_of(i) >= frame_of(best))) best = i;
    return best;
}

struct Walk {
    const VoxFile &file;
    std::map<int, const VoxNode *> nodes;
    std::set<int> hidden_layers;
    std::set<int> path;  // nodes on the way from the root, against cycles
    long visits = 0;
    int frame;
    Scene *scene;
};

static std::string visit(Walk *w, int id, const Pose &pose);

static std::string visit_transform(Walk *w, const VoxNode &node, const Pose &pose)
{
    const VoxKeyframe &key = node.frames[keyframe_at(
        node.frames.size(), [&](size_t i) { return node.frames[i].frame; }, w->frame)];
    int kr[3][3];
    vox_rotation(key.rotation, kr);
    Pose child;
    for (int i = 0; i < 3; i++) {
        child.t[i] = pose.t[i];
        for (int j = 0; j < 3; j++) {
            child.r[i][j] = 0;
            for (int k = 0; k < 3; k++) child.r[i][j] += pose.r[i][k] * kr[k][j];
            child.t[i] += pose.r[i][j] * static_cast<long>(key.translation[j]);
        }
        if (std::labs(child.t[i]) > world_limit) return "the scene reaches beyond 1048576 voxels from its centre";
    }
    return visit(w, node.children[0], child);
}

static std::string visit_shape(Walk *w, int id, const VoxNode &node, const Pose &pose)
{
    size_t k = keyframe_at(
        node.models.size(), [&](size_t i) { return node.model_frames[i]; }, w->frame);
    int m = node.models[k];
    if (m < 0 || static_cast<size_t>(m) >= w->file.models.size())
        return "shape node " + std::to_string(id) + " names model " + std::to_string(m) + " of " +
               std::to_string(w->file.models.size());
    return place_shape(w->file.models[static_cast<size_t>(m)], static_cast<uint32_t>(m), pose, w->scene);
}

static std::string visit(Walk *w, int id, const Pose &pose)
{
    auto found = w->nodes.find(id);
    if (found == w->nodes.end()) return "node " + std::to_string(id) + " is named but not in the file";
    if (w->path.count(id)) return "the scene's nodes form a loop at node " + std::to_string(id);
    if (w->path.size() >= depth_limit)
        return "the scene's nodes nest deeper than " + std::to_string(depth_limit) + " at node " + std::to_string(id);
    const VoxNode &node = *found->second;
    if (node.hidden || (node.kind == VoxNode::transform && w->hidden_layers.count(node.layer))) return "";
    if (++w->visits > visit_limit)
        return "the scene's nodes are visited more than " + std::to_string(visit_limit) + " times";
    w->path.insert(id);
    std::string error;
    if (node.kind == VoxNode::transform) error = visit_transform(w, node, pose);
    else if (node.kind == VoxNode::group) {
        for (int child : node.children)
            if (error.empty()) error = visit(w, child, pose);
    } else error = visit_shape(w, id, node, pose);
    w->path.erase(id);
    return error;
}

static const Pose identity_pose = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0}};

// A model in its own axes: voxel (x, y, z) covers [x, x + 1) and so on.
static void own_axes(const VoxModel &model, uint32_t m, Scene *scene)
{
    double lo[3] = {0, 0, 0}, hi[3] = {double(model.size_x), double(model.size_y), double(model.size_z)};
    grow_box(&scene->declared, &scene->any, lo, hi);
    scene->instances.push_back({m, {0, 0, 0}, identity_pose});
    scene->voxels += static_cast<long>(model.voxels.size());
}

static std::string compose(const VoxFile &file, const ModelOptions &options, Scene *scene)
{
    int count = static_cast<int>(file.models.size());
    if (options.model >= 0) {
        if (options.model >= count)
            return "there is no model " + std::to_string(options.model) + ", the file has " + std::to_string(count) +
                   " (0.." + std::to_string(count - 1) + ")";
        own_axes(file.models[static_cast<size_t>(options.model)], static_cast<uint32_t>(options.model), scene);
        return "";
    }
    if (file.nodes.empty()) {
        if (options.frame >= count)
            return "there is no frame " + std::to_string(options.frame) + ", the file has " + std::to_string(count);
        own_axes(file.models[static_cast<size_t>(options.frame)], static_cast<uint32_t>(options.frame), scene);
        return "";
    }
    Walk w{file, {}, {}, {}, 0, options.frame, scene};
    for (const VoxNode &n : file.nodes) w.nodes[n.id] = &n;
    for (const VoxLayer &l : file.layers)
        if (l.hidden) w.hidden_layers.insert(l.id);
    // The root is node 0, as MagicaVoxel writes it; else the first node.
    std::string error = visit(&w, w.nodes.count(0) ? 0 : file.nodes[0].id, identity_pose);
    if (error.empty() && !scene->any) error = "every model of the scene is hidden";
    return error;
}

// ---- each model's surface

// A model's voxels sorted by position, and which of them are on its surface.
struct ModelSurface {
    std::vector<bool> surface;
    bool used = false;
};

static uint32_t position_key(int x, int y, int z) { return static_cast<uint32_t>(x << 16 | y << 8 | z); }
static uint32_t position_key(const VoxVoxel &v) { return position_key(v.x, v.y, v.z); }

// The index of a voxel at (x, y, z) of a sorted model, or -1.
static long voxel_at(const VoxModel &model, int x, int y, int z)
{
    if (x < 0 || y < 0 || z < 0 || x >= model.size_x || y >= model.size_y || z >= model.size_z) return -1;
    uint32_t key = position_key(x, y, z);
    auto it = std::lower_bound(model.voxels.begin(), model.voxels.end(), key,
                               [](const VoxVoxel &v, uint32_t k) { return position_key(v) < k; });
    return it != model.voxels.end() && position_key(*it) == key ? it - model.voxels.begin() : -1;
}

static const int sides[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};

// Sorts the model's voxels by position and marks those with an empty side.
static void find_surface(VoxModel *model, ModelSurface *out)
{
    std::stable_sort(model->voxels.begin(), model->voxels.end(),
                     [](const VoxVoxel &a, const VoxVoxel &b) { return position_key(a) < position_key(b); });
    out->surface.assign(model->voxels.size(), false);
    for (size_t i = 0; i < model->voxels.size(); i++) {
        const VoxVoxel &v = model->voxels[i];
        for (const int *d : sides)
            if (voxel_at(*model, v.x + d[0], v.y + d[1], v.z + d[2]) < 0) {
                out->surface[i] = true;
                break;
            }
    }
}

// Gives every interior voxel the colour of its nearest surface voxel, in
// steps from voxel to neighbouring voxel, one shell of the model at a time.
static void spread_surface_colours(VoxModel *model, const ModelSurface &facts)
{
    std::vector<bool> reached = facts.surface;
    std::vector<uint32_t> shell, next;
    for (size_t i = 0; i < reached.size(); i++)
        if (reached[i]) shell.push_back(static_cast<uint32_t>(i));
    while (!shell.empty()) {
        next.clear();
        for (uint32_t i : shell) {
            const VoxVoxel v = model->voxels[i];
            for (const int *d : sides) {
                long n = voxel_at(*model, v.x + d[0], v.y + d[1], v.z + d[2]);
                if (n < 0 || reached[static_cast<size_t>(n)]) continue;
                reached[static_cast<size_t>(n)] = true;
                model->voxels[static_cast<size_t>(n)].color = v.color;
                next.push_back(static_cast<uint32_t>(n));
            }
        }
        shell.swap(next);
    }
}

// The world voxel of a model voxel under its instance.
static void world_voxel(const Instance &inst, int x, int y, int z, long w[3])
{
    const double local[3] = {x + 0.5 - inst.pivot[0], y + 0.5 - inst.pivot[1], z + 0.5 - inst.pivot[2]};
    for (int i = 0; i < 3; i++) {
        double c = static_cast<double>(inst.pose.t[i]);
        for (int j = 0; j < 3; j++) c += inst.pose.r[i][j] * local[j];
        w[i] = static_cast<long>(std::floor(c));
    }
}

// The box of the voxels present, over every placement.
static ModelBox content_box(const VoxFile &file, const Scene &scene)
{
    ModelBox box = scene.declared;
    bool any = false;
    for (const Instance &inst : scene.instances) {
        const VoxModel &model = file.models[inst.model];
        if (model.voxels.empty()) continue;
        int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
        for (const VoxVoxel &v : model.voxels) {
            const int p[3] = {v.x, v.y, v.z};
            for (int i = 0; i < 3; i++) lo[i] = std::min(lo[i], p[i]), hi[i] = std::max(hi[i], p[i]);
        }
        long a[3], b[3];
        world_voxel(inst, lo[0], lo[1], lo[2], a);
        world_voxel(inst, hi[0], hi[1], hi[2], b);
        double low[3], high[3];
        for (int i = 0; i < 3; i++) {
            low[i] = static_cast<double>(std::min(a[i], b[i]));
            high[i] = static_cast<double>(std::max(a[i], b[i]) + 1);
        }
        grow_box(&box, &any, low, high);
    }
    return box;
}

// What a model shows for the placement search: the centre of every voxel
// face that no voxel of the same model covers, each of the same weight.
static void visible_faces(const VoxFile &file, const Scene &scene, const std::vector<ModelSurface> &surfaces,
                          const Affine &to_display, ContentMap *map)
{
    for (const Instance &inst : scene.instances) {
        const VoxModel &model = file.models[inst.model];
        for (size_t i = 0; i < model.voxels.size(); i++) {
            if (!surfaces[inst.model].surface[i]) continue;
            const VoxVoxel &v = model.voxels[i];
            long w[3];
            world_voxel(inst, v.x, v.y, v.z, w);
            for (const int *side : sides) {
                if (voxel_at(model, v.x + side[0], v.y + side[1], v.z + side[2]) >= 0) continue;
                // The face's centre, just inside the voxel: the side turned into world axes.
                double face[3], d[3];
                for (int a = 0; a < 3; a++) {
                    face[a] = w[a] + 0.5;
                    for (int b = 0; b < 3; b++) face[a] += 0.49 * inst.pose.r[a][b] * side[b];
                }
                apply_affine(to_display, face, d);
                add_content(map, d, 1);
            }
        }
    }
}

// ---- colours and cells

struct VoxColors {
    uint8_t rgba[256][4];
    int index_of[256];  // -2: not looked up yet
    bool exact;
    std::string error;
};

static void start_colors(const VoxFile &file, bool exact, VoxColors *colors)
{
    if (file.has_palette) memcpy(colors->rgba, file.palette, sizeof colors->rgba);
    else vox_default_palette(colors->rgba);
    std::fill(colors->index_of, colors->index_of + 256, -2);
    colors->exact = exact;
}

// The palette index of colour index c, 0 when the palette has none.
static int palette_index(VoxColors *colors, uint8_t c)
{
    if (colors->index_of[c] == -2) {
        colors->index_of[c] = model_color_index(colors->rgba[c], colors->exact, c);
        if (colors->index_of[c] < 0 && colors->error.empty())
            colors->error = "colour " + color_name(colors->rgba[c]) + " of colour index " + std::to_string(c) +
                            " is not in the palette";
    }
    return std::max(colors->index_of[c], 0);
}

// What the voxels left in the volume's cells and sample points.
struct Sampled {
    std::vector<uint32_t> votes;   // cell << 9 | interior << 8 | palette index, a voxel's centre in the cell
    std::vector<uint8_t> points;   // palette index of the voxel holding each sample point, 0 none
    std::vector<uint8_t> centred;  // by cell: a voxel's centre is in it
};

static size_t point_index(int x, int v, int layer)
{
    return (static_cast<size_t>(layer) * top_view_size + static_cast<size_t>(v)) * top_view_size +
           static_cast<size_t>(x);
}

// The sample points of the display that world voxel w (a unit cube) holds
// take its colour; `held` gets the cells of those points. Colours are looked
// up only for voxels that reach a post.
static void cover_points(const Placement &place, const long w[3], uint8_t color, VoxColors *colors,
                         std::vector<uint8_t> *points, std::vector<uint32_t> *held)
{
    const Affine &a = place.to_display;
    double centre[3] = {w[0] + 0.5, w[1] + 0.5, w[2] + 0.5}, d[3], lo[3], hi[3];
    apply_affine(a, centre, d);
    for (int i = 0; i < 3; i++) {
        double half = (std::fabs(a.m[i][0]) + std::fabs(a.m[i][1]) + std::fabs(a.m[i][2])) / 2;
        lo[i] = std::max(0.0, std::ceil(d[i] - half - 0.5));
        hi[i] = std::min(i == 2 ? layer_count - 1.0 : top_view_size - 1.0, std::floor(d[i] + half - 0.5));
    }
    held->clear();
    for (int l = static_cast<int>(lo[2]); l <= static_cast<int>(hi[2]); l++)
        for (int v = static_cast<int>(lo[1]); v <= static_cast<int>(hi[1]); v++)
            for (int x = static_cast<int>(lo[0]); x <= static_cast<int>(hi[0]); x++) {
                int post = pixel_post[v * top_view_size + x];
                if (post < 0) continue;
                double point[3] = {x + 0.5, v + 0.5, l + 0.5}, m[3];
                apply_affine(place.to_model, point, m);
                if (std::floor(m[0]) != w[0] || std::floor(m[1]) != w[1] || std::floor(m[2]) != w[2]) continue;
                (*points)[point_index(x, v, l)] = static_cast<uint8_t>(palette_index(colors, color));
                uint32_t c = static_cast<uint32_t>(post * layer_count + l);
                if (std::find(held->begin(), held->end(), c) == held->end()) held->push_back(c);
            }
}

// Streams every placed voxel through the placement: a vote for each cell it
// falls in (its centre's, and those of the sample points it holds), once.
static void sample_voxels(const VoxFile &file, const Scene &scene, const std::vector<ModelSurface> &surfaces,
                          const Placement &place, VoxColors *colors, Sampled *out, ImportCounts *counts)
{
    out->points.assign(static_cast<size_t>(layer_count) * map_pixels, 0);
    out->centred.assign(static_cast<size_t>(volume_size), 0);
    counts->read = scene.voxels;
    std::vector<uint32_t> held;
    for (const Instance &inst : scene.instances) {
        const VoxModel &model = file.models[inst.model];
        const ModelSurface &facts = surfaces[inst.model];
        for (size_t i = 0; i < model.voxels.size(); i++) {
            const VoxVoxel &v = model.voxels[i];
            long w[3];
            world_voxel(inst, v.x, v.y, v.z, w);
            double centre[3] = {w[0] + 0.5, w[1] + 0.5, w[2] + 0.5}, d[3];
            apply_affine(place.to_display, centre, d);
            cover_points(place, w, v.color, colors, &out->points, &held);
            if (!(d[0] >= 0 && d[0] < top_view_size && d[1] >= 0 && d[1] < top_view_size && d[2] >= 0 &&
                  d[2] < layer_count)) {
                counts->outside++;
            } else {
                int post = pixel_post[static_cast<int>(d[1]) * top_view_size + static_cast<int>(d[0])];
                if (post < 0) counts->off_posts++;
                else {
                    uint32_t c = static_cast<uint32_t>(post * layer_count + static_cast<int>(d[2]));
                    out->centred[c] = 1;
                    if (std::find(held.begin(), held.end(), c) == held.end()) held.push_back(c);
                }
            }
            uint8_t k = held.empty() ? 0 : static_cast<uint8_t>(palette_index(colors, v.color));
            uint32_t interior = place.fitted && !facts.surface[i] ? 1 : 0;
            for (uint32_t c : held)
                if (k > 0) out->votes.push_back(c << 9 | interior << 8 | k);
        }
    }
    std::sort(out->votes.begin(), out->votes.end());
}

// Each cell's colour from the voxels in it: the most frequent palette index
// of its surface voxels, else of its interior ones; 0 for none.
static std::vector<uint8_t> centre_colors(const std::vector<uint32_t> &votes)
{
    std::vector<uint8_t> color(static_cast<size_t>(volume_size), 0);
    size_t i = 0;
    while (i < votes.size()) {
        uint32_t group = votes[i] >> 8;  // a cell and whether interior
        size_t best_run = 0;
        uint8_t best = 0;
        while (i < votes.size() && votes[i] >> 8 == group) {
            size_t j = i;
            while (j < votes.size() && votes[j] == votes[i]) j++;
            if (j - i > best_run) best_run = j - i, best = static_cast<uint8_t>(votes[i] & 255);
            i = j;
        }
        // Surface votes sort before interior ones and win.
        uint32_t c = group >> 1;
        if (color[c] == 0) color[c] = best;
    }
    return color;
}

// A post's sample points at a layer: how many there are, how many are held,
// and the votes of their indices (0 for the points no voxel holds).
struct PointTally {
    int pixels = 0, held = 0;
    int votes[256] = {};
};

static void tally_points(const Sampled &s, int post, int layer, PointTally *t)
{
    *t = PointTally();
    for_post_pixels(post, [&](int x, int v) {
        t->pixels++;
        uint8_t k = s.points[point_index(x, v, layer)];
        t->votes[k]++;
        if (k) t->held++;
    });
}

// A cell that the solid rule leaves empty although a voxel falls in it, with
// a voxel's centre in it or in the cell above or below, belongs to a part thinner than a cell when no cell beside it at
// its layer (through an edge of a pixel) and neither cell above or below it is solid.
static bool thin_part(const std::vector<uint8_t> &solid, int post, int layer)
{
    int c = post * layer_count + layer;
    if ((layer > 0 && solid[c - 1]) || (layer + 1 < layer_count && solid[c + 1])) return false;
    bool beside = false;
    for_post_pixels(post, [&](int x, int v) {
        static const int steps[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
        for (const auto &d : steps) {
            int nx = x + d[0], nv = v + d[1];
            if (nx < 0 || nv < 0 || nx >= top_view_size || nv >= top_view_size) continue;
            int q = pixel_post[nv * top_view_size + nx];
            if (q >= 0 && q != post && solid[q * layer_count + layer]) beside = true;
        }
    });
    return !beside;
}

// The cells by the coverage rule.
static void decide_cells(const Sampled &s, const ModelOptions &options, ImportCells *cells)
{
    std::vector<uint8_t> shown = centre_colors(s.votes), solid(static_cast<size_t>(volume_size), 0);
    PointTally t;
    for (int p = 0; p < post_count; p++)
        for (int l = 0; post_pixel_count[p] > 0 && l < layer_count; l++) {
            size_t c = static_cast<size_t>(p) * layer_count + l;
            if (options.any_coverage) {
                (*cells)[c] = shown[c];
                continue;
            }
            tally_points(s, p, l, &t);
            if (options.majority) {
                int best = 0;
                for (int k = 1; k < 256; k++)
                    if (t.votes[k] > t.votes[best]) best = k;
                (*cells)[c] = static_cast<uint8_t>(best);
            } else {
                solid[c] = t.held > 0 && 4 * t.held >= 3 * t.pixels;
                if (solid[c]) (*cells)[c] = shown[c];
            }
        }
    if (options.majority || options.any_coverage) return;
    for (int p = 0; p < post_count; p++)
        for (int l = 0; post_pixel_count[p] > 0 && l < layer_count; l++) {
            size_t c = static_cast<size_t>(p) * layer_count + l;
            // A voxel taller than a layer leaves layers between its centres.
            bool centred = s.centred[c] || (l > 0 && s.centred[c - 1]) || (l + 1 < layer_count && s.centred[c + 1]);
            if (!solid[c] && centred && shown[c] && thin_part(solid, p, l)) (*cells)[c] = shown[c];
        }
}

std::string vox_to_cells(VoxFile file, const ModelOptions &options, const std::string &name, ImportCells *cells,
                         ImportCounts *counts)
{
    Scene scene;
    std::string error = compose(file, options, &scene);
    if (!error.empty()) return name + ": " + error;
    std::vector<ModelSurface> surfaces(file.models.size());
    for (const Instance &inst : scene.instances)
        if (!surfaces[inst.model].used) {
            surfaces[inst.model].used = true;
            find_surface(&file.models[inst.model], &surfaces[inst.model]);
        }
    FitContent shows = [&](const Affine &to_display, ContentMap *map) {
        visible_faces(file, scene, surfaces, to_display, map);
    };
    Placement place;
    std::string warning;
    error =
        fit_model(content_box(file, scene), scene.declared, shows, options.fit, "+z", measure_disc(), &place, &warning);
    if (!error.empty()) return name + ": " + error;
    if (!warning.empty()) fprintf(stderr, "mirvo-convert: warning: %s: %s\n", name.c_str(), warning.c_str());
    if (place.fitted)
        for (size_t m = 0; m < file.models.size(); m++)
            if (surfaces[m].used) spread_surface_colours(&file.models[m], surfaces[m]);
    VoxColors colors;
    start_colors(file, options.exact, &colors);
    Sampled sampled;
    sample_voxels(file, scene, surfaces, place, &colors, &sampled, counts);
    decide_cells(sampled, options, cells);
    return colors.error.empty() ? "" : name + ": " + colors.error;
}

// One node as --list prints it; the frames its keyframes name go into `frames`.
static std::string node_line(const VoxNode &n, std::set<int> *frames)
{
    std::string line = "node " + std::to_string(n.id);
    if (n.kind == VoxNode::transform) {
        line += " transform";
        if (!n.name.empty()) line += " \"" + n.name + "\"";
        line += " -> node " + std::to_string(n.children[0]) + ", layer " + std::to_string(n.layer);
        for (const VoxKeyframe &k : n.frames) {
            frames->insert(k.frame);
            line += ", frame " + std::to_string(k.frame) + ": translation " + std::to_string(k.translation[0]) + " " +
                    std::to_string(k.translation[1]) + " " + std::to_string(k.translation[2]) + ", rotation " +
                    std::to_string(k.rotation);
        }
    } else if (n.kind == VoxNode::group) {
        line += " group ->";
        for (int c : n.children) {
            line += ' ';
            line += std::to_string(c);
        }
        if (n.children.empty()) line += " nothing";
    } else {
        line += " shape ->";
        for (size_t i = 0; i < n.models.size(); i++) {
            frames->insert(n.model_frames[i]);
            line += " model " + std::to_string(n.models[i]) + " (frame " + std::to_string(n.model_frames[i]) + ")";
        }
    }
    if (n.hidden) line += ", hidden";
    return line + "\n";
}

std::string vox_listing(const VoxFile &file)
{
    std::string text;
    for (size_t i = 0; i < file.models.size(); i++) {
        const VoxModel &m = file.models[i];
        text += "model " + std::to_string(i) + ": " + std::to_string(m.size_x) + "x" + std::to_string(m.size_y) + "x" +
                std::to_string(m.size_z) + ", " + std::to_string(m.voxels.size()) + " voxels\n";
    }
    std::set<int> frames;
    for (const VoxNode &n : file.nodes) text += node_line(n, &frames);
    for (const VoxLayer &l : file.layers)
        if (l.hidden) text += "layer " + std::to_string(l.id) + " \"" + l.name + "\": hidden\n";
    if (file.nodes.empty()) {
        text += "frames: " + std::to_string(file.models.size()) + " (0.." + std::to_string(file.models.size() - 1) +
                "), one model each\n";
    } else {
        text += "frames:";
        for (int f : frames) {
            text += ' ';
            text += std::to_string(f);
        }
        text += "\n";
    }
    return text;
}
