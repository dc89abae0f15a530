// Numbered file slots over the standard buffered streams. 16 slots; both slot
// lists are worked at their back, so the most recently freed number is the
// next one handed out (the first file of a run gets slot 15).
#pragma once
#include <cstdio>
#include <list>

extern FILE *slot_streams[16];
extern std::list<int> free_slots;
extern std::list<int> busy_slots;

void make_slots_free();  // appends 0..15 to free_slots; start-up only

// Ends the process with status 2, writing nothing, when no slot is free.
int take_slot();
// Openers return 0 on success; a failed open gives its slot back.
int open_slot_read(const char *path, int *slot);
int open_slot_write(const char *path, int *slot);
int close_slot(int slot);  // always 0; close errors are not seen
// Flushes the slot's data to disk and closes it; 0 only when every step worked.
int close_slot_synced(int slot);
int slot_size(int slot);
int slot_read(int slot, void *destination, int length, int *count);
int slot_write(int slot, const void *source, int length, int *count);

int open_or_die(const char *path);    // "Couldn't open %s", status 1
// "Couldn't create %s", status 1. The editor saves through save_volume, which
// never ends the program; only the tests of the slots call this.
int create_or_die(const char *path);
