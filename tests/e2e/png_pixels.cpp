// png_pixels FILE: prints a PNG's pixels as RRGGBB, one a line, row after row,
// for the end-to-end tests (the same form as xwd_pixel's).
// png_pixels --write W H OUT.png: the other way, W x H such lines from
// standard input into a PNG (a window dump of xwd_pixel --all as a picture).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame/files.h"
#include "tools/common/out_file.h"
#include "tools/formats/png_io.h"

static int write_png(const char *width_text, const char *height_text, const char *path)
{
    int width = atoi(width_text), height = atoi(height_text);
    if (width < 1 || height < 1 || width > 8192 || height > 8192) {
        fprintf(stderr, "png_pixels: bad size %s x %s\n", width_text, height_text);
        return 2;
    }
    std::vector<uint8_t> rgb;
    unsigned value;
    while (rgb.size() < size_t(width) * height * 3 && scanf("%6x", &value) == 1)
        for (int shift = 16; shift >= 0; shift -= 8) rgb.push_back(uint8_t(value >> shift));
    std::vector<uint8_t> png;
    make_slots_free();  // the output goes through the file slots
    std::string error = rgb.size() == size_t(width) * height * 3 ? "" : "too few pixels on standard input";
    if (error.empty()) error = encode_png_rgb(width, height, rgb, &png);
    if (error.empty()) error = write_whole_file(path, png);
    if (!error.empty()) {
        fprintf(stderr, "png_pixels: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

int main(int argc, char **argv)
{
    if (argc == 5 && strcmp(argv[1], "--write") == 0) return write_png(argv[2], argv[3], argv[4]);
    if (argc != 2) {
        fprintf(stderr, "usage: png_pixels FILE\n");
        return 2;
    }
    std::vector<uint8_t> bytes;
    std::string error = read_whole_file(argv[1], &bytes);
    Picture picture;
    if (error.empty()) error = decode_png(bytes, &picture);
    if (!error.empty()) {
        fprintf(stderr, "png_pixels: %s\n", error.c_str());
        return 1;
    }
    for (size_t i = 0; i < picture.rgba.size(); i += 4)
        printf("%02X%02X%02X\n", picture.rgba[i], picture.rgba[i + 1], picture.rgba[i + 2]);
    return 0;
}
