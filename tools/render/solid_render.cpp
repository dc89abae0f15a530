/*
 * Draws each non-empty cell as one flat-coloured square and keeps the nearest at every pixel.
 * render_solid projects the cells post by post and hands each to draw_splat, which tests and
 * updates the depth buffer, so a nearer splat wins whatever the drawing order. The scale comes
 * from a sphere around the volume, whose radius is the same from every angle.
 */
#include "tools/render/solid_render.h"

#include <cmath>
#include <limits>

#include "data/volume.h"
#include "tools/formats/colors.h"
#include "tools/formats/layer_map.h"

static constexpr double layer_height = 2.0;  // in top-view pixels
static const uint8_t background[3] = {24, 24, 32};

struct Splat {
    double u, v, depth;  // screen position (pixels) and depth, larger farther
};

// Radius of the sphere around the volume's box, centred on its middle.
static double bounding_radius()
{
    double half_height = layer_count * layer_height / 2;
    return std::sqrt(80.0 * 80.0 * 2 + half_height * half_height);
}

static void fill_background(std::vector<uint8_t> *rgb)
{
    for (size_t i = 0; i < rgb->size(); i += 3)
        for (int c = 0; c < 3; c++) (*rgb)[i + c] = background[c];
}

static void draw_splat(const Splat &s, int half, const uint8_t color[3], int width, int height,
                       std::vector<double> *depth, std::vector<uint8_t> *rgb)
{
    int cu = static_cast<int>(std::lround(s.u)), cv = static_cast<int>(std::lround(s.v));
    for (int y = cv - half; y <= cv + half; y++) {
        if (y < 0 || y >= height) continue;
        for (int x = cu - half; x <= cu + half; x++) {
            if (x < 0 || x >= width) continue;
            size_t i = static_cast<size_t>(y) * width + x;
            // At equal depth the splat drawn first stays.
            if (s.depth >= (*depth)[i]) continue;
            (*depth)[i] = s.depth;
            for (int c = 0; c < 3; c++) (*rgb)[3 * i + c] = color[c];
        }
    }
}

std::vector<uint8_t> render_solid(double azimuth, double elevation, int width, int height)
{
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    std::vector<double> depth(static_cast<size_t>(width) * height, std::numeric_limits<double>::infinity());
    fill_background(&rgb);
    double radius = bounding_radius();
    double k = 0.96 * (width < height ? width : height) / (2 * radius);  // screen pixels per unit
    double a = azimuth * M_PI / 180, e = elevation * M_PI / 180;
    double ca = std::cos(a), sa = std::sin(a), ce = std::cos(e), se = std::sin(e);
    for (int p = 0; p < 1024; p++) {
        if (post_fill[p] == 0 || post_pixel_count[p] == 0) continue;
        // Pixel indices 0..159 have their middle at 79.5; v grows downwards, so it is negated to
        // make wy point up the top view.
        double wx = post_center_x[p] - 79.5, wy = 79.5 - post_center_v[p];
        double across = wx * ca - wy * sa, ahead = wx * sa + wy * ca;  // turned about the axis
        double size = std::sqrt(static_cast<double>(post_pixel_count[p]));
        // Rounded up so that neighbouring splats overlap rather than leave gaps: k = 2 and size =
        // 3 give half = 3, a square 7 pixels wide.
        int half = static_cast<int>(std::ceil(k * (size > layer_height ? size : layer_height) / 2));
        for (int l = 0; l < layer_count; l++) {
            uint8_t c = cell(p, l);
            if (c == 0) continue;
            double wz = (layer_count / 2.0 - 0.5 - l) * layer_height;
            Splat s = {width / 2.0 + k * across, height / 2.0 - k * (wz * ce + ahead * se), ahead * ce - wz * se};
            // Depth runs from -radius to +radius, so the shade falls from 1.0 at the nearest point
            // through 0.775 at the middle to 0.55 at the farthest.
            double shade = 1.0 - 0.45 * (s.depth + radius) / (2 * radius);
            uint8_t color[3];
            for (int i = 0; i < 3; i++) color[i] = static_cast<uint8_t>(std::lround(palette_rgb[c][i] * shade));
            draw_splat(s, half, color, width, height, &depth, &rgb);
        }
    }
    return rgb;
}
