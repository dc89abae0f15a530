// The solid view on small hand-made geometry: cells appear where their posts
// lie, nearer cells cover farther ones from every side, the view turns with
// the azimuth, and depth darkens.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "data/volume.h"
#include "tests/unit/support.h"
#include "tools/formats/colors.h"
#include "tools/formats/layer_map.h"
#include "tools/render/solid_render.h"

namespace {

constexpr int width = 200, height = 160;

std::vector<std::pair<int, int>> block(int x0, int v0)
{
    std::vector<std::pair<int, int>> pixels;
    for (int x = x0; x < x0 + 4; x++)
        for (int v = v0; v < v0 + 4; v++) pixels.push_back({x, v});
    return pixels;
}

// Four posts of 4 x 4 pixels: 0 right of the centre, 4 left of it, 2 near the
// bottom edge of the top view, 3 near its top edge. Palette: 1 red, 2 green,
// 3 blue.
void install_solid_scene()
{
    reset_program_state();
    std::vector<std::vector<std::pair<int, int>>> pixels(1024);
    pixels[0] = block(118, 78);  // centre (119.5, 79.5)
    pixels[4] = block(38, 78);   // centre (39.5, 79.5)
    pixels[2] = block(78, 148);
    pixels[3] = block(78, 8);
    install_geometry(pixels, {});
    map_top_view();
    std::vector<uint8_t> p6(768, 0);
    p6[3 * 1] = 63;
    p6[3 * 2 + 1] = 63;
    p6[3 * 3 + 2] = 63;
    ASSERT_EQ(set_palette_6bit(p6, "p"), "");
}

struct Frame {
    std::vector<uint8_t> rgb;
    const uint8_t *at(int x, int y) const { return &rgb[3 * (static_cast<size_t>(y) * width + x)]; }
    bool background(int x, int y) const { return memcmp(at(x, y), at(0, 0), 3) == 0; }
};

Frame view(double azimuth, double elevation) { return {render_solid(azimuth, elevation, width, height)}; }

// Screen pixels per top-view pixel: the volume's bounding sphere fills 96% of
// the shorter side.
double pixels_per_unit() { return 0.96 * height / (2 * std::sqrt(2 * 80.0 * 80.0 + 64.0 * 64.0)); }

// Mean column of the pixels that are not background.
double mean_column(const Frame &f)
{
    double sum = 0;
    int count = 0;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            if (!f.background(x, y)) {
                sum += x;
                count++;
            }
    return count ? sum / count : -1;
}

TEST(SolidView, AnEmptyVolumeIsAllBackground)
{
    install_solid_scene();
    Frame f = view(30, 30);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) ASSERT_TRUE(f.background(x, y)) << x << ", " << y;
    set_cell(3, 20, 2);
    EXPECT_GE(mean_column(view(30, 30)), 0) << "one cell shows";
}

TEST(SolidView, FromAboveTheTopLayerShowsAndFromBelowTheBottomOne)
{
    install_solid_scene();
    set_cell(0, 0, 1);
    set_cell(0, 63, 2);
    int x = static_cast<int>(std::lround(width / 2.0 + 40 * pixels_per_unit())), y = height / 2;
    Frame above = view(0, 90);
    EXPECT_GT(above.at(x, y)[0], 100);
    EXPECT_EQ(above.at(x, y)[1], 0) << "from above, layer 0 covers layer 63";
    Frame below = view(0, -90);
    EXPECT_EQ(below.at(x, y)[0], 0);
    EXPECT_GT(below.at(x, y)[1], 100) << "from below, layer 63 covers layer 0";
}

TEST(SolidView, TheNearerPostCoversTheFartherFromEitherSide)
{
    install_solid_scene();
    set_cell(2, 31, 1);  // near the bottom edge: nearer at azimuth 0
    set_cell(3, 31, 2);
    int x = width / 2, y = static_cast<int>(std::lround(height / 2.0 - 1 * pixels_per_unit()));
    Frame front = view(0, 0), back = view(180, 0);
    EXPECT_GT(front.at(x, y)[0], 0);
    EXPECT_EQ(front.at(x, y)[1], 0);
    EXPECT_EQ(back.at(x, y)[0], 0);
    EXPECT_GT(back.at(x, y)[1], 0);
}

TEST(SolidView, TurnsWithTheAzimuthAndDarkensWithDepth)
{
    install_solid_scene();
    set_cell(0, 10, 3);
    EXPECT_GT(mean_column(view(0, 0)), width / 2.0 + 30 * pixels_per_unit()) << "right of the axis from the front";
    EXPECT_LT(mean_column(view(180, 0)), width / 2.0 - 30 * pixels_per_unit()) << "left of it from behind";

    set_cell(4, 10, 3);  // the same colour at the mirrored place
    Frame f = view(60, 0);
    int brightest_right = 0, brightest_left = 0;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            int blue = f.at(x, y)[2];
            if (f.at(x, y)[0] != 0 || f.at(x, y)[1] != 0) continue;
            (x > width / 2 ? brightest_right : brightest_left) =
                std::max(x > width / 2 ? brightest_right : brightest_left, blue);
        }
    // At azimuth 60 post 4 (left of the axis) is nearer than post 0.
    EXPECT_GT(brightest_left, brightest_right);
    EXPECT_GT(brightest_right, 0);
}

}  // namespace
