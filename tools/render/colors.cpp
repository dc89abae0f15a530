/*
 * Holds one palette in two tables, 6-bit and 8-bit, that set_palette_6bit fills together, and
 * answers colour lookups from the 8-bit one. A palette must therefore be set before a lookup means
 * anything.
 */
#include "tools/render/colors.h"

#include <cstdio>
#include <cstring>

#include "tools/render/out_file.h"

uint8_t palette_6bit[768];
uint8_t palette_rgb[256][3];

// Adding 31, half of 63, rounds to nearest: 32 gives (8160 + 31) / 63 = 130, and to_6bit turns 130
// back into 32.
uint8_t to_8bit(uint8_t v6) { return static_cast<uint8_t>((v6 * 255 + 31) / 63); }

uint8_t to_6bit(uint8_t v8) { return static_cast<uint8_t>((v8 * 63 + 127) / 255); }

std::string set_palette_6bit(const std::vector<uint8_t> &bytes, const std::string &name)
{
    // All checks come before the first write, so a refused palette leaves both tables as they
    // were.
    if (bytes.size() != 768)
        return name + ": " + std::to_string(bytes.size()) + " bytes, a palette has 768";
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
    // The limit lies above 768 so that a slightly long file is reported with its real size.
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
    // -1 means no candidate yet, so the entry at first is always taken.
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

std::string color_name(const uint8_t rgb[3])
{
    char text[8];
    snprintf(text, sizeof text, "#%02X%02X%02X", rgb[0], rgb[1], rgb[2]);
    return text;
}
