// mirvo-view's picture against rays: a pixel of draw_view's picture shows
// the first lit cell that the orthographic ray through the pixel's centre
// meets (its palette colour, darkened by no more than half), or the
// background where the ray meets no cell. Cells are the real posts' pixels
// over their layer's height; the picture may differ from the rays only on
// the fringe where neighbouring cells meet.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "data/volume.h"
#include "tests/unit/support.h"
#include "tools/formats/colors.h"
#include "tools/formats/layer_map.h"
#include "tools/view/view_draw.h"

namespace {

constexpr int width = 320, height = 240, pitch = 336;
constexpr uint32_t guard = 0xdeadbeef;  // where the picture's rows end

uint32_t pack(uint8_t r, uint8_t g, uint8_t b) { return uint32_t(r) << 16 | uint32_t(g) << 8 | b; }

// Seven hues no two of which are the same colour darkened.
const uint8_t hues[7][3] = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255},  {255, 255, 0},
                            {0, 255, 255}, {255, 0, 255}, {255, 128, 0}};

// Palette indices 1..7 take the hues; post p's cell at layer l gets one of
// them, never the same as a neighbour's in its ring, across rings or above.
uint8_t hue_of(int post, int layer) { return uint8_t(1 + (post % 16 + post / 16 * 3 + layer * 5) % 7); }

void setup_tables()
{
    reset_program_state();
    load_generated_top_view();
    prepare_view_geometry();
    for (int i = 0; i < 7; i++)
        for (int c = 0; c < 3; c++) palette_rgb[1 + i][c] = hues[i][c];
    prepare_view_colors(pack);
}

// Lights the cells for which `lit` says so, each in its hue.
template <typename Lit>
void fill_volume(Lit lit)
{
    for (int p = 0; p < post_count; p++)
        for (int l = 0; l < layer_count; l++) volume[p * layer_count + l] = lit(p, l) ? hue_of(p, l) : 0;
    mark_volume_written();
}

// The first lit cell (post * 64 + layer) on the ray through the centre of
// pixel (u, v), or -1. The view's axes: across the picture (cos a, -sin a,
// 0), up it (sin a sin e, cos a sin e, cos e); the ray runs away from the
// viewer along (sin a cos e, cos a cos e, -sin e). The cells are walked in
// grid coordinates: top-view column, top-view row, layer.
int first_cell(const ViewAngles &view, int u, int v)
{
    double a = view.azimuth * M_PI / 180, e = view.elevation * M_PI / 180;
    double k = view_base_scale(width, height) * view.zoom;
    double across = (u + 0.5 - width / 2.0) / k, up = (height / 2.0 - v - 0.5) / k;
    double world[3] = {view.center[0] + across * std::cos(a) + up * std::sin(a) * std::sin(e),
                       view.center[1] - across * std::sin(a) + up * std::cos(a) * std::sin(e),
                       view.center[2] + up * std::cos(e)};
    double ray[3] = {std::sin(a) * std::cos(e), std::cos(a) * std::cos(e), -std::sin(e)};
    double g[3] = {world[0] + 80, 80 - world[1], (64 - world[2]) / 2};
    double d[3] = {ray[0], -ray[1], -ray[2] / 2};
    const double size[3] = {top_view_size, top_view_size, layer_count};
    double t0 = -1e9, t1 = 1e9;
    for (int i = 0; i < 3; i++) {
        if (std::fabs(d[i]) < 1e-12) {
            if (g[i] < 0 || g[i] >= size[i]) return -1;
            continue;
        }
        double ta = (0 - g[i]) / d[i], tb = (size[i] - g[i]) / d[i];
        t0 = std::max(t0, std::min(ta, tb));
        t1 = std::min(t1, std::max(ta, tb));
    }
    if (t0 >= t1) return -1;
    int at[3], step[3];
    double next[3], delta[3];
    for (int i = 0; i < 3; i++) {
        double p = g[i] + (t0 + 1e-9) * d[i];
        at[i] = std::clamp(static_cast<int>(std::floor(p)), 0, static_cast<int>(size[i]) - 1);
        step[i] = d[i] > 0 ? 1 : -1;
        delta[i] = std::fabs(d[i]) < 1e-12 ? 1e30 : std::fabs(1 / d[i]);
        next[i] = std::fabs(d[i]) < 1e-12 ? 1e30 : t0 + ((d[i] > 0 ? at[i] + 1 : at[i]) - p) / d[i];
    }
    for (;;) {
        int post = pixel_post[at[1] * top_view_size + at[0]];
        if (post >= 0 && cell(post, at[2]) != 0) return post * layer_count + at[2];
        int i = next[0] < next[1] ? (next[0] < next[2] ? 0 : 2) : (next[1] < next[2] ? 1 : 2);
        at[i] += step[i];
        if (at[i] < 0 || at[i] >= size[i]) return -1;
        next[i] += delta[i];
    }
}

// Whether `shown` is the hue of `index` at between half and full strength.
bool shows_hue(uint32_t shown, int index)
{
    const uint8_t *want = palette_rgb[index];
    int rgb[3] = {int(shown >> 16 & 255), int(shown >> 8 & 255), int(shown & 255)};
    double s = std::max({rgb[0], rgb[1], rgb[2]}) / 255.0;
    if (s < 0.49 || s > 1.0) return false;
    for (int c = 0; c < 3; c++)
        if (std::abs(rgb[c] - want[c] * s) > 2) return false;
    return true;
}

struct Agreement {
    int lit = 0;          // pixels whose ray meets a cell
    int missed = 0;       // of those, the ones that show the background
    int extra = 0;        // pixels whose ray meets no cell that do not show the background
    int wrong_color = 0;  // pixels not in the hue of the ray's cell
    int inner = 0;        // extra or wrong ones farther than `fringe` pixels from another cell's ray
    bool guard_kept = true;
};

// Whether a ray within `reach` pixels of (u, v) meets another cell than its own.
bool near_outline(const std::vector<int> &rays, int u, int v, int reach)
{
    int own = rays[v * width + u];
    for (int nv = std::max(v - reach, 0); nv <= std::min(v + reach, height - 1); nv++)
        for (int nu = std::max(u - reach, 0); nu <= std::min(u + reach, width - 1); nu++)
            if (rays[nv * width + nu] != own) return true;
    return false;
}

Agreement compare(const ViewAngles &view, int fringe)
{
    std::vector<uint32_t> pixels(size_t(pitch) * height, guard);
    draw_view(view, ViewTarget{pixels.data(), pitch, width, height});
    std::vector<int> rays(size_t(width) * height);
    for (int v = 0; v < height; v++)
        for (int u = 0; u < width; u++) rays[v * width + u] = first_cell(view, u, v);
    Agreement a;
    for (int v = 0; v < height; v++) {
        for (int u = width; u < pitch; u++) a.guard_kept &= pixels[v * pitch + u] == guard;
        for (int u = 0; u < width; u++) {
            int want = rays[v * width + u];
            uint32_t got = pixels[v * pitch + u];
            bool bad = want < 0
                           ? got != view_background
                           : got == view_background || !shows_hue(got, cell(want / layer_count, want % layer_count));
            a.lit += want >= 0;
            a.missed += want >= 0 && got == view_background;
            a.extra += want < 0 && bad;
            a.wrong_color += want >= 0 && bad;
            a.inner += bad && !near_outline(rays, u, v, fringe);
        }
    }
    return a;
}

struct ViewCase {
    double azimuth, elevation, zoom, center[3];
};

// Whole views round the orbit, close ones in which a cell is many pixels
// wide (the hub seen from above among them) and a far one.
const ViewCase views[] = {
    {0, 90, 1, {0, 0, 0}},      {30, 30, 1, {0, 0, 0}},     {123, -45, 1, {0, 0, 0}},       {200, 10, 1, {0, 0, 0}},
    {0, 0, 1, {0, 0, 0}},       {310, -80, 1, {0, 0, 0}},   {0, 90, 4, {0, 0, 0}},          {45, 35, 4, {-30, 20, 10}},
    {160, 5, 3, {0, -50, -20}}, {250, 50, 4, {40, 30, 40}}, {100, -30, 4, {-20, -60, -40}}, {90, 0, 1, {0, 0, 0}},
    {180, 0, 3, {10, -40, 30}}, {270, 0, 4, {-20, 0, -40}}, {30, 40, 20, {20, -40, 30}},    {300, -20, 0.5, {0, 0, 0}},
};

// Every view of a volume agrees with its rays but on the fringe where cells
// meet, 1.5 top-view pixels wide (a cell is drawn as the rectangle round
// its post's pixels, which overlaps its neighbours' a little): no pixel of
// the silhouette shows the background, the hub and the space round the
// disc show it, every other pixel shows the nearest cell's hue, and all
// in all at most two pixels in five show a neighbour's. Seen level along
// an axis of the top view the rectangles are the cells' outlines, and every
// pixel agrees.
void expect_rays(const char *volume_name)
{
    long lit = 0, wrong = 0;
    std::vector<ViewCase> all(std::begin(views), std::end(views));
    for (int i = 0; i < 12; i++)  // and round the orbit, up and down
        all.push_back(ViewCase{17.0 + 29 * i, -75.0 + (i * 53) % 150, 1, {0, 0, 0}});
    for (const ViewCase &c : all) {
        ViewAngles view;
        view.azimuth = c.azimuth;
        view.elevation = c.elevation;
        view.zoom = c.zoom;
        for (int i = 0; i < 3; i++) view.center[i] = c.center[i];
        int fringe = static_cast<int>(std::ceil(1.5 * view_base_scale(width, height) * c.zoom));
        Agreement a = compare(view, fringe);
        SCOPED_TRACE(std::string(volume_name) + " from azimuth " + std::to_string(c.azimuth) + ", elevation " +
                     std::to_string(c.elevation) + ", zoom " + std::to_string(c.zoom));
        EXPECT_TRUE(a.guard_kept) << "pixels beyond the picture's width were written";
        EXPECT_GT(a.lit, width * height / 100);
        EXPECT_EQ(a.missed, 0);
        EXPECT_LE(a.inner, a.lit / 200) << a.extra << " pixels lit beyond the cells, " << a.wrong_color
                                        << " in another hue than the ray's cell";
        bool level_on_axis = c.elevation == 0 && std::fmod(c.azimuth, 90) == 0;
        EXPECT_TRUE(!level_on_axis || a.extra + a.wrong_color == 0)
            << a.extra << " lit beyond, " << a.wrong_color << " wrong";
        lit += a.lit;
        wrong += a.wrong_color;
    }
    EXPECT_LE(wrong, lit * 2 / 5) << volume_name;
}

TEST(ViewPicture, FullVolumeShowsTheCellsTheRaysMeet)
{
    setup_tables();
    fill_volume([](int, int) { return true; });
    expect_rays("full volume");
}

TEST(ViewPicture, ScatteredCellsShowTheCellsTheRaysMeet)
{
    setup_tables();
    uint32_t seed = 12345;
    fill_volume([&](int, int) {
        seed = seed * 1664525 + 1013904223;
        return (seed >> 24) < 20;
    });
    expect_rays("scattered cells");
}

// What a frame shows follows the volume as it is when it is drawn: cells
// cleared after a frame (as the editor clears them, one by one) leave their
// neighbours' sides open in the next.
TEST(ViewPicture, CellsChangedAfterAFrameShowInTheNext)
{
    setup_tables();
    fill_volume([](int, int) { return true; });
    ViewAngles first;
    EXPECT_EQ(compare(first, 4).missed, 0);
    for (int p = 0; p < post_count; p += 3)
        for (int l = 10; l < 40; l++) set_cell(p, l, 0);
    expect_rays("full volume with cells cleared after a frame");
}

}  // namespace
