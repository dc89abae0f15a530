// Window surfaces other than the one asked for: SDL may hand back a surface
// narrower or shorter than the window, or with rows padded beyond its width.
// Drawing stays inside the surface, follows its pitch and paints the blocks
// on its edges exactly as far as they reach.
#include <SDL.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "data/volume.h"
#include "editor/editor.h"
#include "frame/framebuffer.h"
#include "tests/unit/support.h"
#include "views/layout.h"
#include "views/top_view.h"

namespace {

// The surface the next SDL_SetVideoMode hands back, by how much it falls
// short of the mode asked for, how many pixels pad each row and how many
// pixels past a 64-byte boundary its first pixel lies; none while `odd` is
// empty.
struct Shape {
    int narrower, shorter, padding, lead = 0;
};
std::unique_ptr<Shape> odd;

constexpr uint32_t untouched = 0x5A5A5A5Au;  // no palette entry of the tests has it
constexpr int guard_rows = 2;                // beyond the surface's last row

struct MadeSurface {
    SDL_Surface *surface;
    std::vector<uint32_t> memory;  // pixels before the first, the rows with their padding, then the guard rows
    size_t first;                  // the surface's first pixel in memory
};
std::vector<std::unique_ptr<MadeSurface>> made;

SDL_Surface *make_surface(int width, int height)
{
    auto m = std::make_unique<MadeSurface>();
    int w = width - odd->narrower, h = height - odd->shorter, stride = w + odd->padding;
    // Before the first pixel: up to a 64-byte boundary, 16 pixels, then the lead.
    m->memory.assign(static_cast<size_t>(stride) * (h + guard_rows) + 48, untouched);
    m->first = (16 - reinterpret_cast<uintptr_t>(m->memory.data()) / 4 % 16) % 16 + 16 + odd->lead;
    m->surface = SDL_CreateRGBSurfaceFrom(m->memory.data() + m->first, w, h, 32, stride * 4, 0xFF0000, 0xFF00, 0xFF, 0);
    made.push_back(std::move(m));
    return made.back()->surface;
}

}  // namespace

// Takes the program's calls in this test executable; every test but these
// gets SDL's own surface.
extern "C" SDL_Surface *SDL_SetVideoMode(int width, int height, int bpp, Uint32 flags)
{
    using set_video_mode_function = SDL_Surface *(*)(int, int, int, Uint32);
    static auto real = reinterpret_cast<set_video_mode_function>(dlsym(RTLD_NEXT, "SDL_SetVideoMode"));
    if (odd) return make_surface(width, height);
    return real(width, height, bpp, flags);
}

namespace {

// The picture every case draws: the layout, a small arrangement of posts
// in both views, and swatch 255 outlined.
void draw_picture()
{
    fill_rect(0, 0, 320, 200, 0);
    draw_layout();
    start_editor();
}

class OddSurface : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_program_state();
        std::vector<std::pair<int, int>> row;  // a long run, over several cache lines of the window
        for (int x = 20; x < 61; x++) row.push_back({x, 100});
        install_geometry({{{0, 0}, {1, 0}}, {{159, 159}}, {{80, 80}, {81, 80}}, row}, {{0}, {1}, {}, {2}});
        for (int p = 0; p < 4; p++)
            for (int l = 0; l < 64; l++) set_cell(p, l, static_cast<uint8_t>(100 + p * 10 + l % 5));
        set_cell(0, 0, 0);
    }
    void TearDown() override
    {
        odd.reset();
        set_scale(1);
        set_scale(2);  // SDL's own surface again
        for (auto &m : made) SDL_FreeSurface(m->surface);
        made.clear();
        reset_program_state();
    }
};

// What every pixel of the made surface, its padding and the rows after it
// hold, compared with the picture drawn on SDL's own surface at the same
// scale; empty when all are as expected.
std::string surface_difference(const MadeSurface &m, const LogicalPicture &want, int n)
{
    const SDL_Surface *s = m.surface;
    int stride = s->pitch / 4;
    for (size_t i = 0; i < m.first; i++)
        if (m.memory[i] != untouched) return "pixel " + std::to_string(i) + " before the surface was written";
    for (int y = 0; y < s->h + guard_rows; y++)
        for (int x = 0; x < stride; x++) {
            bool inside = x < s->w && y < s->h;
            uint32_t expected = inside ? palette_pixels[want[(y / n) * 320 + x / n]] : untouched;
            uint32_t got = m.memory[m.first + static_cast<size_t>(y) * stride + x];
            if (got != expected)
                return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") of a " + std::to_string(s->w) +
                       "x" + std::to_string(s->h) + " surface with " + std::to_string(stride) + "-pixel rows" +
                       (inside ? "" : ", outside it,") + " holds " + std::to_string(got) + ", not " +
                       std::to_string(expected);
        }
    return "";
}

struct SurfaceCase {
    const char *name;
    int scale;
    Shape shape;
};

// Draws with `draw` on SDL's own surface and then on a made one of each
// case's shape, and compares every pixel of the made one.
void expect_as_on_own_surface(const std::vector<SurfaceCase> &cases, void (*draw)())
{
    for (const SurfaceCase &c : cases) {
        SCOPED_TRACE(c.name);
        set_scale(c.scale == 1 ? 2 : 1);
        set_scale(c.scale);
        draw();
        LogicalPicture want = capture();  // on SDL's own surface

        set_scale(c.scale == 1 ? 2 : 1);
        odd = std::make_unique<Shape>(c.shape);
        set_scale(c.scale);
        ASSERT_EQ(screen, made.back()->surface);
        // Wipe what the scale change carried over, so that only the drawing shows.
        MadeSurface &m = *made.back();
        for (int y = 0; y < m.surface->h; y++)
            for (int x = 0; x < m.surface->w; x++)
                m.memory[m.first + static_cast<size_t>(y) * (m.surface->pitch / 4) + x] = 0;
        draw();
        EXPECT_EQ(surface_difference(*made.back(), want, c.scale), "");
        odd.reset();
    }
}

TEST_F(OddSurface, DrawingStaysInsideFollowsThePitchAndPaintsEdgeBlocksExactly)
{
    expect_as_on_own_surface(
        {
            {"3 pixels narrower at scale 2", 2, {3, 0, 0}},
            {"5 rows shorter at scale 2", 2, {0, 5, 0}},
            {"rows padded by 24 pixels at scale 2", 2, {0, 0, 24}},
            {"narrower, shorter and padded at scale 3", 3, {7, 4, 13}},
            {"a logical column and row short at scale 3", 3, {3, 3, 0}},
            {"narrower, shorter and padded at scale 1", 1, {10, 10, 3}},
            {"rows padded by 7 pixels, first pixel 5 past a cache line, at scale 1", 1, {0, 0, 7, 5}},
            {"rows padded by 7 pixels, first pixel 1 past a cache line, at scale 2", 2, {0, 0, 7, 1}},
            {"rows padded by 5 pixels, first pixel 15 past a cache line, at scale 3", 3, {0, 0, 5, 15}},
            {"first pixel 3 past a cache line at scale 2", 2, {0, 0, 0, 3}},
        },
        draw_picture);
}

// Posts painted one at a time over a top view painted over, on surfaces whose
// rows start anywhere in a cache line: pixel (0, 0) of post 0 lies before
// the window's first line boundary, the long run crosses several.
TEST_F(OddSurface, TopPostsPaintTheirPixelsWhereverTheRowsStart)
{
    expect_as_on_own_surface(
        {
            {"first pixel 3 past a cache line at scale 2", 2, {0, 0, 0, 3}},
            {"first pixel 9 past a cache line at scale 2", 2, {0, 0, 0, 9}},
            {"first pixel 15 past a cache line at scale 3", 3, {0, 0, 0, 15}},
            {"first pixel 6 past a cache line at scale 1", 1, {0, 0, 0, 6}},
        },
        [] {
            draw_picture();
            fill_rect(0, 0, 160, 176, 9);  // a colour no post has: post 0 erases
            for (int p = 0; p < 4; p++) draw_top_post(p);
        });
}

// The colour picker's swatches and outline where the surface cuts them off:
// on the right (swatches 63, 127, 191, 255) and at the bottom (the last row).
TEST_F(OddSurface, SwatchesAndOutlineStopAtTheSurfacesEdges)
{
    expect_as_on_own_surface(
        {
            {"12 rows shorter at scale 2", 2, {0, 12, 0}},
            {"8 pixels narrower at scale 3", 3, {8, 0, 0}},
            {"3 pixels narrower and 2 rows shorter at scale 1", 1, {3, 2, 0}},
        },
        [] {
            draw_picture();
            for (unsigned c : {63u, 191u, 254u, 127u, 0u, 255u, 200u}) select_color(c);
        });
}

TEST_F(OddSurface, ScaleChangesBetweenOddSurfacesStayInsideBoth)
{
    odd = std::make_unique<Shape>(Shape{5, 3, 9});
    set_scale(3);
    draw_picture();
    MadeSurface &old_surface = *made.back();
    odd = std::make_unique<Shape>(Shape{2, 7, 4});
    set_scale(2);
    MadeSurface &new_surface = *made.back();
    for (const MadeSurface *m : {&old_surface, &new_surface}) {
        const SDL_Surface *s = m->surface;
        int stride = s->pitch / 4, outside = 0;
        for (int y = 0; y < s->h + guard_rows; y++)
            for (int x = 0; x < stride; x++)
                if (x >= s->w || y >= s->h)
                    outside += m->memory[m->first + static_cast<size_t>(y) * stride + x] != untouched;
        EXPECT_EQ(outside, 0) << "pixels written outside the " << s->w << "x" << s->h << " surface";
    }
    // The picture comes along where both surfaces have it.
    EXPECT_EQ(shown(0, 0), strip_color);
    EXPECT_EQ(shown(170, 50), band_column_color);
    EXPECT_EQ(shown(317, 193), 255);
}

// A change of magnification from a surface shorter than the window: the new
// picture shows black wherever it samples the old one past its last row,
// whatever an earlier picture left behind.
TEST_F(OddSurface, AfterAShortSurfaceTheRowsPastItShowBlack)
{
    constexpr int marked = 200;
    set_scale(3);
    fill_rect(0, 0, 320, 200, marked);  // a whole picture of the window's size, then a short one
    set_scale(2);
    odd = std::make_unique<Shape>(Shape{0, 7, 0});
    set_scale(3);
    int old_rows = made.back()->surface->h;
    fill_rect(0, 0, 320, 200, marked);
    odd.reset();
    set_scale(2);
    int blacks = 0;
    for (int i = 0; i < 400; i++) {
        bool past = i * 3 / 2 >= old_rows;
        blacks += past;
        for (int j : {0, 321, 639}) {
            uint32_t want = past ? 0 : palette_pixels[marked];
            ASSERT_EQ(window_pixel(j, i), want) << "window pixel (" << j << ", " << i << ")";
        }
    }
    EXPECT_GT(blacks, 0);
}

}  // namespace
