// The volume: 1024 posts of 64 one-byte cells (palette indices, 0 empty),
// post p layer l at p * 64 + l, and the per-post fill counts kept exact by
// every write. HOL files are the volume's plain 65,536-byte image.
#pragma once
#include <cstddef>
#include <cstdint>

#include "data/constants.h"

constexpr int half_volume = volume_size / 2;  // HOL files are read and written in two halves

extern uint8_t volume[volume_size];
extern uint8_t post_fill[post_count];     // non-empty cells of each post, 0..64
extern uint64_t post_layers[post_count];  // bit l set where the post's cell at layer l is not 0

inline uint8_t cell(int post, int layer) { return volume[post * layer_count + layer]; }

// Every write to the volume or the fill counts bumps volume_mark and the
// written post's mark, so that a cache of what the volume shows can tell
// which posts changed, and keeps post_layers exact. Code that writes volume
// or post_fill bytes directly calls mark_post_written or mark_volume_written
// afterwards, which take post_layers from the cells again.
extern uint32_t volume_mark;
extern uint32_t post_marks[post_count];
// The post whose mark was bumped last, -1 when that was mark_volume_written:
// when volume_mark has moved on by one since, only that post was written.
extern int last_written_post;
void mark_post_written(int post);
void mark_volume_written();
// Every cell and fill count 0, as at start.
void clear_volume();
// The journal: every write that changes a cell notes, the first time that
// cell changes after the journal was last cleared, its index and the value
// it had, as (index << 8) | value. It never holds more than one entry a
// cell, so it needs no room beyond one entry per cell and writes allocate
// nothing. The editor's history turns it into undo steps.
extern uint32_t journal[volume_size];
extern int journal_length;
void clear_journal();

void set_cell(int post, int layer, uint8_t color);
// Writes the cells of a list of records, each naming a cell index in its top
// 16 bits and the value to write in bits shift..shift + 7, keeping post_fill
// exact; the journal does not note these writes.
void put_cells(const uint32_t *records, size_t count, int shift);
// Writes color into layers lo..hi of the post (none when lo > hi).
void fill_post_range(int post, uint32_t lo, uint32_t hi, uint8_t color);

// A missing file, or one that is no regular file, gives an empty volume; a
// short one leaves the rest 0. A file that exists but cannot be opened or
// read ends the program with "Couldn't read PATH", status 1.
// The journal is cleared.
void load_volume(const char *path);
// Replaces `path` whole (open_replacement: a link's target, the old mode kept,
// in place when the folder takes no new file), then paints the save bar. On
// failure the old file stays, the editor goes on, standard error says
// "Couldn't create PATH: reason" or "Couldn't write PATH: reason" on a line
// and rows 0..7 are repainted in the strip colour. True when it was saved.
bool save_volume(const char *path);
