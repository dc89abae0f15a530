// libpng reports errors through longjmp: the functions that set the jump
// point own every object with a destructor, and the helpers they call after
// it hold plain values only.
#include "tools/formats/png_io.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstring>

// The read cursor over the bytes in memory that read_bytes advances. It borrows the data, and
// position stays at or below size.
struct PngReader {
    const uint8_t *data;
    size_t size;
    size_t position;
};

static void record_error(png_structp png, png_const_charp message)
{
    // The error pointer is the message array that decode_png or encode handed to libpng. Both
    // arrays are 200 chars, which the limit below must match; longer messages are cut. libpng
    // requires an error hook not to return, so this ends in a jump.
    char *text = static_cast<char *>(png_get_error_ptr(png));
    snprintf(text, 200, "%s", message);
    png_longjmp(png, 1);
}

static void ignore_warning(png_structp, png_const_charp) {}

static void read_bytes(png_structp png, png_bytep out, size_t count)
{
    PngReader *r = static_cast<PngReader *>(png_get_io_ptr(png));
    // Comparing with what is left, and not position + count with size, cannot overflow. png_error
    // does not return, so the copy runs only when enough bytes remain.
    if (count > r->size - r->position) png_error(png, "the file ends early");
    memcpy(out, r->data + r->position, count);
    r->position += count;
}

static void append_bytes(png_structp png, png_bytep in, size_t count)
{
    // The target is the caller's own output vector, passed through png_set_write_fn. libpng calls
    // this once for each piece it writes, so the file grows in order.
    std::vector<uint8_t> *out = static_cast<std::vector<uint8_t> *>(png_get_io_ptr(png));
    out->insert(out->end(), in, in + count);
}

static void flush_nothing(png_structp) {}

// Sets the transforms: indexed files keep their indices (one byte each),
// everything else becomes 8-bit RGBA. Returns whether the rows are indices.
static bool choose_transforms(png_structp png, png_infop info)
{
    // Read before the transforms are applied, since png_read_update_info rewrites info to describe
    // the converted rows.
    int color_type = png_get_color_type(png, info);
    if (color_type == PNG_COLOR_TYPE_PALETTE) {
        // Unpacks indices of 1, 2 or 4 bits to one byte each. Expanding here would replace the
        // indices with colours.
        png_set_packing(png);
    } else {
        // Expanding brings grey of fewer than 8 bits up to 8 and turns a tRNS colour into an alpha
        // channel. The opaque alpha added last goes only to pictures that have none by then, so
        // each pixel ends up with four bytes.
        png_set_expand(png);
        png_set_strip_16(png);
        png_set_gray_to_rgb(png);
        png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    }
    png_set_interlace_handling(png);
    // Has to follow all the transform settings: it fixes the row layout, which decode_png then
    // measures with png_get_rowbytes.
    png_read_update_info(png, info);
    return color_type == PNG_COLOR_TYPE_PALETTE;
}

static void take_palette(png_structp png, png_infop info, Picture *picture)
{
    png_colorp entries = nullptr;
    int count = 0;
    // A png_error here or in index_to_rgba jumps back to decode_png, which frees libpng's
    // structures and empties the picture.
    if (png_get_PLTE(png, info, &entries, &count) == 0) png_error(png, "an indexed PNG without a palette");
    if (count > 256) count = 256;
    picture->palette_size = count;
    for (int k = 0; k < count; k++) {
        picture->palette[k][0] = entries[k].red;
        picture->palette[k][1] = entries[k].green;
        picture->palette[k][2] = entries[k].blue;
        picture->palette[k][3] = 255;
    }
    png_bytep alpha = nullptr;
    int alpha_count = 0;
    png_color_16p unused;
    // tRNS may be shorter than the palette. With 3 alpha values and 16 colours, entries 3 to 15
    // keep the 255 set above.
    if (png_get_tRNS(png, info, &alpha, &alpha_count, &unused) && alpha)
        for (int k = 0; k < alpha_count && k < count; k++) picture->palette[k][3] = alpha[k];
}

// Needs the palette filled and rgba already sized to four bytes an index.
static void index_to_rgba(png_structp png, Picture *picture)
{
    size_t pixels = picture->indices.size();
    for (size_t i = 0; i < pixels; i++) {
        int k = picture->indices[i];
        // A file may hold indices that its palette lacks: with 16 entries, index 20 is refused
        // here, and is not shown as the zeroed entry 20 of the array.
        if (k >= picture->palette_size) png_error(png, "a pixel's colour index lies beyond the palette");
        memcpy(&picture->rgba[4 * i], picture->palette[k], 4);
    }
}

static uint32_t big_endian32(const uint8_t *b)
{
    // The casts come before the shifts because a uint8_t would be promoted to int, where a first
    // byte of 128 or more shifted by 24 does not fit.
    return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 |
           b[3];
}

bool png_header_size(const std::vector<uint8_t> &bytes, int *width, int *height)
{
    // Signature (8 bytes), then IHDR: length 13, type, width, height.
    if (bytes.size() < 24 || png_sig_cmp(bytes.data(), 0, 8) != 0 || big_endian32(&bytes[8]) != 13 ||
        memcmp(&bytes[12], "IHDR", 4) != 0)
        return false;
    uint32_t w = big_endian32(&bytes[16]), h = big_endian32(&bytes[20]);
    // PNG limits sizes to 31 bits, and larger values would not fit the int results. Zero sizes and
    // sizes above png_max_side do pass, so the caller has to judge them.
    if (w > 0x7fffffff || h > 0x7fffffff) return false;
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    return true;
}

std::string decode_png(const std::vector<uint8_t> &bytes, Picture *picture)
{
    *picture = Picture();
    if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0) return "not a PNG file";
    char message[200] = "";
    PngReader reader = {bytes.data(), bytes.size(), 0};
    std::vector<uint8_t> rows;
    std::vector<png_bytep> row_pointers;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, message, record_error, ignore_warning);
    if (!png) return "libpng could not start";
    png_infop info = png_create_info_struct(png);
    // One branch handles both a failed info allocation and every later libpng error. After the
    // former, message is still empty.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        *picture = Picture();
        return std::string("damaged PNG: ") + message;
    }
    // With these limits png_read_info itself fails on a larger picture, before the row memory is
    // allocated.
    png_set_user_limits(png, png_max_side, png_max_side);
    png_set_read_fn(png, &reader, read_bytes);
    png_read_info(png, info);
    picture->indexed = choose_transforms(png, info);
    picture->width = static_cast<int>(png_get_image_width(png, info));
    picture->height = static_cast<int>(png_get_image_height(png, info));
    size_t row_bytes = png_get_rowbytes(png, info);
    size_t expected = static_cast<size_t>(picture->width) * (picture->indexed ? 1 : 4);
    // The rest relies on this width: 4 bytes a pixel for rgba, 1 for indices. A mismatch would
    // make the pixel offsets wrong.
    if (row_bytes != expected) png_error(png, "unexpected row layout");
    rows.resize(row_bytes * picture->height);
    row_pointers.resize(picture->height);
    // The pointers are taken after rows has its final size, since a later resize could move the
    // memory.
    for (int y = 0; y < picture->height; y++) row_pointers[y] = rows.data() + row_bytes * y;
    png_read_image(png, row_pointers.data());
    // Reads on to the end of the file, so damage after the pixels is reported as well.
    png_read_end(png, nullptr);
    if (picture->indexed) {
        // The palette comes first because index_to_rgba looks up each index in it, and it is read
        // from info, which is destroyed below.
        take_palette(png, info, picture);
        picture->indices = std::move(rows);
        picture->rgba.resize(picture->indices.size() * 4);
        index_to_rgba(png, picture);
    } else {
        picture->rgba = std::move(rows);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return "";
}

// Writes the rows of `pixels` (bytes_per_pixel each) after the header chunks
// that `set_header` adds.
// The fast effort: zlib's fastest level on runs of bytes (Z_RLE) after the
// Up filter alone. A frame of the solid view is rows of flat colour that
// mostly repeat the row above, so Up leaves runs of zeros; trying every
// filter on every row and searching for matches far back, as the default
// does, costs several times as long for a file about two thirds the size.
constexpr int fast_level = 1;
constexpr int fast_filter = PNG_FILTER_UP;
constexpr int fast_strategy = Z_RLE;

static void set_effort(png_structp png, PngEffort effort)
{
    // png_small keeps libpng's default settings.
    if (effort != png_fast) return;
    png_set_compression_level(png, fast_level);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, fast_filter);
    png_set_compression_strategy(png, fast_strategy);
}

// The shared path of both encoders: set_header adds the chunks that differ, and header_data is
// whatever that callback casts it back to. On failure out is left empty, with no partial file in
// it.
static std::string encode(int width, int height, int bytes_per_pixel, const std::vector<uint8_t> &pixels,
                          void (*set_header)(png_structp, png_infop, const void *), const void *header_data,
                          PngEffort effort, std::vector<uint8_t> *out)
{
    out->clear();
    // The row pointers below are computed from width and height alone, so this check is what keeps
    // them inside pixels.
    if (width <= 0 || height <= 0 || pixels.size() != static_cast<size_t>(width) * height * bytes_per_pixel)
        return "picture size does not match its pixels";
    char message[200] = "";
    std::vector<png_bytep> row_pointers(height);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, message, record_error, ignore_warning);
    if (!png) return "libpng could not start";
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        out->clear();
        return std::string("PNG encoding failed: ") + message;
    }
    png_set_write_fn(png, out, append_bytes, flush_nothing);
    // Effort and header both have to be set before png_write_info, which starts writing to out.
    set_effort(png, effort);
    set_header(png, info, header_data);
    png_write_info(png, info);
    for (int y = 0; y < height; y++)
        row_pointers[y] = const_cast<png_bytep>(pixels.data()) + static_cast<size_t>(width) * bytes_per_pixel * y;
    // png_write_image takes pointers to non-const rows, hence the cast above. No transform is set,
    // and the caller's pixels are not changed.
    png_write_image(png, row_pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return "";
}

static void rgb_header(png_structp png, png_infop info, const void *size)
{
    // Points to the two ints, width then height, that encode_png_rgb passes as header_data.
    const int *wh = static_cast<const int *>(size);
    png_set_IHDR(png, info, wh[0], wh[1], 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
}

// The header data for indexed_header. The palette is borrowed from the caller and is read only
// while encode runs.
struct IndexedHeader {
    int width, height;
    const uint8_t (*palette)[4];
};

static void indexed_header(png_structp png, png_infop info, const void *data)
{
    const IndexedHeader *h = static_cast<const IndexedHeader *>(data);
    png_set_IHDR(png, info, h->width, h->height, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color colors[256];
    png_byte alpha[256];
    int alpha_count = 0;
    for (int k = 0; k < 256; k++) {
        colors[k] = {h->palette[k][0], h->palette[k][1], h->palette[k][2]};
        alpha[k] = h->palette[k][3];
        // Ends up one past the last entry that is not opaque, as tRNS may leave out the opaque
        // tail. If only index 0 is transparent, one alpha value is written; if entry 5 is the
        // last, six are.
        if (alpha[k] != 255) alpha_count = k + 1;
    }
    png_set_PLTE(png, info, colors, 256);
    // A fully opaque palette gets no tRNS chunk, and decode_png then gives each entry alpha 255.
    if (alpha_count > 0) png_set_tRNS(png, info, alpha, alpha_count, nullptr);
}

std::string encode_png_rgb(int width, int height, const std::vector<uint8_t> &rgb, std::vector<uint8_t> *png,
                           PngEffort effort)
{
    int size[2] = {width, height};
    return encode(width, height, 3, rgb, rgb_header, size, effort, png);
}

std::string encode_png_indexed(int width, int height, const std::vector<uint8_t> &indices,
                               const uint8_t palette[256][4], std::vector<uint8_t> *png)
{
    IndexedHeader header = {width, height, palette};
    // The header can live on the stack because encode has finished with it when it returns.
    // Indexed pictures are always written with png_small.
    return encode(width, height, 1, indices, indexed_header, &header, png_small, png);
}
