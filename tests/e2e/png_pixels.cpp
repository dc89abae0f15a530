// png_pixels FILE: prints a PNG's pixels as RRGGBB, one a line, row after row,
// for the end-to-end tests (the same form as xwd_pixel's).
#include <cstdio>

#include "tools/common/out_file.h"
#include "tools/formats/png_io.h"

int main(int argc, char **argv)
{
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
