// The volume and the HOL files.
#include "data/volume.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <string>

#include "frame/ending.h"
#include "frame/slots.h"

uint8_t volume[volume_size];
uint8_t post_fill[post_count];
uint64_t post_layers[post_count];
uint32_t volume_mark;
uint32_t post_marks[post_count];
int last_written_post = -1;
uint32_t journal[volume_size];
int journal_length;
static uint64_t journaled[post_count];  // bit l of post p: the cell has its entry in the journal

// Bit i set where bytes[i] differs from `value`, for the 64 bytes from
// `bytes` on, eight at a time.
static uint64_t bytes_other_than(const uint8_t *bytes, uint8_t value)
{
    uint64_t spread = 0x0101010101010101ull * value, bits = 0;
    for (int w = 0; w < 8; w++) {
        uint64_t v;
        memcpy(&v, bytes + 8 * w, sizeof v);
        v ^= spread;
        // 0x80 in every byte that is not 0, gathered into 8 bits.
        uint64_t high =
            (((v & 0x7f7f7f7f7f7f7f7full) + 0x7f7f7f7f7f7f7f7full) | v) & 0x8080808080808080ull;
        bits |= ((high >> 7) * 0x0102040810204080ull >> 56) << (8 * w);
    }
    return bits;
}

static uint64_t layers_of(int post) { return bytes_other_than(&volume[post * layer_count], 0); }

static void bump_marks(int post)
{
    post_marks[post]++;
    volume_mark++;
    last_written_post = post;
}

void mark_post_written(int post)
{
    post &= post_count - 1;
    post_layers[post] = layers_of(post);
    bump_marks(post);
}

void mark_volume_written()
{
    for (int p = 0; p < post_count; p++) {
        post_layers[p] = layers_of(p);
        post_marks[p]++;
    }
    volume_mark++;
    last_written_post = -1;
}

void clear_volume()
{
    memset(volume, 0, sizeof volume);
    memset(post_fill, 0, sizeof post_fill);
    clear_journal();
    mark_volume_written();
}

// Notes the cell's value before its first change since the journal was cleared.
static inline void note_change(int index, uint8_t before)
{
    uint64_t bit = 1ull << (index % layer_count);
    if (journaled[index / layer_count] & bit) return;
    journaled[index / layer_count] |= bit;
    journal[journal_length++] = static_cast<uint32_t>(index) << 8 | before;
}

static void write_cell(int post, int layer, uint8_t color)
{
    int index = post * layer_count + layer;
    uint8_t &c = volume[index];
    if (c == color) return;
    note_change(index, c);
    if (color == 0) post_fill[post]--;
    else if (c == 0) post_fill[post]++;
    c = color;
}

// The cell's bit in post_layers after a write of one cell of the post.
static void take_layer(int post, int layer)
{
    if (static_cast<unsigned>(layer) >= static_cast<unsigned>(layer_count)) {
        mark_volume_written();  // a cell past the post's 64
        return;
    }
    uint64_t bit = 1ull << layer;
    post_layers[post] = cell(post, layer) != 0 ? post_layers[post] | bit : post_layers[post] & ~bit;
    bump_marks(post);
}

void put_cells(const uint32_t *records, size_t count, int shift)
{
    for (size_t k = 0; k < count; k++) {
        uint32_t index = records[k] >> 16;
        uint8_t color = static_cast<uint8_t>(records[k] >> shift), &c = volume[index];
        int post = static_cast<int>(index / layer_count);
        post_fill[post] = static_cast<uint8_t>(post_fill[post] + (color != 0) - (c != 0));
        c = color;
        take_layer(post, static_cast<int>(index % layer_count));
    }
}

void clear_journal()
{
    for (int k = 0; k < journal_length; k++) journaled[(journal[k] >> 8) / layer_count] = 0;
    journal_length = 0;
}

void set_cell(int post, int layer, uint8_t color)
{
    write_cell(post, layer, color);
    take_layer(post, layer);
}

void fill_post_range(int post, uint32_t lo, uint32_t hi, uint8_t color)
{
    if (hi >= static_cast<uint32_t>(layer_count)) {
        for (uint32_t layer = lo; layer <= hi; layer++)
            write_cell(post, static_cast<int>(layer), color);
        mark_volume_written();  // the range ran on into the posts after this one
        return;
    }
    // The range lies inside the post: the cells it empties or fills are
    // counted from post_layers, the journal notes the cells that change for
    // the first time, and the range is written at once.
    if (lo <= hi) {
        int first = post * layer_count;
        uint64_t range = (~0ull >> (63 - hi)) & (~0ull << lo);
        if (uint64_t unnoted = range & ~journaled[post])
            for (uint64_t news = unnoted & bytes_other_than(&volume[first], color); news != 0;
                 news &= news - 1) {
                int l = std::countr_zero(news);
                note_change(first + l, volume[first + l]);
            }
        int filled = std::popcount(post_layers[post] & range);
        int now = color != 0 ? static_cast<int>(hi - lo + 1) : 0;
        post_fill[post] = static_cast<uint8_t>(post_fill[post] - filled + now);
        post_layers[post] = color != 0 ? post_layers[post] | range : post_layers[post] & ~range;
        memset(&volume[first + lo], color, hi - lo + 1);
    }
    bump_marks(post);
}

static void count_post_fill()
{
    for (int p = 0; p < post_count; p++) {
        int filled = 0;
        for (int l = 0; l < layer_count; l++) filled += cell(p, l) != 0;
        post_fill[p] = static_cast<uint8_t>(filled);
    }
    mark_volume_written();
}

void load_volume(const char *path)
{
    clear_volume();
    int slot, count;
    int status = open_slot_read(path, &slot);
    // No file, or a folder, pipe or device by that name: an empty volume.
    if (status == ENOENT || status == not_regular_file) return;
    if (status != 0) exit_with_message("Couldn't read %s", path);
    slot_read(slot, volume, half_volume, &count);
    slot_read(slot, volume + half_volume, half_volume, &count);
    int error = slot_read_error(slot);
    close_slot(slot);
    if (error) exit_with_message("Couldn't read %s", path);
    count_post_fill();
}
