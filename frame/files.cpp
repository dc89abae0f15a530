// Numbered file slots over the standard buffered streams.
#include "frame/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "frame/startup.h"

FILE *slot_streams[16];
std::list<int> free_slots;
std::list<int> busy_slots;

void make_slots_free()
{
    // Slots are taken from the back, so 15 goes out first.
    for (int n = 0; n < 16; n++) free_slots.push_back(n);
}

int take_slot()
{
    if (free_slots.empty()) exit(2);
    int n = free_slots.back();
    free_slots.pop_back();
    busy_slots.push_back(n);
    return n;
}

static void give_back_slot(int slot)
{
    // Give a slot back only once: a second call would list it as free twice, and two files could
    // share it.
    busy_slots.remove(slot);
    free_slots.push_back(slot);
}

// A folder opens as a stream on this platform but holds no bytes to read:
// it counts as a file that cannot be opened.
static bool is_folder(FILE *stream)
{
    struct stat status;
    return fstat(fileno(stream), &status) == 0 && S_ISDIR(status.st_mode);
}

static int open_slot(const char *path, const char *mode, int *slot)
{
    *slot = take_slot();
    // Taking the slot first means that running out ends the program before "wb" can empty an
    // existing file.
    FILE *stream = fopen(path, mode);
    if (stream && is_folder(stream)) {
        fclose(stream);
        stream = nullptr;
    }
    slot_streams[*slot] = stream;
    if (stream) return 0;
    // *slot keeps its number after a failure, but that slot is free again and must not be used.
    give_back_slot(*slot);
    return 1;
}

int open_slot_read(const char *path, int *slot) { return open_slot(path, "rb", slot); }

int open_slot_write(const char *path, int *slot) { return open_slot(path, "wb", slot); }

int close_slot(int slot)
{
    fclose(slot_streams[slot]);
    slot_streams[slot] = nullptr;
    give_back_slot(slot);
    return 0;
}

int close_slot_synced(int slot)
{
    FILE *stream = slot_streams[slot];
    // The order matters: fflush hands the buffer to the system before fsync forces it to disk, and
    // ferror catches a write that failed earlier.
    int status = fflush(stream) != 0 || ferror(stream) || fsync(fileno(stream)) != 0;
    // The stream is closed even after an error, and |= keeps that error.
    status |= fclose(stream) != 0;
    slot_streams[slot] = nullptr;
    give_back_slot(slot);
    return status;
}

int slot_size(int slot)
{
    FILE *stream = slot_streams[slot];
    long position = ftell(stream);
    fseek(stream, 0, SEEK_END);
    long length = ftell(stream);
    // Going back to the saved position lets reading continue where it was.
    fseek(stream, position, SEEK_SET);
    return static_cast<int>(length);
}

int slot_read(int slot, void *destination, int length, int *count)
{
    *count = static_cast<int>(fread(destination, 1, length, slot_streams[slot]));
    // The status is 0 even at end of file or on an error; only *count below length shows a short
    // read.
    return 0;
}

int slot_write(int slot, const void *source, int length, int *count)
{
    *count = static_cast<int>(fwrite(source, 1, length, slot_streams[slot]));
    // A full *count may still be sitting in the buffer; close_slot_synced reports whether it
    // reached the disk.
    return 0;
}

int open_or_die(const char *path)
{
    int slot;
    if (open_slot_read(path, &slot) != 0) exit_with_message("Couldn't open %s", path);
    return slot;
}

int create_or_die(const char *path)
{
    int slot;
    if (open_slot_write(path, &slot) != 0) exit_with_message("Couldn't create %s", path);
    return slot;
}
