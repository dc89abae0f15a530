// Where an imported model (a .vox scene or a mesh) stands on the display, and
// what an import reports.
//
// Display space is continuous: x along the top view's columns and v along its
// rows (down), both in top-view pixels, pixel (x, v) covering [x, x + 1) x
// [v, v + 1); and the layer, layer l covering [l, l + 1), layer 0 at the top.
// One layer is as high as two top-view pixels, as mirvo-render --3d draws it.
//
// Model space is the model's own axes in its own units (for a .vox model,
// voxel (x, y, z) covers [x, x + 1) x [y, y + 1) x [z, z + 1)). The up axis
// turns it first into an upright frame (X east, Y north, Z up), which then
// goes onto the display: east is +x, north is -v, up is -layer.
//
// Call map_top_view first: the disc is measured from the posts' pixels.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct SharedFit;

// The fitting options of mirvo-convert.
struct FitOptions {
    std::string fit;               // --fit auto, centre or none; empty: none for a box of
                                   // exactly 160 x 160 x 64 or 160 x 160 x 128 upright,
                                   // otherwise auto
    double scale = 0;              // --scale F: model units per top-view pixel; 0: fitted
    double offset[3] = {0, 0, 0};  // --offset X,Y,L: pixels right, rows down, layers down
    std::string up;                // --up AXIS: +x -x +y -y +z -z; empty: the format's default
    double turn = 0;               // --turn DEG: clockwise seen from above
    SharedFit *shared = nullptr;   // the frames of a sequence: one fit for all (below)
};

// Option texts into `options`; empty on success, otherwise why the value is refused.
std::string parse_fit_value(const std::string &text, FitOptions *options);     // auto, centre (center), none
std::string parse_scale_value(const std::string &text, FitOptions *options);   // > 0
std::string parse_offset_value(const std::string &text, FitOptions *options);  // "X,Y,L"
std::string parse_up_value(const std::string &text, FitOptions *options);      // an axis
std::string parse_turn_value(const std::string &text, FitOptions *options);    // degrees

// The disc that the posts' pixels cover: the centroid of all their pixel
// centres and the largest distance of a pixel centre from it.
struct Disc {
    double center_x = 80, center_v = 80, radius = 0;
};
Disc measure_disc();

// A model's bounding box in its own axes and units; min < max on each axis.
struct ModelBox {
    double min[3], max[3];
};

// An affine map: out[i] = m[i][0] in[0] + m[i][1] in[1] + m[i][2] in[2] + m[i][3].
struct Affine {
    double m[3][4];
};
inline void apply_affine(const Affine &a, const double in[3], double out[3])
{
    for (int i = 0; i < 3; i++) out[i] = a.m[i][0] * in[0] + a.m[i][1] * in[1] + a.m[i][2] * in[2] + a.m[i][3];
}

// model -> display (x, v, layer) and its inverse.
struct Placement {
    Affine to_display;
    Affine to_model;
    double pixels_per_unit;  // across
    double layers_per_unit;  // up: pixels_per_unit / 2 when fitted
    bool fitted = false;     // not --fit none
};

// The centred placement of a model. Fitted (--fit auto or centre): the
// largest uniform scale at which the box, turned and upright, stands inside
// the disc and the 64 layers, the box's centre on the disc's centre and at
// half height. --scale replaces the fitted scale. --fit none: upright (X, Y,
// Z), counted from the box's low corner, goes to (X, 160 - Y, 64 - Z) times
// 1 / scale (1 when no --scale), so voxel (x, y, z) of an upright model whose
// box starts at 0 lands on pixel (x, 159 - y) at layer 63 - z; a box of
// exactly 160 x 160 x 128, as the .vox export writes, goes two units to a
// layer, (X, 160 - Y, 64 - Z / 2). The turn goes
// about the box's vertical centre line, the offset last. `default_up` is the
// format's up axis ("+z" for .vox). Empty on success.
std::string place_model(const ModelBox &box, const FitOptions &options, const std::string &default_up, const Disc &disc,
                        Placement *placement);

// ---- one fit for every frame of a sequence
//
// The frames are imported twice. First with `measuring`: place_model only
// widens `box` by the box it is given, counts it, and answers
// shared_fit_measured, so that the import stops there. Then without: every
// frame is placed as if its box were the union, so what stands still in the
// model stands in the same cells in every frame.
struct SharedFit {
    bool measuring = false;
    int boxes = 0;      // measured so far
    ModelBox box;       // the union of the frames' content
    ModelBox declared;  // and of the boxes their files declare
};
extern const char shared_fit_measured[];

// What a model shows, seen from above, as weights on a grid of half pixels
// over the top view; `lost` gathers what falls outside it.
struct ContentMap {
    std::vector<float> weight;
    double total = 0, lost = 0;
};
// Adds `weight` at display point d (x, v, layer).
void add_content(ContentMap *map, const double d[3], double weight);
// Fills the map with the model's visible content placed by to_display.
using FitContent = std::function<void(const Affine &to_display, ContentMap *map)>;
// The content of a triangle soup (9 floats a triangle): points spread over
// each triangle, weighted by its area.
FitContent triangle_content(const float *corners, size_t triangles);
// The box of the corners of a soup of at least one triangle (9 floats a
// triangle), on several threads for a large one.
ModelBox corners_box(const float *corners, size_t triangles);

// The placement of a model by what it shows. The default fit (--fit auto
// without --scale or --offset) tries smaller scales about the disc's centre
// and offsets from it, and takes the largest, then the most central, of the
// placements that lose at most 5 % of the content more than the best one does
// on pixels of no post (the hub, outside the disc); --fit centre and the
// others place as place_model. `box` is the content's box, `declared` the
// box the file declares (which alone decides the 160 x 160 x 64 rule and
// where --fit none counts from). When more than 2 % of the content is lost,
// `warning` says how much and what would keep it; otherwise it is empty.
std::string fit_model(const ModelBox &box, const ModelBox &declared, const FitContent &content,
                      const FitOptions &options, const std::string &default_up, const Disc &disc, Placement *placement,
                      std::string *warning);

// What an import did, for its summary line.
struct ImportCounts {
    long read = 0;       // voxels (or samples) of the input
    long outside = 0;    // of them outside the volume
    long off_posts = 0;  // of them on top-view pixels of no post (the hub, outside the disc)
    long cells = 0;      // cells written
    std::string unit = "voxels";
};

// "NAME: 120 voxels read, 0 outside the volume, 8 on pixels of no post, 96 cells written"
std::string import_summary(const std::string &name, const ImportCounts &counts);

// Cells of an import: index p * 64 + l as in the volume, 0 empty.
using ImportCells = std::vector<uint8_t>;
ImportCells empty_import_cells();

// Counts the filled cells into counts->cells. When there are none although
// the input had something (counts->read > 0), returns the error and leaves
// the volume alone; otherwise the cells replace the whole volume.
std::string finish_import(const std::string &name, const ImportCells &cells, ImportCounts *counts);
