#include "tools/formats/colors.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "tools/common/out_file.h"
#include "views/layout.h"

uint8_t palette_6bit[768];
uint8_t palette_rgb[256][3];

uint8_t to_8bit(uint8_t v6) { return static_cast<uint8_t>((v6 * 255 + 31) / 63); }

uint8_t to_6bit(uint8_t v8) { return static_cast<uint8_t>((v8 * 63 + 127) / 255); }

std::string set_palette_6bit(const std::vector<uint8_t> &bytes, const std::string &name)
{
    if (bytes.size() != 768) return name + ": " + std::to_string(bytes.size()) + " bytes, a palette has 768";
    for (int i = 0; i < 768; i++)
        if (bytes[i] > 63)
            return name + ": byte " + std::to_string(i) + " is " + std::to_string(bytes[i]) +
                   ", palette values are 0..63";
    memcpy(palette_6bit, bytes.data(), 768);
    for (int i = 0; i < 768; i++) palette_rgb[i / 3][i % 3] = to_8bit(bytes[i]);
    return "";
}

std::string read_palette_file(const std::string &path)
{
    std::vector<uint8_t> bytes;
    std::string error = read_whole_file(path, &bytes, 4096);
    if (!error.empty()) return error;
    return set_palette_6bit(bytes, path);
}

static bool same_color(int k, const uint8_t rgb[3]) { return memcmp(palette_rgb[k], rgb, 3) == 0; }

int exact_index(const uint8_t rgb[3], int first, int hint)
{
    if (hint >= first && hint < 256 && same_color(hint, rgb)) return hint;
    for (int k = first; k < 256; k++)
        if (same_color(k, rgb)) return k;
    return -1;
}

int nearest_index(const uint8_t rgb[3], int first, int hint)
{
    int exact = exact_index(rgb, first, hint);
    if (exact >= 0) return exact;
    int best = first;
    long best_distance = -1;
    for (int k = first; k < 256; k++) {
        long distance = 0;
        for (int c = 0; c < 3; c++) {
            long d = static_cast<long>(palette_rgb[k][c]) - rgb[c];
            distance += d * d;
        }
        if (best_distance < 0 || distance < best_distance) {
            best = k;
            best_distance = distance;
        }
    }
    return best;
}

bool is_layout_entry(int k)
{
    return k == top_view_color || k == band_column_color || k == current_layer_color || k == side_view_color ||
           k == range_color || k == strip_color;
}

int keep_layout_entries(std::vector<uint8_t> *palette6, const std::vector<uint8_t> &layout, const bool used[256])
{
    std::vector<uint8_t> &p = *palette6;
    int free = 1, lost = 0;
    for (int e = 0; e < 256; e++) {
        if (e != 0 && !is_layout_entry(e)) continue;
        if (used[e]) {
            while (free < 256 && (used[free] || is_layout_entry(free))) free++;
            if (free < 256) {
                memcpy(&p[3 * free], &p[3 * e], 3);
                free++;
            } else {
                lost++;
            }
        }
        memcpy(&p[3 * e], &layout[3 * e], 3);
    }
    return lost;
}

static double linear(uint8_t v8)
{
    double c = v8 / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

static double lab_f(double t) { return t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116; }

void color_lab(const uint8_t rgb[3], double lab[3])
{
    double r = linear(rgb[0]), g = linear(rgb[1]), b = linear(rgb[2]);
    double x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047;
    double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
    double z = (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / 1.08883;
    double fx = lab_f(x), fy = lab_f(y), fz = lab_f(z);
    lab[0] = 116 * fy - 16;
    lab[1] = 500 * (fx - fy);
    lab[2] = 200 * (fy - fz);
}

int model_color_index(const uint8_t rgb[3], bool exact, int hint)
{
    if (hint >= 1 && hint < 256 && same_color(hint, rgb)) return hint;
    for (int k = 1; k < 256; k++)
        if (!is_layout_entry(k) && same_color(k, rgb)) return k;
    if (exact) {
        for (int k = 1; k < 256; k++)
            if (same_color(k, rgb)) return k;
        return -1;
    }
    // The palette's Lab values, kept until the palette changes.
    static uint8_t seen[256][3];
    static double lab_of[256][3];
    static bool ready = false;
    if (!ready || memcmp(seen, palette_rgb, sizeof seen) != 0) {
        memcpy(seen, palette_rgb, sizeof seen);
        for (int k = 0; k < 256; k++) color_lab(palette_rgb[k], lab_of[k]);
        ready = true;
    }
    double lab[3];
    color_lab(rgb, lab);
    int best = -1;
    double best_distance = 0;
    for (int k = 1; k < 256; k++) {
        if (is_layout_entry(k)) continue;
        double d = 0;
        for (int c = 0; c < 3; c++) d += (lab_of[k][c] - lab[c]) * (lab_of[k][c] - lab[c]);
        if (best < 0 || d < best_distance) {
            best = k;
            best_distance = d;
        }
    }
    return best;
}

std::string color_name(const uint8_t rgb[3])
{
    char text[8];
    snprintf(text, sizeof text, "#%02X%02X%02X", rgb[0], rgb[1], rgb[2]);
    return text;
}
