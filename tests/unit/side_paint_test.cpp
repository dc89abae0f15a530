// Painting in the side view driven through the editor loop, on a hand-made
// slice of three overlaid posts: what each combination of buttons does to the
// shown cell or the whole layer, and what is repainted.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "data/volume.h"
#include "editor/editor.h"
#include "editor/editor_state.h"
#include "editor/history.h"
#include "frame/framebuffer.h"
#include "frame/input.h"
#include "tests/unit/support.h"
#include "views/layout.h"
#include "views/side_view.h"

namespace {

constexpr int paint = 90;  // the colour painted with

// Slice 10 overlays screen-posts 100, 200 and 300 in that order; post 200 is
// also listed in slices 13 and 40. At layer 7 posts 100 (21) and 200 (22)
// have cells, so 200's shows; at layer 9 no post has one, so the band shows.
// Slices 3, 4, 123 and 124 near the side view's edges list post 500 alone,
// and slice 20 screen-post 1008, which rotation 16 turns into post 0.
constexpr int slice = 10, slice_x = 192 + slice;
constexpr int shown_layer = 7, band_layer = 9, other_layer = 30;
const std::vector<std::pair<int, std::pair<int, int>>> top_pixels = {
    {100, {10, 10}}, {200, {20, 20}}, {300, {30, 30}}, {500, {40, 40}}};
const std::vector<std::pair<std::pair<int, int>, int>> cells = {
    {{100, 0}, 61}, {{100, 1}, 62},  {{100, 7}, 21},  {{100, 8}, 31}, {{100, 62}, 63}, {{100, 63}, 64},
    {{200, 7}, 22}, {{200, 20}, 23}, {{300, 20}, 40}, {{500, 7}, 50}, {{500, 30}, 51},
};

int row_of(int layer) { return 16 + 2 * layer; }

int top_pixel_of(int post)
{
    for (auto [sp, xy] : top_pixels)
        if (sp == post) return shown(xy.first, xy.second + 16);
    return -2;
}

std::vector<std::pair<int, int>> top_view_pixels()
{
    std::vector<std::pair<int, int>> all;
    for (auto [sp, xy] : top_pixels) all.push_back(xy);
    return all;
}

void poison_views() { ::poison_views(top_view_pixels()); }

int poisoned_top_pixels() { return poisoned_top(top_view_pixels()); }

int poisoned_side_columns()
{
    int n = 0;
    for (int s = 0; s < 128; s++) n += poisoned_in_column(s) == 128;
    return n;
}

// Every cell of posts 100..500 other than the listed exceptions is as set up.
void expect_cells(const std::vector<std::pair<std::pair<int, int>, int>> &changed)
{
    for (int p : {100, 200, 300, 500})
        for (int l = 0; l < layer_count; l++) {
            int want = 0;
            for (auto [where, color] : cells)
                if (where == std::make_pair(p, l)) want = color;
            for (auto [where, color] : changed)
                if (where == std::make_pair(p, l)) want = color;
            EXPECT_EQ(cell(p, l), want) << "post " << p << " layer " << l;
        }
}

class SidePaint : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_program_state();
        std::vector<std::vector<std::pair<int, int>>> pixels(501);
        for (auto [sp, xy] : top_pixels) pixels[sp] = {xy};
        std::vector<std::vector<int>> slices(128);
        slices[0] = {100};
        slices[slice] = {100, 200, 300};
        slices[13] = {200};
        slices[40] = {200};
        slices[127] = {300};
        for (int s : {3, 4, 123, 124}) slices[s] = {500};
        slices[20] = {1008};
        install_geometry(pixels, slices);
        draw_layout();
        start_editor();
    }

    // Fresh cells, the given current layer and colour, both views drawn and
    // then poisoned, and no button down.
    void prepare(uint32_t layer, int color)
    {
        for (int p = 0; p < post_count; p++)
            for (int l = 0; l < layer_count; l++) set_cell(p, l, 0);
        for (auto [where, c] : cells) set_cell(where.first, where.second, static_cast<uint8_t>(c));
        cur_layer = layer_lo = layer_hi = layer;
        select_color(static_cast<unsigned>(color));
        redraw_views();
        frame(100, 5, 0);
        poison_views();
    }
};

enum class Effect { recolor, erase, clear_shown, pick };

TEST_F(SidePaint, ButtonsAndColourChooseRecolourEraseOrPick)
{
    struct Case {
        const char *name;
        int held;
        int color;
        Effect effect;
    };
    const Case cases[] = {
        {"left", 1, paint, Effect::recolor},
        {"left, erasing colour", 1, 0, Effect::erase},
        {"right", 4, paint, Effect::recolor},
        {"right, erasing colour", 4, 0, Effect::clear_shown},
        {"left and right", 5, paint, Effect::recolor},
        {"left and right, erasing colour", 5, 0, Effect::erase},
        {"middle", 2, paint, Effect::pick},
        {"middle, erasing colour", 2, 0, Effect::pick},
        {"middle and right", 6, paint, Effect::pick},
        {"middle and right, erasing colour", 6, 0, Effect::pick},
        {"left and middle", 3, paint, Effect::pick},
        {"left and middle, erasing colour", 3, 0, Effect::erase},
        {"all three", 7, paint, Effect::pick},
        {"all three, erasing colour", 7, 0, Effect::erase},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        prepare(other_layer, c.color);
        frame(slice_x, row_of(shown_layer) + 1, c.held);
        int want_shown = 0;  // band of layer 7: outside the range
        switch (c.effect) {
        case Effect::recolor:
            expect_cells({{{200, 7}, paint}});
            want_shown = paint;
            break;
        case Effect::erase: expect_cells({{{100, 7}, 0}, {{200, 7}, 0}}); break;
        case Effect::clear_shown:
            expect_cells({{{200, 7}, 0}});
            want_shown = 21;
            break;
        case Effect::pick: expect_cells({}); break;
        }
        EXPECT_EQ(cur_color, c.effect == Effect::pick ? 22 : c.color);
        EXPECT_EQ(poisoned_top_pixels(), 4) << "the top view shows another layer";
        if (c.effect == Effect::pick) {
            EXPECT_EQ(poisoned_side_columns(), 128) << "a pick repaints nothing";
            continue;
        }
        EXPECT_EQ(shown(slice_x, row_of(shown_layer)), want_shown);
        EXPECT_EQ(shown(slice_x, row_of(shown_layer) + 1), want_shown);
        EXPECT_EQ(shown(192 + 13, row_of(shown_layer)), c.effect == Effect::recolor ? paint : 0)
            << "post 200 in slice 13, within four slices";
        EXPECT_EQ(poisoned_in_column(40), 128) << "slice 40 waits for a full redraw";
        for (int s = slice - 4; s <= slice + 4; s++) EXPECT_EQ(poisoned_in_column(s), 0) << "slice " << s;
        EXPECT_EQ(poisoned_side_columns(), 128 - 9);
    }
}

TEST_F(SidePaint, WhereOnlyTheBandShowsOnlyTheEraseActs)
{
    struct Case {
        const char *name;
        int held;
        int color;
        bool repaints;
    };
    const Case cases[] = {
        {"recolour with left", 1, paint, false},
        {"recolour with right", 4, paint, false},
        {"clear with right", 4, 0, false},
        {"pick", 2, paint, false},
        {"pick with the erasing colour", 2, 0, false},
        {"erase", 1, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        prepare(other_layer, c.color);
        frame(slice_x, row_of(band_layer), c.held);
        expect_cells({});
        EXPECT_EQ(cur_color, c.color) << "a pick on the band selects nothing";
        EXPECT_EQ(poisoned_top_pixels(), 4);
        EXPECT_EQ(poisoned_side_columns(), c.repaints ? 128 - 9 : 128);
    }
}

TEST_F(SidePaint, RecolouringACellWithItsOwnColourRedrawsNothing)
{
    for (int held : {1, 4, 5}) {
        SCOPED_TRACE("buttons " + std::to_string(held));
        prepare(shown_layer, 22);
        frame(slice_x, row_of(shown_layer), held);
        expect_cells({});
        EXPECT_EQ(poisoned_top_pixels(), 4);
        EXPECT_EQ(poisoned_side_columns(), 128);
    }
}

TEST_F(SidePaint, EditsAtTheCurrentLayerRepaintTheTopView)
{
    prepare(shown_layer, paint);
    frame(slice_x, row_of(shown_layer), 1);
    EXPECT_EQ(top_pixel_of(200), paint);
    EXPECT_EQ(poisoned_top_pixels(), 3) << "a recolour repaints its one post";

    prepare(shown_layer, 0);
    frame(slice_x, row_of(shown_layer), 1);
    EXPECT_EQ(poisoned_top_pixels(), 0) << "an erase repaints the whole top view";
    EXPECT_EQ(top_pixel_of(100), 0);
    EXPECT_EQ(top_pixel_of(200), 0);
    EXPECT_EQ(top_pixel_of(500), 50);
}

TEST_F(SidePaint, RightWithTheErasingColourClearsOnePostPerFrame)
{
    prepare(other_layer, 0);
    int y = row_of(shown_layer);
    frame(slice_x, y, 4);
    expect_cells({{{200, 7}, 0}});
    EXPECT_EQ(shown(slice_x, y), 21);
    frame(slice_x, y, 4);
    expect_cells({{{100, 7}, 0}, {{200, 7}, 0}});
    EXPECT_EQ(shown(slice_x, y), 0);
    poison_views();
    frame(slice_x, y, 4);  // nothing left to clear: nothing repainted
    EXPECT_EQ(poisoned_side_columns(), 128);
}

TEST_F(SidePaint, RepaintedSlicesAreClampedToTheSideView)
{
    struct Case {
        int x, first, last;
    };
    const Case cases[] = {{192, 0, 4},     {195, 0, 7},     {196, 0, 8},    {slice_x, 6, 14},
                          {315, 119, 127}, {316, 120, 127}, {319, 123, 127}};
    for (const Case &c : cases) {
        SCOPED_TRACE("x " + std::to_string(c.x));
        prepare(other_layer, 0);
        frame(c.x, row_of(band_layer), 1);  // an erase repaints even with nothing to erase
        for (int s = 0; s < 128; s++) {
            bool repainted = s >= c.first && s <= c.last;
            EXPECT_EQ(poisoned_in_column(s), repainted ? 0 : 128) << "slice " << s;
        }
    }
}

TEST_F(SidePaint, RecolouringNearTheEdgesRepaintsTheClampedSlices)
{
    struct Case {
        int s, first, last;
    };
    const Case cases[] = {{3, 0, 7}, {4, 0, 8}, {123, 119, 127}, {124, 120, 127}};
    for (const Case &c : cases) {
        SCOPED_TRACE("slice " + std::to_string(c.s));
        prepare(other_layer, paint);
        frame(192 + c.s, row_of(shown_layer), 1);
        expect_cells({{{500, shown_layer}, paint}});
        for (int s = 0; s < 128; s++) {
            bool repainted = s >= c.first && s <= c.last;
            EXPECT_EQ(poisoned_in_column(s), repainted ? 0 : 128) << "slice " << s;
        }
        EXPECT_EQ(shown(192 + c.s, row_of(shown_layer)), paint);
    }
}

// Under rotation 16 slice 10 shows posts 116, 216 and 316, and slice 20 post 0.
TEST_F(SidePaint, UnderARotationEraseAndPickActOnTheShownPosts)
{
    struct Case {
        const char *name;
        int s, held, color;
        std::vector<std::pair<std::pair<int, int>, int>> cells_after;  // beside the set-up ones
        int color_after;
    };
    const std::vector<std::pair<std::pair<int, int>, int>> turned = {
        {{116, shown_layer}, 24}, {{216, shown_layer}, 25}, {{0, shown_layer}, 44}};
    const Case cases[] = {
        {"erase across slice 10",
         slice,
         1,
         0,
         {{{116, shown_layer}, 0}, {{216, shown_layer}, 0}, {{0, shown_layer}, 44}},
         0},
        {"pick in slice 10", slice, 2, paint, turned, 25},
        {"pick of post 0 in slice 20", 20, 2, paint, turned, 44},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        prepare(other_layer, c.color);
        rotation = 16;
        for (auto [where, color] : turned) set_cell(where.first, where.second, static_cast<uint8_t>(color));
        redraw_views();
        frame(192 + c.s, row_of(shown_layer), c.held);
        EXPECT_EQ(cur_color, c.color_after);
        for (auto [where, color] : c.cells_after)
            EXPECT_EQ(cell(where.first, where.second), color) << "post " << where.first;
        expect_cells({});  // posts 100..500 of rotation 0 are untouched
    }
}

TEST_F(SidePaint, ViewRowsMapTwoToALayer)
{
    struct Case {
        int y, layer;
    };
    const Case cases[] = {{16, 0}, {17, 0}, {142, 63}, {143, 63}};
    for (const Case &c : cases) {
        SCOPED_TRACE("row " + std::to_string(c.y));
        prepare(other_layer, paint);
        frame(slice_x, c.y, 1);
        expect_cells({{{100, c.layer}, paint}});
        EXPECT_EQ(shown(slice_x, row_of(c.layer)), paint);
    }
}

TEST_F(SidePaint, TheSliceListFollowsTheRotation)
{
    prepare(other_layer, paint);
    rotation = 16;  // slice 10 now shows posts 116, 216 and 316
    set_cell(216, shown_layer, 33);
    redraw_views();
    frame(slice_x, row_of(shown_layer), 1);
    EXPECT_EQ(cell(216, shown_layer), paint);
    expect_cells({});
    EXPECT_EQ(shown(slice_x, row_of(shown_layer)), paint);
}

}  // namespace

// A stroke that recolours a cell, passes over the palette strip to take
// another colour and comes back recolours the same cell twice in one step:
// undo gives back the cell's value from before the step, redo the last one.
TEST_F(SidePaint, ACellWrittenTwiceInOneStepUndoesToItsValueBeforeTheStep)
{
    constexpr int second = 33;
    prepare(shown_layer, paint);
    frame(slice_x, row_of(shown_layer), 1);
    EXPECT_EQ(cell(200, shown_layer), paint);
    frame(swatch_size * second + 2, palette_strip_region.y + 2, 1);
    EXPECT_EQ(cur_color, second);
    frame(slice_x, row_of(shown_layer), 1);
    EXPECT_EQ(cell(200, shown_layer), second);
    frame(100, 5, 0);
    ASSERT_TRUE(undo_step());
    expect_cells({});
    ASSERT_TRUE(redo_step());
    expect_cells({{{200, shown_layer}, second}});
}

// The side view's first and last columns paint their own slices, and the band
// column's right edge beside them chooses a layer; none of them paints a
// pixel of the band column or of the row's far end (column 0 of the top
// view's rows, where a row run too long would land).
TEST_F(SidePaint, TheSideViewsEdgesPaintTheirOwnSlicesAndTheBandColumnsEdgeALayer)
{
    struct EdgeCase {
        int x, layer;
        std::vector<std::pair<std::pair<int, int>, int>> changed;
        uint32_t chosen_layer;
    };
    const EdgeCase cases[] = {
        {side_view_region.x, shown_layer, {{{100, shown_layer}, paint}}, static_cast<uint32_t>(other_layer)},
        {side_view_region.right(), 20, {{{300, 20}, paint}}, static_cast<uint32_t>(other_layer)},
        {band_column_region.right(), shown_layer, {}, static_cast<uint32_t>(shown_layer)},
    };
    for (const EdgeCase &c : cases) {
        SCOPED_TRACE("x " + std::to_string(c.x));
        prepare(other_layer, paint);
        std::vector<int> far_end, edge;
        for (int y = side_view_region.y; y <= side_view_region.bottom(); y++) {
            far_end.push_back(shown(0, y));
            edge.push_back(shown(band_column_region.right(), y));
        }
        frame(c.x, row_of(c.layer), 1);
        frame(100, 5, 0);
        expect_cells(c.changed);
        EXPECT_EQ(cur_layer, c.chosen_layer);
        for (int y = side_view_region.y; y <= side_view_region.bottom(); y++) {
            EXPECT_EQ(shown(0, y), far_end[y - side_view_region.y]) << "row " << y;
            EXPECT_EQ(shown(band_column_region.right(), y), edge[y - side_view_region.y]) << "row " << y;
        }
    }
}
