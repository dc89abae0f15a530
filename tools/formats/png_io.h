// PNG pictures in memory, through libpng: true colour out (RGB), indexed out
// (256 entries with alpha), and any PNG in.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// A decoded PNG. rgba is always filled (4 bytes a pixel, rows top to bottom);
// indexed pictures also keep their colour indices and palette.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
    bool indexed = false;
    std::vector<uint8_t> indices;  // one a pixel, when indexed
    int palette_size = 0;          // entries of the file's palette
    uint8_t palette[256][4] = {};  // RGBA; alpha from the tRNS chunk, else 255
};

// Largest width or height a PNG may have to be read.
constexpr int png_max_side = 8192;

// The width and height that a PNG's header (its first chunk, IHDR) declares,
// read without decoding anything; false when the bytes begin otherwise.
bool png_header_size(const std::vector<uint8_t> &bytes, int *width, int *height);
// Empty on success, otherwise why the picture cannot be used.
std::string decode_png(const std::vector<uint8_t> &bytes, Picture *picture);
// How hard the encoder works: png_small, zlib's default, for files that are
// kept; png_fast for previews, several times faster and somewhat larger.
// The pixels are the same.
enum PngEffort { png_small, png_fast };
std::string encode_png_rgb(int width, int height, const std::vector<uint8_t> &rgb, std::vector<uint8_t> *png,
                           PngEffort effort = png_small);
// `palette` holds 256 RGBA entries; an entry with alpha below 255 goes into tRNS.
std::string encode_png_indexed(int width, int height, const std::vector<uint8_t> &indices,
                               const uint8_t palette[256][4], std::vector<uint8_t> *png);
