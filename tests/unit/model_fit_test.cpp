// The fit's view of a triangle soup from above: whatever the threads that
// measure it, the content map holds the sums one pass over the triangles in
// their order gives, rounded alike, since the placement search compares
// them. And the placement the search suggests loses what it says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/unit/support.h"
#include "tools/common/work_threads.h"
#include "tools/formats/layer_map.h"
#include "tools/import/model_fit.h"

namespace {

// Points on a barycentric grid about a pixel apart (at most 16 a side),
// each weighted by its share of the triangle's area, one after another.
ContentMap content_one_by_one(const std::vector<float> &corners, const Affine &to_display)
{
    ContentMap map;
    for (size_t t = 0; t < corners.size(); t += 9) {
        double c[3][3];
        for (int k = 0; k < 3; k++) {
            const double in[3] = {corners[t + 3 * k], corners[t + 3 * k + 1], corners[t + 3 * k + 2]};
            apply_affine(to_display, in, c[k]);
            c[k][2] *= 2;
        }
        double e1[3], e2[3];
        for (int i = 0; i < 3; i++) e1[i] = c[1][i] - c[0][i], e2[i] = c[2][i] - c[0][i];
        double area =
            std::hypot(e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]) / 2;
        int n = std::max(static_cast<int>(std::min(16.0, std::ceil(std::sqrt(area)))), 1);
        for (int a = 0; a < n; a++)
            for (int b = 0; a + b < n; b++) {
                double wa = (a + 1.0 / 3) / n, wb = (b + 1.0 / 3) / n, d[3];
                for (int i = 0; i < 3; i++) d[i] = c[0][i] + wa * e1[i] + wb * e2[i];
                add_content(&map, d, area / (n * (n + 1) / 2));
            }
    }
    return map;
}

void expect_same_map(const ContentMap &got, const ContentMap &want)
{
    ASSERT_EQ(got.weight.size(), want.weight.size());
    EXPECT_EQ(memcmp(got.weight.data(), want.weight.data(), want.weight.size() * sizeof(float)), 0);
    // Bit for bit: a corner that is not a number makes them not numbers alike.
    EXPECT_EQ(memcmp(&got.total, &want.total, sizeof want.total), 0) << got.total << " " << want.total;
    EXPECT_EQ(memcmp(&got.lost, &want.lost, sizeof want.lost), 0) << got.lost << " " << want.lost;
}

// A turned and scaled placement of model units about 40 pixels each.
Affine turned_placement() { return {{{31.3, -24.7, 0.2, 80.5}, {24.1, 30.9, -0.7, 79.25}, {0.3, 0.1, -19.9, 32}}}; }

}  // namespace

// Mostly small triangles (one point each, many to a cell, so that any other
// order of the sums rounds differently), some large ones of many points and
// some beyond the top view, in a soup long enough for several rounds of
// threads and a short last run.
TEST(FitContent, SumsAsOnePassInTheTrianglesOrder)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> where(-1.3f, 1.3f), small(-0.02f, 0.02f), large(-0.6f, 0.6f);
    std::vector<float> corners;
    for (size_t t = 0; t < 300007; t++) {
        float c[3] = {where(random), where(random), where(random)};
        if (t % 5000 == 17) c[0] += 4;  // beyond the top view: lost
        bool big = t % 997 == 3;
        for (int k = 0; k < 3; k++)
            for (int i = 0; i < 3; i++) corners.push_back(c[i] + (k == 0 ? 0 : big ? large(random) : small(random)));
    }
    const Affine place = turned_placement();
    for (size_t triangles : {size_t{1}, size_t{9000}, corners.size() / 9}) {
        SCOPED_TRACE(triangles);
        std::vector<float> part(corners.begin(), corners.begin() + static_cast<long>(9 * triangles));
        ContentMap map;
        triangle_content(part.data(), triangles)(place, &map);
        ContentMap want = content_one_by_one(part, place);
        expect_same_map(map, want);
        if (triangles > 9000) {
            EXPECT_GT(want.lost, 0);
        }
    }
    end_threads();  // as a conversion ends them, so that later tests fork with none
}

// Degenerate triangles: a point, a line, a corner that is not a number.
TEST(FitContent, DegenerateTrianglesAsOnePass)
{
    const float nan = std::nanf("");
    std::vector<float> corners = {0.1f, 0.2f, 0.3f, 0.1f, 0.2f, 0.3f, 0.1f, 0.2f, 0.3f,  // a point
                                  0,    0,    0,    1,    1,    1,    2,    2,    2,     // a line
                                  nan,  0,    0,    1,    0,    0,    0,    1,    0,     // not a number
                                  0,    0,    0,    1,    0,    0,    0,    1,    0};
    ContentMap map;
    triangle_content(corners.data(), 4)(turned_placement(), &map);
    expect_same_map(map, content_one_by_one(corners, turned_placement()));
}

// A soup of more runs than the threads keep measured at once, so that the
// runs wait for their places and take them over from runs already added:
// still the sums of one pass, each run added once.
TEST(FitContent, ManyRunsSumAsOnePass)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<float> where(-1.3f, 1.3f), small(-0.01f, 0.01f);
    std::vector<float> corners;
    const size_t triangles = 40 * 32768 + 5;
    corners.reserve(9 * triangles);
    for (size_t t = 0; t < triangles; t++) {
        const float c[3] = {where(random), where(random), where(random)};
        for (int k = 0; k < 3; k++)
            for (int i = 0; i < 3; i++) corners.push_back(c[i] + (k == 0 ? 0 : small(random)));
    }
    ContentMap map;
    triangle_content(corners.data(), triangles)(turned_placement(), &map);
    expect_same_map(map, content_one_by_one(corners, turned_placement()));
    end_threads();
}

// The box of a soup taken in shares on several threads is the one pass's,
// to the sign of a zero: of equal least values, the first met.
TEST(FitContent, BoxOfASoupAsOnePass)
{
    std::mt19937 random(5);
    std::uniform_real_distribution<float> where(0.0f, 1.0f);
    std::vector<float> corners(9 * 1000003);
    for (float &c : corners) c = where(random) + 0.5f;
    corners[9 * 7] = 0.0f, corners[9 * 900001] = -0.0f;               // x: +0 first
    corners[9 * 11 + 1] = -0.0f, corners[9 * 800009 + 1] = 0.0f;      // y: -0 first
    corners[9 * 500000 + 2] = -2.0f, corners[9 * 999999 + 5] = 9.0f;  // z: an end in a late share
    const size_t triangles = corners.size() / 9;
    ModelBox box = corners_box(corners.data(), triangles);
    float lo[3] = {corners[0], corners[1], corners[2]}, hi[3] = {lo[0], lo[1], lo[2]};
    for (size_t i = 0; i < corners.size(); i += 3)
        for (int a = 0; a < 3; a++) lo[a] = std::min(lo[a], corners[i + a]), hi[a] = std::max(hi[a], corners[i + a]);
    for (int a = 0; a < 3; a++) {
        EXPECT_EQ(std::signbit(box.min[a]), std::signbit(lo[a])) << a;
        EXPECT_EQ(box.min[a], lo[a]) << a;
        EXPECT_EQ(box.max[a], hi[a]) << a;
    }
    EXPECT_FALSE(std::signbit(box.min[0]));
    EXPECT_TRUE(std::signbit(box.min[1]));
    EXPECT_EQ(box.min[2], -2.0);
    EXPECT_EQ(box.max[2], 9.0);
    end_threads();
}

// The share of the content that the placement puts on pixels of no post.
static double lost_share(const FitContent &content, const Placement &place)
{
    ContentMap map;
    content(place.to_display, &map);
    double lost = map.lost;
    for (size_t c = 0; c < map.weight.size(); c++) {
        int x = static_cast<int>(c % (2 * top_view_size)) / 2, v = static_cast<int>(c / (2 * top_view_size)) / 2;
        if (pixel_post[v * top_view_size + x] < 0) lost += map.weight[c];
    }
    return lost / map.total;
}

// Blobs of content about the model's centre line, which the hub takes when
// centred: --fit centre warns and names a scale and offset that lose less,
// and that placement loses what the warning says.
TEST(FitSearch, TheSuggestedPlacementLosesWhatTheWarningSays)
{
    reset_program_state();
    load_generated_top_view();
    const Disc disc = measure_disc();
    const ModelBox box = {{-1, -1, -1}, {1, 1, 1}};
    struct Case {
        double x, y, radius;  // the blob's centre and radius in model units
    } cases[] = {{0, 0, 0.12}, {0.05, -0.03, 0.2}, {-0.1, 0.07, 0.3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.radius);
        FitContent blob = [&c](const Affine &to_display, ContentMap *map) {
            for (double x = -1; x <= 1; x += 0.0137)
                for (double y = -1; y <= 1; y += 0.0113) {
                    if (std::hypot(x - c.x, y - c.y) > c.radius) continue;
                    const double model[3] = {x, y, 0}, corner[3] = {1, 1, 1};
                    double d[3];
                    apply_affine(to_display, model, d);
                    add_content(map, d, 1);
                    apply_affine(to_display, corner, d);  // a speck at the box's corner
                    add_content(map, d, 1e-3);
                }
        };
        FitOptions centred;
        ASSERT_EQ(parse_fit_value("centre", &centred), "");
        Placement place;
        std::string warning;
        ASSERT_EQ(fit_model(box, box, blob, centred, "+z", disc, &place, &warning), "");
        double said_lost, scale, said_then;
        int dx, dv;
        ASSERT_EQ(sscanf(warning.c_str(),
                         "%lf %% of what the model shows stands on pixels of no post (the hub, outside "
                         "the disc); --fit centre --scale %lf --offset %d,%d,0 loses %lf %%",
                         &said_lost, &scale, &dx, &dv, &said_then),
                  5)
            << warning;
        EXPECT_NEAR(said_lost, 100 * lost_share(blob, place), 0.05);
        FitOptions suggested = centred;
        ASSERT_EQ(parse_scale_value(std::to_string(scale), &suggested), "");
        ASSERT_EQ(parse_offset_value(std::to_string(dx) + "," + std::to_string(dv) + ",0", &suggested), "");
        ASSERT_EQ(fit_model(box, box, blob, suggested, "+z", disc, &place, &warning), "");
        EXPECT_NEAR(said_then, 100 * lost_share(blob, place), 0.05) << dx << "," << dv;
    }
}
