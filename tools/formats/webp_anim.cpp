/*
 * Encodes RGB frames into one looping lossless WebP held in memory. A WebpAnimation carries the
 * libwebp encoder from begin through each added frame to finish, and its frame count gives every
 * frame its start time. A failed add or finish frees the encoder, so the animation cannot be
 * continued and has to be begun again.
 */
#include "tools/formats/webp_anim.h"

#include <webp/encode.h>
#include <webp/mux.h>

// The least effort of lossless coding: previews are made often and looked
// at once, and a frame of the solid view is mostly flat colour, which even
// this effort codes small.
constexpr int lossless_effort = 0;
constexpr int lossless_method = 0;

std::string begin_webp_animation(int width, int height, int fps, WebpAnimation *animation)
{
    *animation = WebpAnimation();
    if (width <= 0 || height <= 0 || width > WEBP_MAX_DIMENSION || height > WEBP_MAX_DIMENSION || fps <= 0)
        return "an animation of " + std::to_string(width) + " x " + std::to_string(height) + " pixels at " +
               std::to_string(fps) + " frames a second cannot be made";
    WebPAnimEncoderOptions options;
    // Fails when the library's version does not fit the headers.
    if (!WebPAnimEncoderOptionsInit(&options)) return "libwebp's animation encoder is not the one built against";
    options.anim_params.loop_count = 0;  // for ever
    options.allow_mixed = 0;
    animation->encoder = WebPAnimEncoderNew(width, height, &options);
    if (!animation->encoder) return "libwebp could not start an animation";
    animation->width = width;
    animation->height = height;
    // Whole milliseconds, rounded down: 30 frames a second give 33 ms. Above 1000 the division
    // gives 0, so 1 ms is the least.
    animation->frame_ms = 1000 / fps > 0 ? 1000 / fps : 1;
    return "";
}

static std::string encoder_error(WebpAnimation *animation, const char *what)
{
    // The message belongs to the encoder, so it is copied before the encoder is deleted.
    std::string why =
        std::string("WebP encoding failed (") + what + "): " + WebPAnimEncoderGetError(animation->encoder);
    abandon_webp_animation(animation);
    return why;
}

std::string add_webp_frame(WebpAnimation *animation, const std::vector<uint8_t> &rgb)
{
    // The import below reads width x height x 3 bytes without knowing the vector's length.
    if (rgb.size() != static_cast<size_t>(animation->width) * animation->height * 3) {
        abandon_webp_animation(animation);
        return "picture size does not match its pixels";
    }
    WebPConfig config;
    WebPPicture picture;
    if (!WebPConfigInit(&config) || !WebPPictureInit(&picture)) {
        abandon_webp_animation(animation);
        return "libwebp's encoder is not the one built against";
    }
    config.lossless = 1;
    config.quality = lossless_effort;
    config.method = lossless_method;
    config.exact = 1;
    picture.use_argb = 1;
    picture.width = animation->width;
    picture.height = animation->height;
    if (!WebPPictureImportRGB(&picture, rgb.data(), animation->width * 3)) {
        WebPPictureFree(&picture);
        abandon_webp_animation(animation);
        return "WebP encoding failed: out of memory";
    }
    // The start time: at 33 ms a frame, the third begins at 66.
    int at = animation->frames * animation->frame_ms;
    bool ok = WebPAnimEncoderAdd(animation->encoder, &picture, at, &config);
    // Freed before ok is looked at, so both outcomes release the picture.
    WebPPictureFree(&picture);
    if (!ok) return encoder_error(animation, "a frame");
    animation->frames++;
    return "";
}

std::string finish_webp_animation(WebpAnimation *animation, std::vector<uint8_t> *webp)
{
    WebPData data;
    WebPDataInit(&data);
    int end = animation->frames * animation->frame_ms;
    // The null frame marks the end time, which gives the last frame its duration: three frames of
    // 33 ms end at 99.
    if (!WebPAnimEncoderAdd(animation->encoder, nullptr, end, nullptr) ||
        !WebPAnimEncoderAssemble(animation->encoder, &data))
        return encoder_error(animation, "the end");
    // Copied out, since the library's buffer is released next.
    webp->assign(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    abandon_webp_animation(animation);
    return "";
}

void abandon_webp_animation(WebpAnimation *animation)
{
    if (animation->encoder) WebPAnimEncoderDelete(animation->encoder);
    // Makes a second call do nothing.
    animation->encoder = nullptr;
}
