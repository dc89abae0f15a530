// Animated WebP pictures in memory, through libwebp's animation encoder.
// Lossless: every frame decodes to exactly the RGB pixels it was given.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct WebPAnimEncoder;

// An animation being encoded: begin, a frame at a time, then finish (which
// also frees the encoder, as abandon_webp_animation does on the way out).
struct WebpAnimation {
    WebPAnimEncoder *encoder = nullptr;
    int width = 0, height = 0;
    int frame_ms = 0;  // how long each frame shows
    int frames = 0;
};

// Frames of `width` x `height` pixels shown `fps` a second, looping for ever.
std::string begin_webp_animation(int width, int height, int fps, WebpAnimation *animation);
// `rgb` holds the frame's pixels, 3 bytes a pixel, rows top to bottom.
std::string add_webp_frame(WebpAnimation *animation, const std::vector<uint8_t> &rgb);
std::string finish_webp_animation(WebpAnimation *animation, std::vector<uint8_t> *webp);
void abandon_webp_animation(WebpAnimation *animation);
