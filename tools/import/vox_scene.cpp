// A .vox scene into the volume: the scene graph composed into voxels of one
// world grid, placed by model_fit, sampled into the posts' cells.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>

#include "data/volume.h"
#include "tools/formats/colors.h"
#include "tools/formats/layer_map.h"
#include "tools/import/model_import.h"

namespace {

struct WorldVoxel {
    int32_t x, y, z;
    uint8_t color;  // the file's colour index
};

struct Scene {
    std::vector<WorldVoxel> voxels;
    ModelBox box;
    bool any = false;  // box set
};

// Rotation and translation of a node in world space.
struct Pose {
    int r[3][3];
    long t[3];
};

constexpr long world_limit = 1L << 20;  // coordinates beyond this are refused
// A scene whose nodes share subtrees can name far more placements than its
// file holds: these bound the work.
constexpr long visit_limit = 1000000;
constexpr size_t scene_voxel_limit = 64u << 20;

void grow_box(Scene *scene, const double lo[3], const double hi[3])
{
    for (int i = 0; i < 3; i++) {
        scene->box.min[i] = scene->any ? std::min(scene->box.min[i], lo[i]) : lo[i];
        scene->box.max[i] = scene->any ? std::max(scene->box.max[i], hi[i]) : hi[i];
    }
    scene->any = true;
}

// Model m at pose: voxel (x, y, z) has its centre at r (v + 0.5 - size / 2
// rounded down) + t, so a model stands about its node's translation.
std::string place_shape(const VoxModel &model, const Pose &pose, Scene *scene)
{
    int size[3] = {model.size_x, model.size_y, model.size_z}, pivot[3];
    for (int i = 0; i < 3; i++) pivot[i] = size[i] / 2;
    double lo[3], hi[3];
    for (int i = 0; i < 3; i++) {
        lo[i] = hi[i] = static_cast<double>(pose.t[i]);
        for (int j = 0; j < 3; j++) {
            double a = pose.r[i][j] * static_cast<double>(-pivot[j]),
                   b = pose.r[i][j] * static_cast<double>(size[j] - pivot[j]);
            lo[i] += std::min(a, b);
            hi[i] += std::max(a, b);
        }
        if (lo[i] < -world_limit || hi[i] > world_limit)
            return "the scene reaches beyond 1048576 voxels from its centre";
    }
    if (scene->voxels.size() + model.voxels.size() > scene_voxel_limit)
        return "the scene places more than " + std::to_string(scene_voxel_limit) + " voxels";
    grow_box(scene, lo, hi);
    for (const VoxVoxel &v : model.voxels) {
        double local[3] = {v.x + 0.5 - pivot[0], v.y + 0.5 - pivot[1], v.z + 0.5 - pivot[2]};
        int32_t w[3];
        for (int i = 0; i < 3; i++) {
            double c = static_cast<double>(pose.t[i]);
            for (int j = 0; j < 3; j++) c += pose.r[i][j] * local[j];
            w[i] = static_cast<int32_t>(std::floor(c));
        }
        scene->voxels.push_back({w[0], w[1], w[2], v.color});
    }
    return "";
}

// The keyframe in force at `frame`: the last one at or before it, else the first.
template <typename FrameOf>
size_t keyframe_at(size_t count, FrameOf frame_of, int frame)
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

std::string visit(Walk *w, int id, const Pose &pose)
{
    auto found = w->nodes.find(id);
    if (found == w->nodes.end()) return "node " + std::to_string(id) + " is named but not in the file";
    if (w->path.count(id) || w->path.size() > 256) return "the scene's nodes form a loop at node " + std::to_string(id);
    const VoxNode &node = *found->second;
    if (node.hidden || (node.kind == VoxNode::transform && w->hidden_layers.count(node.layer))) return "";
    if (++w->visits > visit_limit)
        return "the scene's nodes are visited more than " + std::to_string(visit_limit) + " times";
    w->path.insert(id);
    std::string error;
    if (node.kind == VoxNode::transform) {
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
            if (std::labs(child.t[i]) > world_limit) error = "the scene reaches beyond 1048576 voxels from its centre";
        }
        if (error.empty()) error = visit(w, node.children[0], child);
    } else if (node.kind == VoxNode::group) {
        for (int child : node.children)
            if (error.empty()) error = visit(w, child, pose);
    } else {
        size_t k = keyframe_at(
            node.models.size(), [&](size_t i) { return node.model_frames[i]; }, w->frame);
        int m = node.models[k];
        if (m < 0 || static_cast<size_t>(m) >= w->file.models.size())
            error = "shape node " + std::to_string(id) + " names model " + std::to_string(m) + " of " +
                    std::to_string(w->file.models.size());
        else error = place_shape(w->file.models[static_cast<size_t>(m)], pose, w->scene);
    }
    w->path.erase(id);
    return error;
}

// A model in its own axes: voxel (x, y, z) covers [x, x + 1) and so on.
void own_axes(const VoxModel &model, Scene *scene)
{
    double lo[3] = {0, 0, 0}, hi[3] = {double(model.size_x), double(model.size_y), double(model.size_z)};
    grow_box(scene, lo, hi);
    for (const VoxVoxel &v : model.voxels) scene->voxels.push_back({v.x, v.y, v.z, v.color});
}

std::string compose(const VoxFile &file, const ModelOptions &options, Scene *scene)
{
    int count = static_cast<int>(file.models.size());
    if (options.model >= 0) {
        if (options.model >= count)
            return "there is no model " + std::to_string(options.model) + ", the file has " + std::to_string(count) +
                   " (0.." + std::to_string(count - 1) + ")";
        own_axes(file.models[static_cast<size_t>(options.model)], scene);
        return "";
    }
    if (file.nodes.empty()) {
        if (options.frame >= count)
            return "there is no frame " + std::to_string(options.frame) + ", the file has " + std::to_string(count);
        own_axes(file.models[static_cast<size_t>(options.frame)], scene);
        return "";
    }
    Walk w{file, {}, {}, {}, 0, options.frame, scene};
    for (const VoxNode &n : file.nodes) w.nodes[n.id] = &n;
    for (const VoxLayer &l : file.layers)
        if (l.hidden) w.hidden_layers.insert(l.id);
    Pose identity = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0}};
    // The root is node 0, as MagicaVoxel writes it; else the first node.
    std::string error = visit(&w, w.nodes.count(0) ? 0 : file.nodes[0].id, identity);
    if (error.empty() && !scene->any) error = "every model of the scene is hidden";
    return error;
}

uint64_t voxel_key(int64_t x, int64_t y, int64_t z)
{
    return static_cast<uint64_t>(x + (1 << 21)) << 44 | static_cast<uint64_t>(y + (1 << 21)) << 22 |
           static_cast<uint64_t>(z + (1 << 21));
}

}  // namespace

std::string vox_to_cells(const VoxFile &file, const ModelOptions &options, const std::string &name, ImportCells *cells,
                         ImportCounts *counts)
{
    Scene scene;
    std::string error = compose(file, options, &scene);
    if (!error.empty()) return name + ": " + error;
    Placement place;
    error = place_model(scene.box, options.fit, "+z", measure_disc(), &place);
    if (!error.empty()) return name + ": " + error;

    uint8_t colors[256][4];
    if (file.has_palette) memcpy(colors, file.palette, sizeof colors);
    else vox_default_palette(colors);
    int index_of[256];
    std::fill(index_of, index_of + 256, -2);  // -2: not looked up yet
    std::string color_error;
    auto palette_index = [&](uint8_t c) {
        if (index_of[c] == -2) {
            index_of[c] = model_color_index(colors[c], options.exact, c);
            if (index_of[c] < 0 && color_error.empty())
                color_error = name + ": colour " + color_name(colors[c]) + " of colour index " + std::to_string(c) +
                              " is not in the palette";
        }
        return index_of[c];
    };

    // Each voxel falls in the cell that holds its centre.
    counts->read = static_cast<long>(scene.voxels.size());
    std::vector<int32_t> cell_of(scene.voxels.size(), -1);
    for (size_t i = 0; i < scene.voxels.size(); i++) {
        const WorldVoxel &v = scene.voxels[i];
        double centre[3] = {v.x + 0.5, v.y + 0.5, v.z + 0.5}, d[3];
        apply_affine(place.to_display, centre, d);
        if (!(d[0] >= 0 && d[0] < top_view_size && d[1] >= 0 && d[1] < top_view_size && d[2] >= 0 &&
              d[2] < layer_count)) {
            counts->outside++;
            continue;
        }
        int post = pixel_post[static_cast<int>(d[1]) * top_view_size + static_cast<int>(d[0])];
        if (post < 0) counts->off_posts++;
        else cell_of[i] = post * layer_count + static_cast<int>(d[2]);
    }
    // It also falls in every cell one of whose sample points (a pixel's
    // centre at the layer's middle) it holds. A voxel smaller than half a
    // pixel and half a layer holds only points of its own centre's cell, so
    // then only --coverage majority, which looks at those points alone,
    // needs to find voxels by place.
    bool small = place.pixels_per_unit <= 0.5 && place.layers_per_unit <= 0.5;
    std::unordered_map<uint64_t, uint32_t> at;  // position -> voxel index, the last one there
    if (!small || options.majority) {
        at.reserve(scene.voxels.size());
        for (size_t i = 0; i < scene.voxels.size(); i++) {
            const WorldVoxel &v = scene.voxels[i];
            at[voxel_key(v.x, v.y, v.z)] = static_cast<uint32_t>(i);
        }
    }
    auto voxel_under = [&](int x, int v, int layer) -> long {
        double point[3] = {x + 0.5, v + 0.5, layer + 0.5}, m[3];
        apply_affine(place.to_model, point, m);
        for (int i = 0; i < 3; i++)
            if (!(m[i] >= scene.box.min[i] && m[i] < scene.box.max[i])) return -1;
        auto found = at.find(voxel_key(static_cast<int64_t>(std::floor(m[0])), static_cast<int64_t>(std::floor(m[1])),
                                       static_cast<int64_t>(std::floor(m[2]))));
        return found == at.end() ? -1 : static_cast<long>(found->second);
    };

    if (options.majority) {
        // Each pixel votes for what its point shows, empty counting as one.
        for (int p = 0; p < post_count; p++)
            for (int l = 0; post_pixel_count[p] > 0 && l < layer_count; l++) {
                int votes[256] = {};
                for_post_pixels(p, [&](int x, int v) {
                    long i = voxel_under(x, v, l);
                    votes[i < 0 ? 0 : std::max(palette_index(scene.voxels[static_cast<size_t>(i)].color), 0)]++;
                });
                int best = 0;
                for (int k = 1; k < 256; k++)
                    if (votes[k] > votes[best]) best = k;
                (*cells)[static_cast<size_t>(p) * layer_count + l] = static_cast<uint8_t>(best);
            }
        return color_error;
    }
    // Any voxel fills its cell, with the most frequent colour of the voxels
    // in it (each counted once), the lower index on a tie.
    std::vector<uint32_t> tally(static_cast<size_t>(volume_size) * 256, 0);
    for (size_t i = 0; i < scene.voxels.size(); i++) {
        int k = cell_of[i] < 0 ? -1 : palette_index(scene.voxels[i].color);
        if (k > 0) tally[static_cast<size_t>(cell_of[i]) * 256 + static_cast<size_t>(k)]++;
    }
    if (!small) {
        std::vector<uint64_t> extra;  // cell << 32 | voxel, for voxels whose centre is in another cell
        for (int p = 0; p < post_count; p++)
            for (int l = 0; post_pixel_count[p] > 0 && l < layer_count; l++) {
                int c = p * layer_count + l;
                for_post_pixels(p, [&](int x, int v) {
                    long i = voxel_under(x, v, l);
                    if (i >= 0 && cell_of[static_cast<size_t>(i)] != c)
                        extra.push_back(static_cast<uint64_t>(c) << 32 | static_cast<uint64_t>(i));
                });
            }
        std::sort(extra.begin(), extra.end());
        extra.erase(std::unique(extra.begin(), extra.end()), extra.end());
        for (uint64_t e : extra) {
            int k = palette_index(scene.voxels[e & 0xffffffffu].color);
            if (k > 0) tally[(e >> 32) * 256 + static_cast<size_t>(k)]++;
        }
    }
    for (size_t c = 0; c < static_cast<size_t>(volume_size); c++) {
        const uint32_t *n = &tally[c * 256];
        int best = 0;
        for (int k = 1; k < 256; k++)
            if (n[k] > n[best]) best = k;
        (*cells)[c] = static_cast<uint8_t>(best);
    }
    return color_error;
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
    for (const VoxNode &n : file.nodes) {
        std::string line = "node " + std::to_string(n.id);
        if (n.kind == VoxNode::transform) {
            line += " transform";
            if (!n.name.empty()) line += " \"" + n.name + "\"";
            line += " -> node " + std::to_string(n.children[0]) + ", layer " + std::to_string(n.layer);
            for (const VoxKeyframe &k : n.frames) {
                frames.insert(k.frame);
                line += ", frame " + std::to_string(k.frame) + ": translation " + std::to_string(k.translation[0]) +
                        " " + std::to_string(k.translation[1]) + " " + std::to_string(k.translation[2]) +
                        ", rotation " + std::to_string(k.rotation);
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
                frames.insert(n.model_frames[i]);
                line += " model " + std::to_string(n.models[i]) + " (frame " + std::to_string(n.model_frames[i]) + ")";
            }
        }
        if (n.hidden) line += ", hidden";
        text += line + "\n";
    }
    for (const VoxLayer &l : file.layers)
        if (l.hidden) text += "layer " + std::to_string(l.id) + " \"" + l.name + "\": hidden\n";
    if (file.nodes.empty()) {
        text += "frames: " + std::to_string(file.models.size()) + " (0.." + std::to_string(file.models.size() - 1) +
                "), one model each\n";
    } else {
        text += "frames:";
        for (int f : frames) text += " " + std::to_string(f);
        text += "\n";
    }
    return text;
}
