// Numbered file slots over the standard buffered streams. 16 slots; both slot
// lists are worked at their back, so the most recently freed number is the
// next one handed out (the first file of a run gets slot 15).
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <list>

// The calls of the slots and of the replacement whose failure leaves a
// write half done, and the random draw of temporary names, in one table, so
// that a test can make one of them fail or draw a name it knows; every entry
// starts as the C library's own function.
struct FileCalls {
    size_t (*fwrite)(const void *data, size_t size, size_t count, FILE *stream);
    int (*fsync)(int fd);
    int (*fchmod)(int fd, mode_t mode);
    int (*rename)(const char *from, const char *to);
    ssize_t (*getrandom)(void *buffer, size_t length, unsigned flags);
};
extern FileCalls file_calls;

extern FILE *slot_streams[16];
extern std::list<int> free_slots;
extern std::list<int> busy_slots;

// Appends 0..15 to free_slots. Start-up calls it once; a tool that runs the
// loaders more than once in a process calls it again after giving every slot
// back, so the lists hold each number once.
void make_slots_free();

// Ends the process with status 2, writing nothing, when no slot is free.
int take_slot();
void give_back_slot(int slot);  // a slot taken whose open failed
// Openers return 0 on success, otherwise the errno value of the failure, or
// not_regular_file; a failed open gives its slot back. Reading never blocks
// on a pipe or device: only a regular file opens for reading.
constexpr int not_regular_file = -1;
int open_slot_read(const char *path, int *slot);
// Opens `path` for reading without waiting on a pipe or a device: 0 and in
// `fd` a close-on-exec, blocking descriptor of a regular file; otherwise the
// errno value of the failure or not_regular_file, and nothing stays open.
int open_regular_file(const char *path, int *fd);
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

int open_or_die(const char *path);  // "Couldn't open %s", status 1
// "Couldn't create %s", status 1. The editor saves through save_volume, which
// never ends the program; only the tests of the slots call this.
int create_or_die(const char *path);
