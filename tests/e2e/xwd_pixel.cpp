// xwd_pixel: reads a window dump in the XWD format that `xwd` writes and
// prints pixel colors as RRGGBB hex, one per line, so that the end-to-end
// tests can check what the program shows.
//
//   xwd_pixel FILE X Y [X Y ...]                 the pixels at window pixels (X, Y)
//   xwd_pixel --logical FILE SCALE X Y [X Y ...]  the top-left window pixel of
//                                               each logical pixel (X, Y) at SCALE
//   xwd_pixel --size FILE                       "WIDTH HEIGHT" of the dump
//   xwd_pixel --all FILE                        every pixel, row after row
//
// The file: a header of 25 big-endian 32-bit fields, the window name (up to
// header_size), ncolors colormap entries of 12 bytes, big-endian too, then
// height rows of bytes_per_line bytes in the image's own byte order.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

enum HeaderField {
    header_size,
    file_version,
    pixmap_format,
    pixmap_depth,
    pixmap_width,
    pixmap_height,
    xoffset,
    byte_order,
    bitmap_unit,
    bitmap_bit_order,
    bitmap_pad,
    bits_per_pixel,
    bytes_per_line,
    visual_class,
    red_mask,
    green_mask,
    blue_mask,
    bits_per_rgb,
    colormap_entries,
    ncolors,
    window_width,
    window_height,
    window_x,
    window_y,
    window_bdrwidth,
    header_fields
};

static const uint32_t xwd_file_version = 7;
static const uint32_t z_pixmap = 2;
static const uint32_t msb_first = 1;
static const uint32_t true_color = 4;
static const uint32_t direct_color = 5;
static const size_t color_entry_size = 12;

struct ColorEntry {
    uint32_t pixel;
    uint16_t red, green, blue;
};

struct Dump {
    uint32_t header[header_fields];
    std::vector<ColorEntry> colors;
    std::vector<unsigned char> bytes;  // the whole file
    size_t pixels_at;                  // offset of the first image row
};

[[noreturn]] static void die(const std::string &message)
{
    std::fprintf(stderr, "xwd_pixel: %s\n", message.c_str());
    std::exit(1);
}

static uint32_t big_endian(const unsigned char *p, int count)
{
    uint32_t v = 0;
    for (int i = 0; i < count; i++) v = v << 8 | p[i];
    return v;
}

static uint32_t little_endian(const unsigned char *p, int count)
{
    uint32_t v = 0;
    for (int i = count - 1; i >= 0; i--) v = v << 8 | p[i];
    return v;
}

static void check_header(const Dump &d, const std::string &path)
{
    const uint32_t *h = d.header;
    if (h[header_size] < header_fields * 4) die(path + ": header too short, not an XWD file");
    if (h[file_version] != xwd_file_version) die(path + ": not an XWD version 7 file");
    if (h[pixmap_format] != z_pixmap) die(path + ": only ZPixmap dumps are supported");
    uint32_t bpp = h[bits_per_pixel];
    if (bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        die(path + ": unsupported bits per pixel " + std::to_string(bpp));
    if (h[pixmap_width] == 0 || h[pixmap_height] == 0) die(path + ": empty image");
    if (uint64_t(h[bytes_per_line]) * 8 < uint64_t(h[pixmap_width]) * bpp)
        die(path + ": bytes_per_line too small for the width");
}

static Dump read_dump(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) die("cannot open " + path);
    Dump d{};
    d.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (d.bytes.size() < header_fields * 4) die(path + ": too short for an XWD header");
    for (int i = 0; i < header_fields; i++) d.header[i] = big_endian(&d.bytes[i * 4], 4);
    check_header(d, path);

    uint64_t colors_at = d.header[header_size];
    uint64_t pixels_at = colors_at + uint64_t(d.header[ncolors]) * color_entry_size;
    uint64_t end = pixels_at + uint64_t(d.header[bytes_per_line]) * d.header[pixmap_height];
    if (end > d.bytes.size()) die(path + ": file truncated");
    for (uint32_t i = 0; i < d.header[ncolors]; i++) {
        const unsigned char *e = &d.bytes[colors_at + i * color_entry_size];
        d.colors.push_back({big_endian(e, 4), uint16_t(big_endian(e + 4, 2)), uint16_t(big_endian(e + 6, 2)),
                            uint16_t(big_endian(e + 8, 2))});
    }
    d.pixels_at = pixels_at;
    return d;
}

static uint32_t pixel_value(const Dump &d, uint32_t x, uint32_t y)
{
    int count = d.header[bits_per_pixel] / 8;
    const unsigned char *p = &d.bytes[d.pixels_at + size_t(y) * d.header[bytes_per_line] + size_t(x) * count];
    return d.header[byte_order] == msb_first ? big_endian(p, count) : little_endian(p, count);
}

// The channel under mask, widened or narrowed to 8 bits.
static uint32_t channel(uint32_t value, uint32_t mask)
{
    if (mask == 0) return 0;
    int shift = 0, bits = 0;
    while (!(mask >> shift & 1)) shift++;
    while (shift + bits < 32 && (mask >> (shift + bits) & 1)) bits++;
    uint32_t c = (value & mask) >> shift;
    if (bits >= 8) return c >> (bits - 8);
    uint32_t max = (1u << bits) - 1;
    return (c * 255 + max / 2) / max;
}

static uint32_t rgb_at(const Dump &d, uint32_t x, uint32_t y)
{
    uint32_t v = pixel_value(d, x, y);
    uint32_t cls = d.header[visual_class];
    if (cls == true_color || cls == direct_color)
        return channel(v, d.header[red_mask]) << 16 | channel(v, d.header[green_mask]) << 8 |
               channel(v, d.header[blue_mask]);
    for (const ColorEntry &e : d.colors)
        if (e.pixel == v) return uint32_t(e.red >> 8) << 16 | (e.green >> 8) << 8 | e.blue >> 8;
    die("pixel value " + std::to_string(v) + " is not in the colormap");
}

static long parse_number(const char *text, const char *what)
{
    char *end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (!*text || *end || v < 0) die(std::string("bad ") + what + " '" + text + "'");
    return v;
}

// Prints the color of each (X, Y) pair in args, scaled by scale.
static void print_points(const Dump &d, char **args, int count, long scale)
{
    if (count == 0 || count % 2) die("expected pairs of coordinates X Y");
    for (int i = 0; i < count; i += 2) {
        long x = parse_number(args[i], "x") * scale;
        long y = parse_number(args[i + 1], "y") * scale;
        if (x >= long(d.header[pixmap_width]) || y >= long(d.header[pixmap_height]))
            die("point (" + std::to_string(x) + ", " + std::to_string(y) + ") outside the " +
                std::to_string(d.header[pixmap_width]) + "x" + std::to_string(d.header[pixmap_height]) + " image");
        std::printf("%06X\n", rgb_at(d, uint32_t(x), uint32_t(y)));
    }
}

[[noreturn]] static void usage()
{
    std::fprintf(stderr,
                 "usage: xwd_pixel FILE X Y [X Y ...]\n"
                 "       xwd_pixel --logical FILE SCALE X Y [X Y ...]\n"
                 "       xwd_pixel --size FILE\n"
                 "       xwd_pixel --all FILE\n");
    std::exit(2);
}

int main(int argc, char **argv)
{
    if (argc < 3) usage();
    std::string mode = argv[1];
    if (mode == "--size") {
        if (argc != 3) usage();
        Dump d = read_dump(argv[2]);
        std::printf("%u %u\n", d.header[pixmap_width], d.header[pixmap_height]);
    } else if (mode == "--all") {
        if (argc != 3) usage();
        Dump d = read_dump(argv[2]);
        for (uint32_t y = 0; y < d.header[pixmap_height]; y++)
            for (uint32_t x = 0; x < d.header[pixmap_width]; x++) std::printf("%06X\n", rgb_at(d, x, y));
    } else if (mode == "--logical") {
        if (argc < 6) usage();
        Dump d = read_dump(argv[2]);
        long scale = parse_number(argv[3], "scale");
        if (scale < 1) die("scale must be at least 1");
        print_points(d, argv + 4, argc - 4, scale);
    } else {
        Dump d = read_dump(argv[1]);
        print_points(d, argv + 2, argc - 2, 1);
    }
    return 0;
}
