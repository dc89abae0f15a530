// Loading the geometry tables and the palette. Before the editor starts, the
// tables are checked for everything that would make drawing or editing read
// or write outside them; a file that fails ends the program with its fault.
#include "data/tables.h"

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "frame/ending.h"
#include "frame/framebuffer.h"
#include "frame/slots.h"

int16_t radials[top_view_size * top_view_size];
uint16_t screen_starts[1025];
uint16_t *postscreens;
int16_t *postlists;
size_t postlists_count;
int16_t startlist[slice_count];
uint32_t geometry_mark;

void mark_geometry_loaded() { geometry_mark++; }

static constexpr int radials_bytes = sizeof radials;              // 51,200
static constexpr int screen_starts_bytes = sizeof screen_starts;  // 2,050

// The files are little-endian; swap in place on a big-endian machine.
static void from_little_endian(void *data, size_t elements)
{
    if constexpr (std::endian::native == std::endian::big) {
        uint8_t *bytes = static_cast<uint8_t *>(data);
        for (size_t i = 0; i < elements; i++) std::swap(bytes[2 * i], bytes[2 * i + 1]);
    } else {
        (void)data;
        (void)elements;
    }
}

static std::string describe(const char *format, ...) __attribute__((format(printf, 1, 2)));
static std::string describe(const char *format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

static void end_if_faulty(const std::string &fault)
{
    if (!fault.empty()) exit_with_message("%s", fault.c_str());
}

std::string radials_fault(const int16_t *radials_table, const uint16_t *starts,
                          const uint16_t *screens, size_t postscreens_in_file)
{
    size_t n = starts[1024];
    if (n < 1024)
        return describe("RADIALS.DAT: screen_starts[1024] is %zu, fewer than 1024 lists need", n);
    if (postscreens_in_file < n)
        return describe("RADIALS.DAT: the file ends inside postscreens (%zu of %zu entries)",
                        postscreens_in_file, n);
    size_t position = 0;
    for (int sp = 0; sp < 1024; sp++) {
        if (starts[sp] != position)
            return describe("RADIALS.DAT: screen_starts[%d] is %u, but list %d begins at entry %zu",
                            sp, starts[sp], sp, position);
        while (position < n && screens[position] != 0) position++;
        if (position == n)
            return describe(
                "RADIALS.DAT: the list of screen-post %d runs past the end of postscreens", sp);
        position++;
    }
    if (position != n)
        return describe("RADIALS.DAT: screen_starts[1024] is %zu, but the lists end at entry %zu",
                        n, position);
    for (int i = 0; i < top_view_size * top_view_size; i++)
        if (radials_table[i] < -1 || radials_table[i] > 1023)
            return describe("RADIALS.DAT: the entry of top-view pixel (%d, %d) is %d, not -1..1023",
                            i / top_view_size, i % top_view_size, radials_table[i]);
    return "";
}

std::string postlists_fault(const int16_t *lists, size_t count, const int16_t *starts)
{
    if (count == 0) return "POSTLST.DAT: the file holds no list";
    if (count > postlst_max_bytes / 2)
        return describe(
            "POSTLST.DAT: the file holds %zu entries, more than any list table needs (%d)", count,
            postlst_max_bytes / 2);
    for (int s = 0; s < slice_count; s++) {
        if (starts[s] < 0 || static_cast<size_t>(starts[s]) >= count)
            return describe(
                "STARTLST.DAT: slice %d begins at entry %d, outside the %zu entries of "
                "POSTLST.DAT",
                s, starts[s], count);
        size_t position = starts[s];
        size_t end = std::min(count, position + slice_list_max + 1);
        while (position < end && lists[position] != -1) position++;
        if (position == count)
            return describe(
                "POSTLST.DAT: the list of slice %d has no -1 before the end of the file", s);
        if (position == end)
            return describe("POSTLST.DAT: the list of slice %d is longer than %d entries", s,
                            slice_list_max);
    }
    return "";
}

std::string read_postlists()
{
    int slot = open_or_die(postlists_file_name);
    int64_t length = slot_size(slot);
    if (length > postlst_max_bytes) {
        close_slot(slot);
        return describe(
            "POSTLST.DAT: the file is %lld bytes long, more than any list table needs "
            "(%d bytes)",
            static_cast<long long>(length), postlst_max_bytes);
    }
    size_t bytes = length > 0 ? static_cast<size_t>(length) : 0;
    postlists = static_cast<int16_t *>(malloc(bytes ? bytes : 1));
    if (!postlists) exit_with_message("Malloc failure on postlists");
    memset(postlists, 0, bytes);  // what a failed read leaves is no list
    int count;
    slot_read(slot, postlists, static_cast<int>(bytes), &count);
    close_slot(slot);
    postlists_count = bytes / 2;
    from_little_endian(postlists, postlists_count);

    slot = open_or_die(startlist_file_name);
    slot_read(slot, startlist, sizeof startlist, &count);
    close_slot(slot);
    from_little_endian(startlist, slice_count);
    mark_geometry_loaded();
    return postlists_fault(postlists, postlists_count, startlist);
}

void load_postlists() { end_if_faulty(read_postlists()); }

void load_palette()
{
    int slot = open_or_die(palette_file_name);
    uint8_t bytes[palette_file_bytes] = {};  // entries a short file does not reach are black
    int count;
    slot_read(slot, bytes, sizeof bytes, &count);
    close_slot(slot);
    for (int i = 0; i < palette_file_bytes; i++) set_palette_byte(i, bytes[i]);
}

std::string read_radials()
{
    int slot = open_or_die(radials_file_name);
    int count;
    slot_read(slot, radials, radials_bytes, &count);
    slot_read(slot, screen_starts, screen_starts_bytes, &count);
    from_little_endian(radials, top_view_size * top_view_size);
    from_little_endian(screen_starts, 1025);
    size_t n = screen_starts[1024];
    postscreens = static_cast<uint16_t *>(malloc(n > 0 ? 2 * n : 1));
    if (!postscreens) exit_with_message("Can't malloc postscreens");
    int read = 0;
    slot_read(slot, postscreens, static_cast<int>(2 * n), &read);
    close_slot(slot);
    from_little_endian(postscreens, n);
    mark_geometry_loaded();
    return radials_fault(radials, screen_starts, postscreens, static_cast<size_t>(read) / 2);
}

void load_radials() { end_if_faulty(read_radials()); }
