// The top-view tools driven through the editor loop: painting and picking
// under a held button, and the diameter and disc fills of keys L and C, on a
// tiny arrangement whose screen-posts sit at known top-view pixels.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "data/volume.h"
#include "editor/editor.h"
#include "editor/editor_state.h"
#include "frame/framebuffer.h"
#include "frame/input.h"
#include "frame/scan_codes.h"
#include "tests/unit/support.h"
#include "views/layout.h"
#include "views/side_view.h"
#include "views/top_view.h"

namespace {

// Screen-post -> its top-view pixels (x, view row). Group 2 at positions
// 0, 5, 8 and 15, group 40 at position 3, and group 0 at position 5 on the
// view's far corner.
const std::map<int, std::vector<std::pair<int, int>>> arrangement = {
    {32, {{40, 40}}}, {37, {{45, 40}, {46, 40}}}, {40, {{0, 0}}},
    {47, {{50, 40}}}, {643, {{60, 60}}},          {5, {{159, 159}}},
};
constexpr int no_post_x = 100, no_post_v = 100;

uint8_t base_color(int post, int layer) { return static_cast<uint8_t>(1 + (post * 7 + layer) % 60); }

std::pair<int, int> pixel_of(int sp) { return arrangement.at(sp).front(); }

void fill_base_volume()
{
    for (int p = 0; p < post_count; p++)
        for (int l = 0; l < layer_count; l++) set_cell(p, l, base_color(p, l));
}

std::vector<std::pair<int, int>> arrangement_pixels()
{
    std::vector<std::pair<int, int>> all;
    for (const auto &[sp, pixels] : arrangement) all.insert(all.end(), pixels.begin(), pixels.end());
    return all;
}

void poison_views() { ::poison_views(arrangement_pixels()); }

int poisoned_left() { return poisoned_top(arrangement_pixels()) + poisoned_side(); }

int poisoned_total() { return 128 * 128 + static_cast<int>(arrangement_pixels().size()); }

// Both views repainted: no poison left, both as the state asks.
void expect_views_redrawn()
{
    EXPECT_EQ(poisoned_left(), 0);
    expect_views_as_state();
}

// Counts the cells that differ from the base volume with `color` written into
// layers lo..hi of the posts in `filled`; `first` describes the first one.
int wrong_cells(const std::set<int> &filled, uint32_t lo, uint32_t hi, int color, std::string &first)
{
    int wrong = 0;
    for (int p = 0; p < post_count; p++)
        for (uint32_t l = 0; l < layer_count; l++) {
            int want = (filled.count(p) && lo <= l && l <= hi) ? color : base_color(p, static_cast<int>(l));
            if (cell(p, static_cast<int>(l)) != want && wrong++ == 0)
                first = "post " + std::to_string(p) + " layer " + std::to_string(l);
        }
    return wrong;
}

void expect_volume(const std::set<int> &filled, uint32_t lo, uint32_t hi, int color)
{
    std::string first;
    EXPECT_EQ(wrong_cells(filled, lo, hi, color, first), 0) << "first wrong cell: " << first;
}

class TopTools : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_program_state();
        std::vector<std::vector<std::pair<int, int>>> pixels(1024);
        for (const auto &[sp, list] : arrangement) pixels[sp] = list;
        install_geometry(pixels, {{37}, {47}});
        fill_base_volume();
        draw_layout();
        start_editor();
        frame(no_post_x, 5, 0);
    }

    void prepare(int rot, uint32_t lo, uint32_t cur, uint32_t hi, int color)
    {
        fill_base_volume();
        rotation = rot;
        layer_lo = lo;
        cur_layer = cur;
        layer_hi = hi;
        select_color(static_cast<unsigned>(color));
        redraw_views();
        frame(no_post_x, 5, 0);
        poison_views();
    }
};

struct FillCase {
    const char *name;
    int screen_post;
    int rot;
    int color;
    std::vector<std::pair<int, int>> diameter;  // runs of posts, both ends included
    int disc_positions;                         // the disc fills positions 0..this of every group
};

std::set<int> posts_of(const std::vector<std::pair<int, int>> &runs)
{
    std::set<int> posts;
    for (auto [first, last] : runs)
        for (int p = first; p <= last; p++) posts.insert(p);
    return posts;
}

std::set<int> disc_posts(int last_position)
{
    std::set<int> posts;
    for (int p = 0; p < post_count; p++)
        if (p % 16 <= last_position) posts.insert(p);
    return posts;
}

const FillCase fill_cases[] = {
    {"position 0 of group 2", 32, 0, 200, {{32, 32}, {544, 544}}, 0},
    {"position 5 of group 2", 37, 0, 200, {{32, 37}, {544, 549}}, 5},
    {"position 5 of group 2, erasing", 37, 0, 0, {{32, 37}, {544, 549}}, 5},
    {"position 5 at rotation 16", 37, 16, 200, {{48, 53}, {560, 565}}, 5},
    {"position 5 at rotation 1008", 37, 1008, 200, {{16, 21}, {528, 533}}, 5},
    {"position 15 of group 2", 47, 0, 200, {{32, 47}, {544, 559}}, 15},
    {"position 3 of group 40", 643, 0, 200, {{640, 643}, {128, 131}}, 3},
    {"group 40 at rotation 16", 643, 16, 200, {{656, 659}, {144, 147}}, 3},
    {"top left pixel of the view", 40, 0, 200, {{32, 40}, {544, 552}}, 8},
    {"bottom right pixel of the view", 5, 0, 200, {{0, 5}, {512, 517}}, 5},
};

TEST_F(TopTools, DiameterAndDiscFillsWriteTheirPostsInTheLayerRange)
{
    for (const FillCase &c : fill_cases)
        for (int key : {scan_l, scan_c}) {
            SCOPED_TRACE(std::string(c.name) + (key == scan_l ? ", diameter" : ", disc"));
            prepare(c.rot, 3, 4, 5, c.color);
            auto [x, v] = pixel_of(c.screen_post);
            frame(x, v + 16, 0, {key});
            std::set<int> want = key == scan_l ? posts_of(c.diameter) : disc_posts(c.disc_positions);
            if (key == scan_c) {
                EXPECT_EQ(want.size(), 64u * (c.disc_positions + 1));
            }
            expect_volume(want, 3, 5, c.color);
            expect_views_redrawn();
        }
}

TEST_F(TopTools, FillsWithThePointerOffTheTopViewOnlyRedraw)
{
    const std::pair<int, int> places[] = {
        {200, 50},   // side view
        {10, 180},   // palette strip
        {100, 176},  // first row below the top view
        {100, 197},  // rotation strip
        {50, 15},    // top strip
        {160, 50},   // band column edge
    };
    for (auto [x, y] : places)
        for (int key : {scan_l, scan_c}) {
            SCOPED_TRACE((key == scan_l ? "diameter at " : "disc at ") + std::to_string(x) + "," + std::to_string(y));
            prepare(16, 0, 0, 63, 200);
            frame(x, y, 0, {key});
            expect_volume({}, 0, 63, 200);
            EXPECT_EQ(cur_color, 200);
            expect_views_redrawn();
        }
}

TEST_F(TopTools, FillsOverAPixelOfNoPostDoNothing)
{
    for (int key : {scan_l, scan_c}) {
        SCOPED_TRACE(key == scan_l ? "diameter" : "disc");
        prepare(0, 0, 0, 63, 200);
        frame(no_post_x, no_post_v + 16, 0, {key});
        expect_volume({}, 0, 63, 200);
        EXPECT_EQ(poisoned_left(), poisoned_total());
    }
}

TEST_F(TopTools, TwoFillKeysOfOneFrameBothAct)
{
    prepare(0, 5, 5, 5, 200);
    auto [x, v] = pixel_of(37);
    frame(x, v + 16, 0, {scan_l, scan_up, scan_c});  // C at layer 5, then Up, then L at layer 4
    std::string first;
    int wrong = 0;
    std::set<int> disc = disc_posts(5), diameter = posts_of({{32, 37}, {544, 549}});
    for (int p = 0; p < post_count; p++)
        for (int l = 0; l < layer_count; l++) {
            bool filled = (l == 5 && disc.count(p)) || (l == 4 && diameter.count(p));
            int want = filled ? 200 : base_color(p, l);
            if (cell(p, l) != want && wrong++ == 0) first = "post " + std::to_string(p) + " layer " + std::to_string(l);
        }
    EXPECT_EQ(wrong, 0) << "first wrong cell: " << first;
    EXPECT_EQ(cur_layer, 4u);
    expect_views_redrawn();
}

TEST_F(TopTools, HeldButtonsOverAPostPaintOrPick)
{
    struct Case {
        const char *name;
        int held;
        int color;
        bool empty_cell;  // the post's cell at the current layer is 0
        bool paints;      // else picks
    };
    const Case cases[] = {
        {"left", 1, 200, false, true},
        {"left with the erasing colour", 1, 0, false, true},
        {"left and right", 5, 200, false, true},
        {"left and middle", 3, 200, false, true},
        {"all three", 7, 200, false, true},
        {"right", 4, 200, false, false},
        {"middle", 2, 200, false, false},
        {"middle and right", 6, 200, false, false},
        {"right over an empty cell", 4, 200, true, false},
        {"middle over an empty cell", 2, 200, true, false},
    };
    const int post = 53;  // screen-post 37 at rotation 16
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        prepare(16, 2, 4, 6, c.color);
        if (c.empty_cell) {
            set_cell(post, 4, 0);
            draw_top_post(post);
            poison_views();
        }
        int picked = cell(post, 4);
        auto [x, v] = pixel_of(37);
        frame(x, v + 16, c.held);
        if (c.paints) {
            expect_volume({post}, 2, 6, c.color);
            EXPECT_EQ(cur_color, c.color);
            for (auto [px, pv] : arrangement.at(37)) EXPECT_EQ(shown(px, pv + 16), c.color);
            EXPECT_EQ(poisoned_left(), poisoned_total() - 2) << "only the painted post is redrawn";
            EXPECT_EQ(side_stale, 1);
            EXPECT_EQ(top_stale, 0);
        } else {
            EXPECT_EQ(cell(post, 4), picked);
            EXPECT_EQ(cur_color, picked);
            int sx = 5 * (picked & 63), sy = 176 + 5 * (picked >> 6);
            EXPECT_EQ(shown(sx, sy), 255) << "outline of the picked swatch";
            EXPECT_EQ(shown(5 * (200 & 63), 176 + 5 * (200 >> 6)), 200) << "old swatch plain";
            EXPECT_EQ(poisoned_left(), poisoned_total());
            EXPECT_EQ(side_stale, 0);
            EXPECT_EQ(top_stale, 0);
        }
    }
}

// The view's first and last rows and columns belong to it: screen-post 40 at
// its top left pixel (0, 16), screen-post 5 at its bottom right (159, 175).
TEST_F(TopTools, PressesOnTheTopViewsCornersPaint)
{
    for (int sp : {40, 5}) {
        SCOPED_TRACE("screen-post " + std::to_string(sp));
        prepare(0, 2, 4, 6, 200);
        auto [x, v] = pixel_of(sp);
        frame(x, v + 16, 1);
        expect_volume({sp}, 2, 6, 200);
        EXPECT_EQ(shown(x, v + 16), 200);
        EXPECT_EQ(side_stale, 1);
    }
}

TEST_F(TopTools, HeldButtonsOverAPixelOfNoPostDoNothing)
{
    for (int held : {1, 2, 4, 5, 7}) {
        SCOPED_TRACE("buttons " + std::to_string(held));
        prepare(0, 0, 0, 63, 200);
        frame(no_post_x, no_post_v + 16, held);
        expect_volume({}, 0, 63, 200);
        EXPECT_EQ(cur_color, 200);
        EXPECT_EQ(side_stale, 0);
        EXPECT_EQ(poisoned_left(), poisoned_total());
    }
}

TEST_F(TopTools, DraggingPaintsEachPostAndTheSideViewFollowsOnRelease)
{
    prepare(0, 2, 4, 6, 200);
    auto [x1, v1] = pixel_of(37);
    auto [x2, v2] = pixel_of(47);
    frame(x1, v1 + 16, 1);
    frame(x2, v2 + 16, 1);
    expect_volume({37, 47}, 2, 6, 200);
    EXPECT_EQ(shown(x1, v1 + 16), 200);
    EXPECT_EQ(shown(x2, v2 + 16), 200);
    EXPECT_EQ(shown(192, 16 + 2 * 4), poison) << "the side view waits while the button is held";
    EXPECT_EQ(side_stale, 1);

    frame(x2, v2 + 16, 0);
    EXPECT_EQ(side_stale, 0);
    for (int l = 0; l < layer_count; l++) {
        int want37 = (l >= 2 && l <= 6) ? 200 : base_color(37, l);
        int want47 = (l >= 2 && l <= 6) ? 200 : base_color(47, l);
        EXPECT_EQ(shown(192, 16 + 2 * l), want37) << "slice 0, layer " << l;
        EXPECT_EQ(shown(193, 17 + 2 * l), want47) << "slice 1, layer " << l;
    }
}

}  // namespace
