// JPEG pictures in memory, through libjpeg: any baseline or progressive file
// in, as 8-bit RGBA (alpha 255), for the textures of meshes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/formats/png_io.h"

// Empty on success, otherwise why the picture cannot be used. Pictures wider
// or taller than png_max_side are refused before their pixels are decoded.
std::string decode_jpeg(const std::vector<uint8_t> &bytes, Picture *picture);
// The width and height that a JPEG's header declares, read without
// decoding any pixel; false when the header cannot be read.
bool jpeg_header_size(const std::vector<uint8_t> &bytes, int *width, int *height);
// True when the bytes start as a JPEG file does.
bool looks_like_jpeg(const std::vector<uint8_t> &bytes);
