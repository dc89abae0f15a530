// The palette plan: black for the empty cell, white for the outline, the
// layout's own colours at 5, 8, 10, 12 and 32, greys, 16 hue ramps and an
// earth ramp, every entry a colour no other entry has.
#include "tools/layout/data_files.h"

constexpr int hue_first = 33;  // 16 hues x 13 shades: 33..240
constexpr int hue_shades = 13;
constexpr int earth_first = 241;  // 14 shades: 241..254

static void set_entry(std::vector<uint8_t> *p, int index, int r, int g, int b)
{
    (*p)[3 * index] = static_cast<uint8_t>(r);
    (*p)[3 * index + 1] = static_cast<uint8_t>(g);
    (*p)[3 * index + 2] = static_cast<uint8_t>(b);
}

// Full-strength colour of hue h: the wheel red, yellow, green, cyan, blue,
// magenta in six segments of 256 steps, h * 96 steps along it.
static void full_hue(int h, int rgb[3])
{
    int place = h * 96, segment = place / 256;
    int up = (63 * (place % 256) + 128) / 256, down = 63 - up;
    static const int table[6][3] = {{2, 1, 0}, {3, 2, 0}, {0, 2, 1}, {0, 3, 2}, {1, 0, 2}, {2, 0, 3}};
    // 0: none, 1: rising, 2: full, 3: falling
    for (int c = 0; c < 3; c++) {
        int kind = table[segment][c];
        rgb[c] = kind == 0 ? 0 : kind == 1 ? up : kind == 2 ? 63 : down;
    }
}

static int shade_channel(int full, int k)
{
    if (k <= 8) return (full * (k + 1) * 2 + 9) / 18;  // (k + 1) / 9 of full strength
    int t = k - 8;                                     // 1..4 fifths of the way to white
    return full + ((63 - full) * t * 2 + 5) / 10;
}

int hue_index(int h, int k) { return hue_first + h * hue_shades + k; }
int grey_index(int i) { return i; }
int earth_index(int k) { return earth_first + k; }

std::vector<uint8_t> build_palette()
{
    std::vector<uint8_t> p(palette_bytes, 0);
    for (int i = 1; i <= 31; i++) set_entry(&p, grey_index(i), 2 * i, 2 * i, 2 * i);
    set_entry(&p, 5, 6, 8, 14);     // top view background: dark grey-blue
    set_entry(&p, 8, 63, 44, 0);    // current layer, layer band column: amber
    set_entry(&p, 10, 20, 8, 28);   // side view before the first draw: violet
    set_entry(&p, 12, 30, 26, 6);   // rest of the layer range: dim olive
    set_entry(&p, 32, 22, 26, 34);  // strips and panel: mid grey-blue
    for (int h = 0; h < 16; h++) {
        int full[3];
        full_hue(h, full);
        for (int k = 0; k < hue_shades; k++)
            set_entry(&p, hue_index(h, k), shade_channel(full[0], k), shade_channel(full[1], k),
                      shade_channel(full[2], k));
    }
    for (int k = 0; k < 14; k++) set_entry(&p, earth_index(k), 8 + 4 * k, 5 + 3 * k, 2 + 2 * k);
    set_entry(&p, 255, 63, 63, 63);  // outline: white
    return p;
}
