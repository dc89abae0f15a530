// A .vox scene into the volume: the scene graph composed into voxels of one
// world grid, placed by model_fit, sampled into the posts' cells.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>

#include "data/volume.h"
#include "tools/render/colors.h"
#include "tools/render/layer_map.h"
#include "tools/render/model_import.h"

namespace {

struct WorldVoxel {
    int32_t x, y, z;
    uint8_t color;  // the file's colour index
};

// The visible voxels with the box around their models. The box comes from the models' full sizes,
// so empty margins count towards the placement too.
struct Scene {
    std::vector<WorldVoxel> voxels;
    ModelBox box;
    bool any = false;  // box set
};

// Rotation and translation of a node in world space.
struct Pose {
    // A local point p goes to r p + t, with the row of r as the world axis and the column as the
    // local one.
    int r[3][3];
    long t[3];
};

constexpr long world_limit = 1L << 20;  // coordinates beyond this are refused

void grow_box(Scene *scene, const double lo[3], const double hi[3])
{
    for (int i = 0; i < 3; i++) {
        // The first box is taken as it is; before that, box holds no bounds worth comparing with.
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
    // A size of 5 gives pivot 2, so the model covers -2..3 about its translation; a size of 4
    // covers -2..2.
    for (int i = 0; i < 3; i++) pivot[i] = size[i] / 2;
    double lo[3], hi[3];
    for (int i = 0; i < 3; i++) {
        lo[i] = hi[i] = static_cast<double>(pose.t[i]);
        for (int j = 0; j < 3; j++) {
            // Adds each local axis's span to the world axis it turns into, the smaller end to lo
            // and the larger to hi. With size 5 and an entry of -1, a is 2 and b is -3, so the box
            // runs from t - 3 to t + 2.
            double a = pose.r[i][j] * static_cast<double>(-pivot[j]), b = pose.r[i][j] * static_cast<double>(size[j] - pivot[j]);
            lo[i] += std::min(a, b);
            hi[i] += std::max(a, b);
        }
        // Refused before any voxel of this model is stored, so the casts to int32_t below stay in
        // range.
        if (lo[i] < -world_limit || hi[i] > world_limit) return "the scene reaches beyond 1048576 voxels from its centre";
    }
    grow_box(scene, lo, hi);
    for (const VoxVoxel &v : model.voxels) {
        double local[3] = {v.x + 0.5 - pivot[0], v.y + 0.5 - pivot[1], v.z + 0.5 - pivot[2]};
        int32_t w[3];
        for (int i = 0; i < 3; i++) {
            double c = static_cast<double>(pose.t[i]);
            for (int j = 0; j < 3; j++) c += pose.r[i][j] * local[j];
            // With a rotation that just swaps and flips axes, centres end in .5, and floor gives
            // the voxel's lower corner. A plain cast would be wrong below zero, taking -0.5 to 0
            // instead of -1.
            w[i] = static_cast<int32_t>(std::floor(c));
        }
        scene->voxels.push_back({w[0], w[1], w[2], v.color});
    }
    return "";
}

// The keyframe in force at `frame`: the last one at or before it, else the first.
template <typename FrameOf> size_t keyframe_at(size_t count, FrameOf frame_of, int frame)
{
    size_t best = 0;
    // The frames need not be sorted: 0, 10, 5 at frame 7 give the entry with 5. The test on best
    // lets a fitting entry replace a first one that lies too late, and of equal frames the last
    // wins. The result is 0 even for an empty list, so callers need at least one entry.
    for (size_t i = 0; i < count; i++)
        if (frame_of(i) <= frame && (frame_of(best) > frame || frame_of(i) >= frame_of(best))) best = i;
    return best;
}

// What the recursion of visit shares. The nodes are pointers into file, which must outlive the
// walk.
struct Walk {
    const VoxFile &file;
    std::map<int, const VoxNode *> nodes;
    std::set<int> hidden_layers;
    std::set<int> path;  // nodes on the way from the root, against cycles
    int frame;
    Scene *scene;
};

// Places everything below node id, depth first, and returns the first error. The pose passed in is
// that of the node's parent; a transform alone changes it on the way down.
std::string visit(Walk *w, int id, const Pose &pose)
{
    auto found = w->nodes.find(id);
    if (found == w->nodes.end()) return "node " + std::to_string(id) + " is named but not in the file";
    // Just the nodes above this one count as a loop, so a node named by two branches is placed
    // twice. The size test also bounds the recursion's depth.
    if (w->path.count(id) || w->path.size() > 256) return "the scene's nodes form a loop at node " + std::to_string(id);
    const VoxNode &node = *found->second;
    // Hiding a node drops everything below it and is no error. The return comes before the insert
    // into path, so nothing has to be erased.
    if (node.hidden || (node.kind == VoxNode::transform && w->hidden_layers.count(node.layer))) return "";
    w->path.insert(id);
    std::string error;
    if (node.kind == VoxNode::transform) {
        const VoxKeyframe &key =
            node.frames[keyframe_at(node.frames.size(), [&](size_t i) { return node.frames[i].frame; }, w->frame)];
        int kr[3][3];
        vox_rotation(key.rotation, kr);
        Pose child;
        for (int i = 0; i < 3; i++) {
            child.t[i] = pose.t[i];
            for (int j = 0; j < 3; j++) {
                child.r[i][j] = 0;
                // Parent times keyframe: a point is turned by the keyframe first and then by the
                // nodes above.
                for (int k = 0; k < 3; k++) child.r[i][j] += pose.r[i][k] * kr[k][j];
                // The translation is given in the parent's axes, so the parent's rotation turns
                // it. Under a quarter turn with rows (0, -1, 0), (1, 0, 0), (0, 0, 1), a
                // translation of (5, 0, 0) moves the child by (0, 5, 0).
                child.t[i] += pose.r[i][j] * static_cast<long>(key.translation[j]);
            }
            // Tested at every transform, so a chain that strays past the limit and comes back is
            // refused as well.
            if (std::labs(child.t[i]) > world_limit) error = "the scene reaches beyond 1048576 voxels from its centre";
        }
        if (error.empty()) error = visit(w, node.children[0], child);
    } else if (node.kind == VoxNode::group) {
        // The children get the group's pose unchanged; after an error the remaining ones are
        // passed over.
        for (int child : node.children)
            if (error.empty()) error = visit(w, child, pose);
    } else {
        size_t k = keyframe_at(node.models.size(), [&](size_t i) { return node.model_frames[i]; }, w->frame);
        int m = node.models[k];
        if (m < 0 || static_cast<size_t>(m) >= w->file.models.size())
            error = "shape node " + std::to_string(id) + " names model " + std::to_string(m) + " of " +
                    std::to_string(w->file.models.size());
        else error = place_shape(w->file.models[static_cast<size_t>(m)], pose, w->scene);
    }
    // Also reached after an error. Without it, a second branch naming this node would be taken for
    // a loop.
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

// Chooses what to show: a model asked for by number stands alone, whatever the scene graph says; a
// file without nodes is read as one model a frame; otherwise the graph is walked. A negative
// options.model means that none was asked for.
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
    Walk w{file, {}, {}, {}, options.frame, scene};
    // If two nodes carry the same id, the later one is used.
    for (const VoxNode &n : file.nodes) w.nodes[n.id] = &n;
    for (const VoxLayer &l : file.layers)
        if (l.hidden) w.hidden_layers.insert(l.id);
    Pose identity = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0}};
    // The first node in the file is taken as the root; nodes that it does not lead to are not
    // placed.
    std::string error = visit(&w, file.nodes[0].id, identity);
    // A visible model without voxels still sets the box, so it does not count as hidden.
    if (error.empty() && !scene->any) error = "every model of the scene is hidden";
    return error;
}

uint64_t voxel_key(int64_t x, int64_t y, int64_t z)
{
    // The offset of 2097152 keeps y and z non-negative within world_limit, so that no sign bits
    // spill into the field above: a z of -1 is stored as 2097151.
    return static_cast<uint64_t>(x + (1 << 21)) << 44 | static_cast<uint64_t>(y + (1 << 21)) << 22 |
           static_cast<uint64_t>(z + (1 << 21));
}

}  // namespace

// Samples both ways unless options.majority is set: each voxel's centre is dropped into a cell,
// which catches voxels smaller than cells, and each pixel's centre is looked up among the voxels,
// which catches larger ones. Both add to hits, and the cells are settled from their sum. With
// majority the pixels alone decide, and the first pass serves for the counts and the lookup table.
std::string vox_to_cells(const VoxFile &file, const ModelOptions &options, const std::string &name,
                         ImportCells *cells, ImportCounts *counts)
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
    // Looks a file colour up once and remembers the answer, a failure included. Colours are looked
    // up just when a cell needs them, so one whose voxels reach no cell raises no error. The first
    // failure is the one reported.
    auto palette_index = [&](uint8_t c) {
        if (index_of[c] == -2) {
            index_of[c] = model_color_index(colors[c], options.exact, c);
            if (index_of[c] < 0 && color_error.empty())
                color_error = name + ": colour " + color_name(colors[c]) + " of colour index " + std::to_string(c) +
                              " is not in the palette";
        }
        return index_of[c];
    };

    counts->read = static_cast<long>(scene.voxels.size());
    std::unordered_map<uint64_t, uint8_t> at;
    at.reserve(scene.voxels.size());
    std::vector<uint64_t> hits;  // cell << 8 | colour index, one a voxel that falls in the cell
    for (const WorldVoxel &v : scene.voxels) {
        // Where models overlap, the voxel placed last is the one that voxel_under finds, though
        // each of them is counted and can add its own hit.
        at[voxel_key(v.x, v.y, v.z)] = v.color;
        double centre[3] = {v.x + 0.5, v.y + 0.5, v.z + 0.5}, d[3];
        apply_affine(place.to_display, centre, d);
        // Tested before the casts, which would round -0.4 to 0 and let it in. Written as a negated
        // "inside", so a NaN is refused too.
        if (!(d[0] >= 0 && d[0] < top_view_size && d[1] >= 0 && d[1] < top_view_size && d[2] >= 0 && d[2] < layer_count)) {
            counts->outside++;
            continue;
        }
        int post = pixel_post[static_cast<int>(d[1]) * top_view_size + static_cast<int>(d[0])];
        if (post < 0) counts->off_posts++;
        else hits.push_back(static_cast<uint64_t>(post * layer_count + static_cast<int>(d[2])) << 8 | v.color);
    }
    // The voxel under each pixel's centre at each layer's middle, for models
    // whose voxels are larger than the cells.
    auto voxel_under = [&](int x, int v, int layer) -> int {
        // Goes from the display back to the model: the middle of a pixel and of a layer, through
        // the inverse of the way the voxels took.
        double point[3] = {x + 0.5, v + 0.5, layer + 0.5}, m[3];
        apply_affine(place.to_model, point, m);
        for (int i = 0; i < 3; i++)
            if (!(m[i] >= scene.box.min[i] && m[i] < scene.box.max[i])) return 0;
        auto found = at.find(voxel_key(static_cast<int64_t>(std::floor(m[0])), static_cast<int64_t>(std::floor(m[1])),
                                       static_cast<int64_t>(std::floor(m[2]))));
        return found == at.end() ? 0 : found->second;
    };

    for (int p = 0; p < post_count; p++) {
        if (post_pixel_count[p] == 0) continue;
        for (int l = 0; l < layer_count; l++) {
            if (!options.majority) {
                for_post_pixels(p, [&](int x, int v) {
                    int c = voxel_under(x, v, l);
                    // One hit for each pixel, so a colour weighs by the pixels it lies under, plus
                    // one for each voxel centre from the first pass.
                    if (c) hits.push_back(static_cast<uint64_t>(p * layer_count + l) << 8 | static_cast<uint64_t>(c));
                });
                continue;
            }
            // Each pixel votes for its colour, empty counting as one.
            int votes[256] = {};
            for_post_pixels(p, [&](int x, int v) {
                int c = voxel_under(x, v, l);
                // A colour missing from the palette votes as empty, which keeps the index valid;
                // color_error has been set by then.
                votes[c ? std::max(palette_index(static_cast<uint8_t>(c)), 0) : 0]++;
            });
            int best = 0;
            // Starts from empty and needs strictly more votes, so ties go to empty and then to the
            // lower index: 2 empty pixels against 2 of index 5 leave the cell empty.
            for (int k = 1; k < 256; k++)
                if (votes[k] > votes[best]) best = k;
            (*cells)[static_cast<size_t>(p) * layer_count + l] = static_cast<uint8_t>(best);
        }
    }
    if (!options.majority) {
        // Any voxel fills its cell, with the most frequent colour, the lower index on a tie.
        std::sort(hits.begin(), hits.end());
        // Sorting has put a cell's hits side by side, as the cell is in the high bits. The inner
        // loop moves i past them, so this loop has no step of its own.
        for (size_t i = 0; i < hits.size();) {
            uint64_t cell_of = hits[i] >> 8;
            std::map<int, long> tally;
            // Counted by palette index, so file colours that map to the same entry add up: two
            // with 2 hits each beat another with 3.
            for (; i < hits.size() && hits[i] >> 8 == cell_of; i++) tally[palette_index(hits[i] & 255)]++;
            int best = -1;
            long most = 0;
            // The map runs in ascending order, so the strict comparison keeps the lower index on a
            // tie. Failed lookups are negative and are left out; a cell with nothing else keeps
            // the value it came with.
            for (auto [k, n] : tally)
                if (k > 0 && n > most) {
                    best = k;
                    most = n;
                }
            if (best > 0) (*cells)[cell_of] = static_cast<uint8_t>(best);
        }
    }
    // The cells have been written by now even when a colour failed, so on an error the caller must
    // not use them.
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
    // Gathers the keyframes of transforms and shapes together; the set sorts them and drops
    // repeats for the last line of the listing.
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
    // Matches compose: without a scene graph, each model is a frame of its own.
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
