// The volume and the HOL files.
#include "data/volume.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "frame/files.h"
#include "frame/framebuffer.h"

uint8_t volume[volume_size];
uint8_t post_fill[post_count];

static constexpr int half_volume = volume_size / 2;  // files move in two halves
static constexpr uint8_t save_bar_color = 0;
static constexpr uint8_t top_strip_color = 32;

static void write_cell(int post, int layer, uint8_t color)
{
    uint8_t &c = volume[post * layer_count + layer];
    if (c != 0 && color == 0) post_fill[post]--;
    else if (c == 0 && color != 0) post_fill[post]++;
    c = color;
}

void set_cell(int post, int layer, uint8_t color) { write_cell(post, layer, color); }

void fill_post_range(int post, uint32_t lo, uint32_t hi, uint8_t color)
{
    for (uint32_t layer = lo; layer <= hi; layer++) write_cell(post, layer, color);
}

static void count_post_fill()
{
    for (int p = 0; p < post_count; p++) {
        int filled = 0;
        for (int l = 0; l < layer_count; l++) filled += cell(p, l) != 0;
        post_fill[p] = static_cast<uint8_t>(filled);
    }
}

void load_volume(const char *path)
{
    memset(volume, 0, sizeof volume);
    memset(post_fill, 0, sizeof post_fill);
    int slot, count;
    if (open_slot_read(path, &slot) != 0) return;
    slot_read(slot, volume, half_volume, &count);
    slot_read(slot, volume + half_volume, half_volume, &count);
    close_slot(slot);
    count_post_fill();
}

// Writes both halves and flushes them to disk; false on any failed step.
static bool write_volume_file(int slot)
{
    int first = 0, second = 0;
    slot_write(slot, volume, half_volume, &first);
    slot_write(slot, volume + half_volume, half_volume, &second);
    bool closed = close_slot_synced(slot) == 0;
    return first == half_volume && second == half_volume && closed;
}

static void report_failed_save(const char *what, const char *path)
{
    fprintf(stderr, "Couldn't %s %s\n", what, path);
    fflush(stderr);
    // A save bar left by an earlier save must not vouch for this one.
    fill_rect(0, 0, 320, 8, top_strip_color);
}

bool save_volume(const char *path)
{
    std::string temporary = std::string(path) + ".tmp";
    int slot;
    if (open_slot_write(temporary.c_str(), &slot) != 0) {
        report_failed_save("create", path);
        return false;
    }
    if (!write_volume_file(slot) || rename(temporary.c_str(), path) != 0) {
        remove(temporary.c_str());
        report_failed_save("write", path);
        return false;
    }
    fill_rect(0, 0, 320, 8, save_bar_color);
    return true;
}
