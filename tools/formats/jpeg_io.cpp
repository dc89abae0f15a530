// libjpeg reports errors through its error_exit hook, which jumps back to
// decode_jpeg: the objects with destructors are made before the jump point.
#include "tools/formats/jpeg_io.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

struct JpegError {
    // Must stay the first member: libjpeg only knows a pointer to this part, and jump_out casts
    // that pointer back to the whole JpegError.
    jpeg_error_mgr manager;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

static void jump_out(j_common_ptr info)
{
    // The text is formatted into JpegError and not into libjpeg's own memory, so it can still be
    // read after jpeg_destroy_decompress. An error_exit hook must not return, hence the jump.
    JpegError *error = reinterpret_cast<JpegError *>(info->err);
    (*info->err->format_message)(info, error->message);
    longjmp(error->jump, 1);
}

// Stands in for libjpeg's default output, which prints to stderr.
static void stay_quiet(j_common_ptr) {}

// libjpeg's errors jump back through error->jump, with their message kept.
static void report_errors_to(jpeg_decompress_struct *info, JpegError *error)
{
    // jpeg_std_error fills in every hook, so the two replacements have to come after it. info
    // keeps a pointer into error, which must therefore live as long as info is in use.
    info->err = jpeg_std_error(&error->manager);
    error->manager.error_exit = jump_out;
    error->manager.output_message = stay_quiet;
}

bool looks_like_jpeg(const std::vector<uint8_t> &bytes)
{
    // The first two bytes are the start-of-image marker and the third begins the next marker. The
    // size test comes first so that short input is never indexed.
    return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

bool jpeg_header_size(const std::vector<uint8_t> &bytes, int *width, int *height)
{
    if (!looks_like_jpeg(bytes)) return false;
    jpeg_decompress_struct info;
    JpegError error;
    report_errors_to(&info, &error);
    // The jump point has to be set before jpeg_create_decompress, since that call can already
    // report an error through jump_out. When this returns false, width and height are left as they
    // were.
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    *width = static_cast<int>(info.image_width);
    *height = static_cast<int>(info.image_height);
    jpeg_destroy_decompress(&info);
    return true;
}

std::string decode_jpeg(const std::vector<uint8_t> &bytes, Picture *picture)
{
    *picture = Picture();
    if (!looks_like_jpeg(bytes)) return "not a JPEG file";
    jpeg_decompress_struct info;
    JpegError error;
    report_errors_to(&info, &error);
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        *picture = Picture();
        return std::string("damaged JPEG: ") + error.message;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    // libjpeg has read only the header here, so an oversized picture costs no pixel memory.
    if (info.image_width > static_cast<unsigned>(png_max_side) ||
        info.image_height > static_cast<unsigned>(png_max_side)) {
        jpeg_destroy_decompress(&info);
        return "the picture is " + std::to_string(info.image_width) + "x" + std::to_string(info.image_height) +
               ", more than " + std::to_string(png_max_side) + " pixels across";
    }
    // Has to be set between reading the header, which picks a default, and starting the decoder.
    // It gives three bytes a pixel for grey files too, as the row loop expects.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    int width = static_cast<int>(info.output_width), height = static_cast<int>(info.output_height);
    picture->rgba.resize(static_cast<size_t>(width) * height * 4);
    // Each row arrives as RGB at the start of its RGBA row and is spread out
    // from its end backwards, so no buffer outlives a jump.
    while (info.output_scanline < info.output_height) {
        // Taken before the read, because jpeg_read_scanlines advances output_scanline.
        uint8_t *out = &picture->rgba[static_cast<size_t>(info.output_scanline) * width * 4];
        JSAMPROW rows[1] = {out};
        jpeg_read_scanlines(&info, rows, 1);
        // With width 2 the row arrives as bytes 0..5. Pixel 1 moves from 3..5 to 4..6 first, then
        // pixel 0 gets its alpha at byte 3. Going forwards, that alpha would overwrite pixel 1's
        // red.
        for (int x = width - 1; x >= 0; x--) {
            out[4 * x + 3] = 255;
            out[4 * x + 2] = out[3 * x + 2];
            out[4 * x + 1] = out[3 * x + 1];
            out[4 * x] = out[3 * x];
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    picture->width = width;
    picture->height = height;
    return "";
}
