// The drawing rule of the editor's screen, written out plainly: what each
// drawing operation paints, as palette indices of logical pixels, worked out
// from the tables, the volume and the editor state handed in, with no index,
// no cache, no window and no global. The unit tests, mirvo-bench and
// e2e_probe all hold the editor's pictures against it.
#pragma once
#include <cstdint>
#include <vector>

#include "data/constants.h"

// A palette index for every logical pixel, row after row (y * 320 + x); -1
// where nothing was painted.
using LogicalPicture = std::vector<int>;
constexpr int unpainted = -1;
LogicalPicture blank_picture();  // every pixel unpainted

// The geometry as the views read it: per screen-post the logical pixel
// offsets y * 320 + x of its list, in list order (a list ends before its 0);
// per slice its screen-posts in drawing order, as stored (masked to 0..1023
// when drawn). Slices beyond `slices` list nothing.
struct RuleTables {
    std::vector<std::vector<unsigned>> pixels;
    std::vector<std::vector<int>> slices;
};

// The volume and the editor state the drawing reads. `band` is the side
// view's per-layer background; rule_set_band derives it from the layers.
struct RuleState {
    std::vector<uint8_t> cells;  // volume_size cells, post p layer l at p * 64 + l
    std::vector<uint8_t> fill;   // post_count fill counts: a post counted 0 is not drawn
    uint8_t band[layer_count] = {};
    int rotation = 0;
    int color = 255;  // the current colour, outlined in the palette strip
    unsigned layer = 0, lo = 0, hi = 0;
};
void rule_set_band(RuleState &state);

void rule_fill_rect(LogicalPicture &picture, int x, int y, int width, int height, int color);
// The fixed regions and the plain palette strip (rows 196..199 untouched).
void rule_draw_layout(LogicalPicture &picture);
// select_color(c): the swatch of state.color, the colour current before,
// repainted plain, then the outline on swatch c & 255.
void rule_select_color(LogicalPicture &picture, const RuleState &state, unsigned c);
void rule_draw_top_view(LogicalPicture &picture, const RuleTables &tables, const RuleState &state);
void rule_draw_top_post(LogicalPicture &picture, const RuleTables &tables, const RuleState &state, int post);
// Slices first..last (clamped to 0..127) over state.band.
void rule_draw_slices(LogicalPicture &picture, const RuleTables &tables, const RuleState &state, int first, int last);
// Sets the band from the layers, then paints every slice.
void rule_draw_band_and_slices(LogicalPicture &picture, const RuleTables &tables, RuleState &state);
void rule_redraw_views(LogicalPicture &picture, const RuleTables &tables, RuleState &state);

// Logical pixels that one draw_top_view paints: the listed pixels on the
// logical screen, a pixel named twice counted twice; and those of one list.
long listed_pixels(const RuleTables &tables);
long listed_pixels_of(const RuleTables &tables, int screen_post);
