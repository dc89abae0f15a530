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
#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/common/tool_args.h"
#include "tools/common/work_threads.h"
#include "tools/formats/colors.h"
#include "tools/formats/layer_map.h"
#include "tools/import/mesh_load.h"
#include "tools/import/mesh_reader.h"
#include "tools/import/mesh_voxelize.h"
#include "tools/import/model_import.h"

// The posts beside each post.
static std::vector<std::vector<int>> posts_beside()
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

// The cells within `shell` steps of a cell the surface passes through;
// `beside` (posts_beside) is needed only when shell > 0.
static std::vector<uint8_t> shell_cells(const MeshSamples &samples, int shell,
                                        const std::vector<std::vector<int>> &beside)
{
    std::vector<int> steps(volume_size, -1), queue;
    for (int p = 0; p < post_count; p++)
        for (int l = 0; l < layer_count; l++) {
            bool touched = false;
            for_post_pixels(p, [&](int x, int v) {
                int at = box_offset(samples, x, v, l);
                touched = touched || (at >= 0 && samples.surface[at]);
            });
            if (touched) {
                steps[p * layer_count + l] = 0;
                queue.push_back(p * layer_count + l);
            }
        }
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

// Whether every point of the mesh has one colour: every triangle takes its
// material's diffuse colour, and they are all alike (as in an STL file).
static bool one_color(const MeshSoup &soup)
{
    for (size_t t = 0; t < soup.triangle_count(); t++)
        if (soup.shade[t] != MeshShade::diffuse ||
            memcmp(&soup.diffuse[3 * soup.material[t]], &soup.diffuse[3 * soup.material[0]], 3) != 0)
            return false;
    return soup.triangle_count() > 0;
}

// Palette indices of the colours met so far, by open addressing on a hash
// of the colour, the table doubled when half full.
struct ColorSlot {
    uint32_t key = 0;  // 1 << 24 | RGB, 0 for none
    int32_t index = 0;
};
struct ColorTable {
    std::vector<ColorSlot> slots = std::vector<ColorSlot>(4096);
    size_t used = 0;
};

static ColorSlot *color_slot(ColorTable *table, uint32_t key)
{
    size_t mask = table->slots.size() - 1, at = (key * 0x9e3779b97f4a7c15ull >> 40) & mask;
    while (table->slots[at].key != 0 && table->slots[at].key != key) at = (at + 1) & mask;
    return &table->slots[at];
}

static void add_color(ColorTable *table, uint32_t key, int32_t index)
{
    if (2 * (table->used + 1) > table->slots.size()) {
        std::vector<ColorSlot> old(2 * table->slots.size());
        old.swap(table->slots);
        for (const ColorSlot &slot : old)
            if (slot.key != 0) *color_slot(table, slot.key) = slot;
    }
    *color_slot(table, key) = {key, index};
    table->used++;
}

struct Colorer {
    const MeshSoup &soup;
    const DisplayMesh &display;
    const MeshSamples &samples;
    bool exact;
    ColorTable index_of;
    std::string error;
    CornerCache corners;

    // The palette index of the sample's nearest surface point; -1 on failure.
    // Without nearest triangles the mesh is one colour: its first corner's.
    int at(int s)
    {
        double w[3] = {1, 0, 0};
        int32_t t = samples.nearest.empty() ? -1 : nearest_point(display, samples, s, w, &corners);
        if (t < 0) {  // no triangle comes near the volume: the first one's first corner
            t = 0;
            w[0] = 1, w[1] = w[2] = 0;
        }
        uint8_t rgb[3];
        mesh_color_at(soup, static_cast<size_t>(t), w[0], w[1], w[2], rgb);
        uint32_t key = 1u << 24 | rgb[0] << 16 | rgb[1] << 8 | rgb[2];
        const ColorSlot *known = color_slot(&index_of, key);
        if (known->key == key) return known->index;
        int k = model_color_index(rgb, exact);
        if (k < 0 && error.empty()) error = "colour " + color_name(rgb) + " of the mesh is not in the palette";
        add_color(&index_of, key, k);
        return k;
    }
};

constexpr int posts_a_run = 16;

// The indices a cell's samples voted for, besides `first` (0 when empty
// counts as a choice, else 1), in the order first met; a cell with more
// than `listed` of them is counted over all 256.
constexpr int listed = 64;
struct CellVotes {
    int votes[256] = {}, voted[listed], voted_count = 0, first = 1;
    bool overflow = false;
};

// The lowest of the most voted indices from `first`.
static int vote_leader(const CellVotes &cell)
{
    int leader = cell.first;
    if (cell.overflow) {
        for (int k = leader + 1; k < 256; k++)
            if (cell.votes[k] > cell.votes[leader]) leader = k;
        return leader;
    }
    for (int i = 0; i < cell.voted_count; i++) {
        int k = cell.voted[i];
        if (cell.votes[k] > cell.votes[leader] || (cell.votes[k] == cell.votes[leader] && k < leader)) leader = k;
    }
    return leader;
}

// Whether the votes so far, with `remaining` still to come, already give
// the winner: the leader ahead of every other by more than the votes to come.
static bool vote_decided(const CellVotes &cell, int remaining)
{
    if (cell.overflow) return false;
    int leader = vote_leader(cell), second = leader == cell.first ? 0 : cell.votes[cell.first];
    for (int i = 0; i < cell.voted_count; i++)
        if (cell.voted[i] != leader) second = std::max(second, cell.votes[cell.voted[i]]);
    return second + remaining < cell.votes[leader];
}

static void add_votes(CellVotes *cell, int k, int count)
{
    bool is_new = cell->votes[k] == 0 && k != cell->first;
    cell->votes[k] += count;
    if (!is_new) return;
    if (cell->voted_count < listed) cell->voted[cell->voted_count++] = k;
    else cell->overflow = true;
}

// Makes `cell` a fresh CellVotes again, zeroing only the counts its last
// votes wrote (index 0, the first and those listed) unless they overflowed.
static void clear_votes(CellVotes *cell)
{
    if (cell->overflow) std::fill(std::begin(cell->votes), std::end(cell->votes), 0);
    cell->votes[0] = cell->votes[1] = 0;
    for (int i = 0; i < cell->voted_count; i++) cell->votes[cell->voted[i]] = 0;
    cell->voted_count = 0;
    cell->first = 1;
    cell->overflow = false;
}

// A filled cell's index: the most frequent palette index of the samples
// (with `empties` >= 0, that many votes for index 0 besides), the lower one
// on a tie; -1 when a colour fails. Unless colours must be exact (when every
// sample's colour is tried), the votes stop once the rest cannot change the
// winner. `cell` is the thread's own, cleared here.
static int cell_color(Colorer *colorer, const std::vector<int> &samples, int empties, CellVotes *cell)
{
    clear_votes(cell);
    cell->first = empties >= 0 ? 0 : 1;
    if (empties >= 0) cell->votes[0] = empties;
    for (size_t i = 0; i < samples.size(); i++) {
        int k = colorer->at(samples[i]);
        if (k < 0) return -1;
        add_votes(cell, k, 1);
        int remaining = static_cast<int>(samples.size() - i - 1);
        if (!colorer->exact && vote_decided(*cell, remaining)) break;
    }
    return vote_leader(*cell);
}

// The same for a mesh of one colour, where every one of the `count`
// samples votes as `any` of them does: against the empties, the colour wins
// unless they are as many.
static int one_color_cell(Colorer *colorer, int any, int count, int empties)
{
    int k = colorer->at(any);
    if (k < 0) return -1;
    return empties >= 0 && count <= empties ? 0 : k;
}

struct CellRule {
    int shell;  // -1 solid
    bool majority, exact;
};

// Each post's pixels in for_post_pixels's order: where they lie in a layer
// of the volume (v * 160 + x) and in a layer of the box of samples (-1
// outside it), post p's from starts[p] to starts[p + 1] - 1.
struct PostPixels {
    std::vector<int> starts, plane, in_box;
};

// The pixels' places in the volume's layer, which no mesh changes.
static PostPixels post_pixels()
{
    PostPixels pixels;
    pixels.starts.reserve(post_count + 1);
    for (int p = 0; p < post_count; p++) {
        pixels.starts.push_back(static_cast<int>(pixels.plane.size()));
        for_post_pixels(p, [&](int x, int v) { pixels.plane.push_back(v * top_view_size + x); });
    }
    pixels.starts.push_back(static_cast<int>(pixels.plane.size()));
    return pixels;
}

static void place_in_box(const MeshSamples &samples, PostPixels *pixels)
{
    pixels->in_box.clear();
    for (int at : pixels->plane)
        pixels->in_box.push_back(box_offset(samples, at % top_view_size, at / top_view_size, samples.lo[2]));
}

// What a conversion needs that its mesh does not change, made while the
// mesh reader parses.
struct MeshSetUp {
    Disc disc;
    PostPixels pixels;                     // in_box empty until the samples are known
    std::vector<std::vector<int>> beside;  // posts_beside, for a shell of 1 or more
};

static void set_up_conversion(int shell, MeshSetUp *set_up)
{
    set_up->disc = measure_disc();
    const uint8_t black[3] = {0, 0, 0};
    model_color_index(black, false);  // fills the palette's cache before the threads read it
    set_up->pixels = post_pixels();
    if (shell > 0) set_up->beside = posts_beside();
}

// How many samples of post p count at layer l (`layer` the counting
// array's layer of the box), and unless `only_count`, which ones.
static int counted_samples(const PostPixels &pixels, int p, int l, const uint8_t *layer, bool only_count,
                           std::vector<int> *counting)
{
    int n = 0;
    counting->clear();
    for (int i = pixels.starts[p]; i < pixels.starts[p + 1]; i++)
        if (pixels.in_box[i] >= 0 && layer[pixels.in_box[i]]) {
            n++;
            if (!only_count) counting->push_back(l * map_pixels + pixels.plane[i]);
        }
    return n;
}

// The index of post p's cell at layer l from the samples that count, or
// when none do (a cell that a shell reaches by stepping) from all of the
// post's; `all` and `votes` are the thread's own.
static int post_cell_color(Colorer *colorer, const PostPixels &pixels, int p, int l, const std::vector<int> &counting,
                           int empties, std::vector<int> *all, CellVotes *votes)
{
    if (!counting.empty()) return cell_color(colorer, counting, empties, votes);
    all->clear();
    for (int i = pixels.starts[p]; i < pixels.starts[p + 1]; i++) all->push_back(l * map_pixels + pixels.plane[i]);
    return cell_color(colorer, *all, empties, votes);
}

// The cells of the runs of posts taken from `next_run`, in order; on
// failure the first failing post of them and why.
static void gather_posts(const MeshSoup &soup, const DisplayMesh &display, const MeshSamples &samples,
                         const PostPixels &pixels, const std::vector<uint8_t> &in_shell, CellRule rule,
                         std::atomic<int> *next_run, ImportCells *cells, int *failed_post, std::string *error)
{
    Colorer colorer{soup, display, samples, rule.exact, ColorTable(), "", CornerCache()};
    const std::vector<uint8_t> &counts = rule.shell >= 0 ? samples.surface : samples.inside;
    const size_t box_layer =
        static_cast<size_t>(samples.hi[0] - samples.lo[0] + 1) * (samples.hi[1] - samples.lo[1] + 1);
    std::vector<int> counting, all;
    CellVotes votes;
    const bool single_color = samples.nearest.empty();  // no nearest triangles: one_color(soup)
    for (int run = (*next_run)++; run * posts_a_run < post_count; run = (*next_run)++)
        for (int p = run * posts_a_run; p < std::min(post_count, (run + 1) * posts_a_run); p++)
            for (int l = samples.lo[2]; l <= samples.hi[2]; l++) {
                const int first = pixels.starts[p], end = pixels.starts[p + 1];
                const uint8_t *layer = counts.data() + (l - samples.lo[2]) * box_layer;
                int n = counted_samples(pixels, p, l, layer, single_color, &counting);
                bool filled = rule.shell >= 0 ? in_shell[p * layer_count + l] != 0 : n > 0;
                if (!filled) continue;
                bool empty_votes = rule.majority && rule.shell < 0;
                int empties = empty_votes ? end - first - n : -1;
                int best = single_color ? one_color_cell(&colorer, l * map_pixels + pixels.plane[first],
                                                         n > 0 ? n : end - first, empties)
                                        : post_cell_color(&colorer, pixels, p, l, counting, empties, &all, &votes);
                if (best < 0) {
                    *failed_post = p;
                    *error = colorer.error;
                    return;
                }
                (*cells)[static_cast<size_t>(p) * layer_count + l] = static_cast<uint8_t>(best);
            }
}

// The posts are shared among threads in runs, each thread taking the next
// run as it finishes one (neighbours share colours, and each thread keeps
// its own colour cache); each cell is decided alone, so the result is the
// same however they are shared, and the first failing post is found
// before any thread stops after it. Threads are for the samples that take
// a colour of their own.
static std::string gather_cells(const MeshSoup &soup, const DisplayMesh &display, const MeshSamples &samples,
                                CellRule rule, MeshSetUp *set_up, ImportCells *cells)
{
    std::vector<uint8_t> in_shell;
    if (rule.shell >= 0) in_shell = shell_cells(samples, rule.shell, set_up->beside);
    const std::vector<uint8_t> &counting = rule.shell >= 0 ? samples.surface : samples.inside;
    size_t colored = samples.nearest.empty() ? 0 : std::count(counting.begin(), counting.end(), 1);
    int threads = threads_for(colored, 4096);
    std::vector<int> failed(threads, post_count);
    std::vector<std::string> errors(threads);
    std::atomic<int> next_run{0};
    place_in_box(samples, &set_up->pixels);
    const PostPixels &pixels = set_up->pixels;
    run_threads(threads, [&](int k) {
        gather_posts(soup, display, samples, pixels, in_shell, rule, &next_run, cells, &failed[k], &errors[k]);
    });
    int first = static_cast<int>(std::min_element(failed.begin(), failed.end()) - failed.begin());
    return errors[first];
}

static void warn(const std::string &path, const std::string &warning) { tool_warn(path + ": " + warning); }

static bool encloses_nothing(const MeshSamples &samples)
{
    return std::find(samples.inside.begin(), samples.inside.end(), 1) == samples.inside.end();
}

static std::string convert_mesh(const std::string &path, const ModelOptions &options, ImportCells *cells,
                                ImportCounts *counts)
{
    MeshSoup soup;
    MeshSetUp set_up;
    std::string error =
        load_mesh(path, !options.fit.up.empty(), &soup, [&] { set_up_conversion(options.shell, &set_up); });
    if (!error.empty()) return error;
    for (const std::string &warning : soup.warnings) warn(path, warning);
    Placement place;
    std::string warning;
    ModelBox box = corners_box(soup.corners.data(), soup.triangle_count());
    error = fit_model(box, box, triangle_content(soup.corners.data(), soup.triangle_count()), options.fit, soup.up,
                      set_up.disc, &place, &warning);
    if (!error.empty()) return path + ": " + error;
    if (!warning.empty()) warn(path, warning);
    DisplayMesh display;
    display.model = soup.corners.data();
    display.to_display = place.to_display;
    display.triangles = soup.triangle_count();
    MeshSamples samples;
    int shell = options.shell;
    SampleWants wants;
    wants.surface = shell >= 0;
    wants.nearest = !one_color(soup);  // otherwise every sample has the same colour
    wants.whole_volume = shell > 0;
    sample_mesh_cells(display, wants, &samples);
    counts->unit = "triangles";
    counts->read = static_cast<long>(display.triangles);
    counts->outside = samples.outside, counts->off_posts = samples.off_posts;
    if (shell < 0 && encloses_nothing(samples)) {
        warn(path,
             "the mesh encloses nothing (a single sheet, or flat), so it is converted as its surface, as "
             "--shell 0 would");
        shell = 0;
        wants.surface = true;
        sample_mesh_cells(display, wants, &samples);
    } else if (shell < 0 && samples.open) {
        warn(path, "the mesh is not closed: inside is where its faces wind around a point more than half way");
    }
    error = gather_cells(soup, display, samples, {shell, options.majority, options.exact}, &set_up, cells);
    return error.empty() ? "" : path + ": " + error;
}

std::string mesh_to_cells(const std::string &path, const ModelOptions &options, ImportCells *cells,
                          ImportCounts *counts)
{
    std::string error = convert_mesh(path, options, cells, counts);
    end_threads();  // the threads its passes shared; the process may fork next
    reap_mesh_reader();
    return error;
}
