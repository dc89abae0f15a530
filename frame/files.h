// Numbered file slots over the standard buffered streams. 16 slots; both slot
// lists are worked at their back, so the most recently freed number is the
// next one handed out (the first file of a run gets slot 15).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <list>
#include <string>

extern FILE *slot_streams[16];
extern std::list<int> free_slots;
extern std::list<int> busy_slots;

void make_slots_free();  // appends 0..15 to free_slots; start-up only

// Ends the process with status 2, writing nothing, when no slot is free.
int take_slot();
// Openers return 0 on success, otherwise the errno value of the failure, or
// not_regular_file; a failed open gives its slot back. Reading never blocks
// on a pipe or device: only a regular file opens for reading.
constexpr int not_regular_file = -1;
int open_slot_read(const char *path, int *slot);
int open_slot_write(const char *path, int *slot);
int close_slot(int slot);  // always 0; close errors are not seen
// Flushes the slot's data to disk and closes it; 0 only when every step
// worked, otherwise the errno value of the first failed step.
int close_slot_synced(int slot);
int64_t slot_size(int slot);
int slot_read(int slot, void *destination, int length, int *count);
int slot_write(int slot, const void *source, int length, int *count);
// Writes all `length` bytes; 0, or the errno value when fewer went out.
int slot_write_all(int slot, const void *source, size_t length);
// 0 when the last read ended at the end of the file, the errno value of a
// read error otherwise.
int slot_read_error(int slot);

// Replacing a file so that it is never seen half written. The new content
// goes into a temporary file of a fresh name beside the file it replaces,
// created exclusively and never through a link, and is renamed over it only
// when complete; the folder is synced after the rename. A link at `path` is
// kept and the file it leads to is replaced. An existing file keeps its mode
// and, where the process may set it, its group; a new one gets 0666 & ~umask.
// When the folder takes no new file but the file itself is a writable regular
// file, it is written in place (`temporary` is then empty). Statuses are 0 or
// an errno value.
//
//   std::string temporary, target;
//   int slot, status = open_replacement(path, &slot, &temporary, &target);
//   if (status == 0) {
//       status = slot_write_all(slot, bytes, length);  // any number of writes
//       status = close_replacement(slot, status, temporary);
//   }
//   if (status == 0) status = install_replacement(temporary, target);
//
// A group that must change all or nothing: open, write and close every file
// first, then install them all only when every one worked, else discard
// every temporary file.
int open_replacement(const char *path, int *slot, std::string *temporary, std::string *target);
// Closes the slot through close_slot_synced; when `written` (the writes'
// status) or the close is not 0, removes the temporary file. Returns the
// first of the two that is not 0.
int close_replacement(int slot, int written, const std::string &temporary);
// Renames the temporary file over the target and syncs the target's folder;
// on a failed rename the temporary file is removed. Nothing to do when the
// file was written in place.
int install_replacement(const std::string &temporary, const std::string &target);
void discard_replacement(const std::string &temporary);  // removes it; "" is none
// The whole sequence for one file of `length` bytes; on failure the old file
// is left as it was (except when it had to be written in place).
int replace_file(const char *path, const void *bytes, size_t length);

int open_or_die(const char *path);  // "Couldn't open %s", status 1
// "Couldn't create %s", status 1. The editor saves through save_volume, which
// never ends the program; only the tests of the slots call this.
int create_or_die(const char *path);
