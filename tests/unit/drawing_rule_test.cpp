// Every window pixel the views and tools leave is the one the plain drawing
// rule (tests/drawing_rule.h) paints over the window as it was: on tables
// that bend the rules the loaders accept, at every scale, under every kind of
// rotation change, after every kind of volume write and after reloads, so
// that no index or cached composition shows something stale.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "data/tables.h"
#include "data/volume.h"
#include "editor/editor.h"
#include "editor/editor_state.h"
#include "editor/history.h"
#include "frame/framebuffer.h"
#include "tests/drawing_rule.h"
#include "tests/drawing_rule_window.h"
#include "tests/unit/support.h"
#include "views/layout.h"
#include "views/side_view.h"
#include "views/top_view.h"

namespace {

using Rule = std::function<void(LogicalPicture &, const RuleTables &, RuleState &)>;

// Runs `op` on the real window and lays what `rule` paints, with the drawing
// state from before op (`after`: from after it, for the tools, whose volume
// edits are checked elsewhere), over a copy of the window as it was; then
// compares every pixel.
void expect_rule(const std::string &what, const std::function<void()> &op, const Rule &rule, bool after = false)
{
    WindowCopy expected = copy_window();
    RuleState before = state_now();
    op();
    RuleState state = after ? state_now() : before;
    LogicalPicture painted = blank_picture();
    rule(painted, tables_now(), state);
    lay_picture(expected, painted);
    EXPECT_EQ(window_difference(expected), "") << what << " at x" << scale << ", rotation " << rotation;
}

void expect_redraw(const std::string &what)
{
    expect_rule(what + ", then redraw_views", redraw_views, rule_redraw_views);
}

void expect_slices(const std::string &what, int first, int last)
{
    expect_rule(
        what + ", then draw_slices(" + std::to_string(first) + ", " + std::to_string(last) + ")",
        [=] { draw_slices(first, last); },
        [=](LogicalPicture &p, const RuleTables &t, RuleState &s) { rule_draw_slices(p, t, s, first, last); });
}

void expect_top_post(const std::string &what, int post)
{
    expect_rule(
        what + ", then draw_top_post(" + std::to_string(post) + ")", [=] { draw_top_post(post); },
        [=](LogicalPicture &p, const RuleTables &t, RuleState &s) { rule_draw_top_post(p, t, s, post); });
}

unsigned at(int x, int y) { return static_cast<unsigned>(y * 320 + x); }

// Lists that the loaders accept but that bend the invariants of a well-made
// arrangement: a pixel in two lists (3 and 700, 5 and 6), a pixel twice in
// one list, neighbouring pixels in the lists of neighbouring screen-posts,
// a list running from the end of one row to the start of the next, pixels
// outside the top view (side view, palette strip, rotation strip) and below
// the logical screen, empty lists; slices with masked entries (-2, 1030,
// 2047, -1024), a screen-post listed twice, lists of one post or none.
void install_odd_tables()
{
    std::vector<std::vector<unsigned>> lists(1024);
    for (int sp = 0; sp < 1024; sp++)
        if (sp % 3 != 2) lists[sp] = {at(sp % 160, 16 + sp / 160), at(sp % 160, 24 + sp / 160)};
    lists[3] = {at(40, 100), at(41, 100), at(40, 100), at(42, 100)};
    lists[700] = {at(41, 100), at(43, 100)};
    lists[5] = {at(70, 70), at(71, 70)};
    lists[6] = {at(72, 70), at(71, 70)};
    lists[16] = {at(317, 120), at(318, 120), at(319, 120), at(0, 121), at(1, 121)};
    lists[17] = {at(200, 50), at(201, 50), at(100, 180), at(319, 199), at(5, 197)};
    lists[18] = {64000, 64001, 65535, at(150, 150)};
    lists[1008] = {at(10, 20), at(11, 20), at(12, 20)};
    lists[1023] = {at(159, 175), at(0, 16)};
    std::vector<std::vector<int>> slices(128);
    for (int s = 0; s < 128; s++) slices[s] = {s * 8, s * 8 + 3, (s * 37) % 1024, s * 8 + 1};
    slices[0] = {};
    slices[1] = {-2, 1030, 2047, -1024};
    slices[2] = {3, 700, 3, 5};
    slices[3] = {16};
    slices[64] = {17, 18, 1008, 1023, 0};
    install_lists(lists, slices);
}

// Partly filled posts, cells 1..255, a quarter of the posts empty.
void fill_odd_volume()
{
    for (int p = 0; p < post_count; p++)
        for (int l = 0; l < layer_count; l++) {
            int h = (p * 31 + l * 17) % 101;
            set_cell(p, l, (p % 4 == 1 || h % 3 == 0) ? 0 : static_cast<uint8_t>(1 + (p * 7 + l) % 255));
        }
}

void set_layers(uint32_t lo, uint32_t current, uint32_t hi)
{
    layer_lo = lo;
    cur_layer = current;
    layer_hi = hi;
}

void start_odd(int magnification)
{
    reset_program_state();
    install_odd_tables();
    fill_odd_volume();
    set_scale(magnification);
    draw_layout();
    start_editor();
}

// start_odd at rotation 16 with these layers, both views drawn.
void start_odd_drawn(int magnification, uint32_t lo, uint32_t current, uint32_t hi)
{
    start_odd(magnification);
    rotation = 16;
    set_layers(lo, current, hi);
    redraw_views();
}

}  // namespace

// Each drawing operation, again and again with the caches warm, at each
// scale and rotation, including a turn of the strip and the wrap of 1008.
static void every_operation_at_every_scale_and_rotation()
{
    for (int m : {1, 2, 3}) {
        start_odd(m);
        for (int turn : {0, 16, 1008, 512, 0, 496}) {
            rotation = turn;
            set_layers(2, 5, 40);
            expect_redraw("a turn to " + std::to_string(turn));
            expect_rule("draw_top_view", draw_top_view, rule_draw_top_view);
            for (int p : {3, 700, 5, 6, 16, 17, 18, 2, 1008, 1023, (3 + turn) & 1023, (700 + turn) & 1023})
                expect_top_post("", p);
            for (auto [first, last] : {std::pair{-4, 4}, {60, 68}, {123, 131}, {5, 4}, {0, 127}, {21, 90}})
                expect_slices("", first, last);
            set_layers(63, 63, 63);
            expect_rule("layer 63", draw_band_and_slices, rule_draw_band_and_slices);
            // Then swatches beside the last one on its row, to either side,
            // at both ends of the strip and with white's black outline.
            for (unsigned c : {0u, 64u, 64u, 255u, 256u + 9u, 191u, 190u, 191u, 1u, 0u, 254u, 255u, 254u})
                expect_rule(
                    "select_color(" + std::to_string(c) + ")", [=] { select_color(c); },
                    [=](LogicalPicture &p, const RuleTables &, RuleState &s) { rule_select_color(p, s, c); });
        }
    }
}

// Each kind of volume write after the views were drawn: what the slices and
// the top view show next is composed from the volume as it is now.
static void after_every_kind_of_volume_write()
{
    for (int m : {1, 2, 3}) {
        start_odd_drawn(m, 0, 1, 63);
        const std::string at_scale = " at x" + std::to_string(m);

        set_cell((2 + 16) & 1023, 7, 0);  // post 18, at screen-post 2, shown in slice 2
        expect_slices("set_cell to 0", 0, 8);
        set_cell(19, 7, 99);
        expect_slices("set_cell to 99", 0, 8);
        expect_top_post("set_cell", 19);

        set_layers(3, 3, 9);
        select_color(77);
        fill_post_range(18, layer_lo, layer_hi, 77);
        expect_slices("fill_post_range", 0, 127);
        fill_post_range(18, layer_lo, layer_hi, 0);
        expect_redraw("fill_post_range with 0");

        // The tools: the pointer over screen-post 3's pixel (40, 100); the
        // click finds the view row in mouse_y, the fill keys the logical row.
        set_layers(0, 0, 63);
        mouse_x = 40;
        mouse_y = 100 - 16;
        buttons = 1;
        select_color(45);
        top_view_click();
        expect_redraw("top_view_click");
        mouse_y = 100;
        for (int color : {46, 0}) {
            select_color(static_cast<unsigned>(color));
            expect_rule("line_tool with " + std::to_string(color) + at_scale, line_tool, rule_redraw_views, true);
            expect_rule("disc_tool with " + std::to_string(color) + at_scale, disc_tool, rule_redraw_views, true);
        }
        fill_odd_volume();
        redraw_views();
        // Erasing a layer across slice 2 and painting in slice 64.
        mouse_x = 194;
        mouse_y = 2 * 10;
        select_color(0);
        side_view_click();
        expect_slices("side_view_click erasing", 0, 127);
        mouse_x = 192 + 64;
        select_color(120);
        side_view_click();
        expect_redraw("side_view_click painting");

        clear_volume();
        expect_redraw("clear_volume");
        load_volume((generated_data_dir() + "/INPUT.HOL").c_str());
        expect_redraw("load_volume");
        fill_odd_volume();
        // Direct writes, marked as such: post 32 (slice 3's only post at
        // rotation 16), emptied and drawn, gets a cell and its count back; a
        // post with a fill count of 0 is passed over whatever its cells.
        set_layers(0, 0, 63);
        fill_post_range(32, layer_lo, layer_hi, 0);
        redraw_views();
        volume[32 * 64 + 9] = 200;
        post_fill[32] = 1;
        volume[21 * 64 + 6] = 201;
        mark_post_written(32);
        mark_post_written(21);
        ASSERT_EQ(post_fill[21], 0);
        expect_redraw("marked direct writes");
        // Undo and redo put cells back: post 32 emptied as one step.
        clear_history();
        fill_post_range(32, layer_lo, layer_hi, 0);
        end_step();
        redraw_views();
        ASSERT_TRUE(undo_step());
        expect_redraw("undo");
        ASSERT_TRUE(redo_step());
        expect_redraw("redo");
    }
}

// Posts drawn over the layout's colour, so that every pixel of a post
// changes: lists of runs of 1 to 24 pixels (up to 72 window pixels) from
// every column modulo 16, two rows each, at every scale and two rotations.
static void top_posts_over_the_layout()
{
    std::vector<std::vector<unsigned>> lists(1024);
    for (int sp = 0; sp < 96; sp++) {
        for (int x = (sp * 7) % 100, i = 0; i <= sp % 24; i++) lists[sp].push_back(at(x + i, 20 + sp));
        for (int x = 200 - sp, i = 0; i <= (sp * 5) % 17; i++) lists[sp].push_back(at(x + i, 120 + sp / 2));
    }
    for (int m : {1, 2, 3}) {
        reset_program_state();
        install_lists(lists, std::vector<std::vector<int>>(128));
        set_scale(m);
        start_editor();
        for (int turn : {0, 1000}) {
            rotation = turn;
            draw_layout();
            for (int sp = 0; sp < 96; sp++) {
                int post = (sp + turn) & 1023;
                set_cell(post, cur_layer, static_cast<uint8_t>(top_view_color + 1 + sp));
                expect_top_post("over the layout", post);
            }
        }
    }
}

TEST(DrawingRule, EveryOperationAtEveryScaleAndRotation) { every_operation_at_every_scale_and_rotation(); }

TEST(DrawingRule, TopPostsOverTheLayout) { top_posts_over_the_layout(); }

TEST(DrawingRule, AfterEveryKindOfVolumeWrite) { after_every_kind_of_volume_write(); }

// The same pixels where the processor has no wide or masked stores: the
// plain paths, whatever this machine has.
TEST(DrawingRule, PlainPathsWithoutWideStores)
{
    const bool had[3] = {wide_stores, masked_stores, wide_compares};
    wide_stores = masked_stores = wide_compares = false;
    every_operation_at_every_scale_and_rotation();
    after_every_kind_of_volume_write();
    top_posts_over_the_layout();
    wide_stores = had[0], masked_stores = had[1], wide_compares = had[2];
}

// Writes between draws of a few slices at a time, as strokes leave them:
// cells set and emptied, layer ranges filled, cells written directly with a
// fill count of 0 or not, now and then a turn of the strip. Every third
// step the slices around one that lists each post written are drawn: each
// shows the volume as it is, whichever of its posts and layers were
// written, and how often, since it was last drawn.
TEST(DrawingRule, WritesBetweenDrawsOfSomeSlices)
{
    unsigned seed = 2024;
    auto next = [&seed](unsigned n) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 16) % n);
    };
    for (int m : {1, 2, 3}) {
        start_odd(m);
        const RuleTables tables = tables_now();
        auto slice_listing = [&](int p) {
            for (int s = 0; s < slice_count; s++)
                for (int q : tables.slices[s])
                    if (((q + rotation) & 1023) == p) return s;
            return next(slice_count);
        };
        set_layers(1, 4, 30);
        redraw_views();
        std::vector<int> written;
        for (int step = 0; step < 150; step++) {
            int p = next(post_count), l = next(layer_count);
            auto color = static_cast<uint8_t>(next(3) == 0 ? 0 : 1 + next(255));
            if (next(20) == 0) rotation = 16 * next(64);
            switch (next(4)) {
            case 0:
                fill_post_range(p, static_cast<uint32_t>(l), static_cast<uint32_t>(std::min(63, l + next(9))), color);
                break;
            case 1:
                volume[p * layer_count + l] = color;
                post_fill[p] = static_cast<uint8_t>(next(2) * (1 + next(64)));
                mark_post_written(p);
                break;
            default: set_cell(p, l, color); break;
            }
            written.push_back(p);
            if (step % 3 != 2) continue;
            for (int q : written) {
                int s = slice_listing(q);
                expect_slices("step " + std::to_string(step), s - 4, s + 4);
            }
            written.clear();
        }
        expect_slices("after the steps", 0, 127);
    }
}

// A new palette, and nothing else, after the views were drawn: every view
// shows the new colours, whatever it kept from the last draw.
TEST(DrawingRule, AfterANewPalette)
{
    for (int m : {1, 2, 3}) {
        start_odd_drawn(m, 2, 5, 40);
        for (int k = 0; k < 256; k++) set_palette_byte(3 * k, static_cast<uint8_t>(255 - k));
        expect_redraw("a new palette");
        for (int k = 0; k < 256; k++) set_palette_byte(3 * k + 1, static_cast<uint8_t>(k));
        expect_rule("a new palette, then draw_top_view", draw_top_view, rule_draw_top_view);
        expect_slices("a new palette", 60, 68);
        open_test_window();  // the test palette again
        expect_slices("the test palette again", 0, 127);
        expect_redraw("the test palette again");
    }
}

// New tables after the views were drawn from others: by hand, through the
// loaders, and back.
TEST(DrawingRule, AfterReloadingTheTables)
{
    for (int m : {2, 3, 1}) {
        start_odd(m);
        rotation = 32;
        redraw_views();
        load_generated_tables();
        expect_redraw("loading the generated tables");
        expect_top_post("the generated tables", 40);
        free(postscreens);  // the loaders' blocks, which the tables by hand replace
        free(postlists);
        install_odd_tables();
        expect_redraw("the odd tables again");
        expect_top_post("the odd tables again", (3 + 32) & 1023);
        install_geometry({}, {});
        expect_redraw("empty lists");
    }
}

// On the generated arrangement no pixel stands in two lists, so each view
// operation changes exactly the window pixels that mirvo-bench's limits
// write for it: the listed pixels, 128 x 128 for the side view, 128 per
// slice, each a block of scale x scale.
TEST(DrawingRule, OperationsChangeTheWindowPixelsTheBenchmarkLimitsWrite)
{
    reset_program_state();
    load_generated_tables();
    load_volume((generated_data_dir() + "/INPUT.HOL").c_str());
    struct Case {
        const char *name;
        std::function<void()> op;
        long logical_pixels;
    };
    const RuleTables tables = tables_now();
    const long listed = listed_pixels(tables);
    const Case cases[] = {
        {"draw_top_view", draw_top_view, listed},
        {"draw_band_and_slices", draw_band_and_slices, 128L * 128},
        {"redraw_views", redraw_views, listed + 128L * 128},
        {"draw_slices(60, 68)", [] { draw_slices(60, 68); }, 128L * 9},
        {"draw_top_post(0)", [] { draw_top_post(0); }, listed_pixels_of(tables, 0)},
    };
    for (int m : {1, 2, 3}) {
        set_scale(m);
        start_editor();
        for (const Case &c : cases) {
            const uint32_t untouched = 0xff123456;  // no palette entry has the top byte
            for (int y = 0; y < screen_height; y++)
                for (int x = 0; x < screen_width; x++) blocks.origin[y * blocks.stride + x] = untouched;
            c.op();
            long changed = 0;
            for (int y = 0; y < screen_height; y++)
                for (int x = 0; x < screen_width; x++) changed += window_pixel(x, y) != untouched;
            EXPECT_EQ(changed, c.logical_pixels * m * m) << c.name << " at x" << m;
        }
    }
}
