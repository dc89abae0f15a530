// Numbered file slots over the standard buffered streams.
#include "frame/slots.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "frame/ending.h"

static size_t c_fwrite(const void *data, size_t size, size_t count, FILE *stream)
{
    return fwrite(data, size, count, stream);
}

FileCalls file_calls = {c_fwrite, fsync, fchmod, rename, getrandom};

FILE *slot_streams[16];
std::list<int> free_slots;
std::list<int> busy_slots;

void make_slots_free()
{
    for (int n = 0; n < 16; n++) free_slots.push_back(n);
}

// The number moves from free_slots to busy_slots before anything is opened, so a caller whose open
// fails must return it through give_back_slot.
int take_slot()
{
    if (free_slots.empty()) exit(2);
    int n = free_slots.back();
    free_slots.pop_back();
    busy_slots.push_back(n);
    return n;
}

void give_back_slot(int slot)
{
    busy_slots.remove(slot);
    free_slots.push_back(slot);
}

// Common end of both openers. It stores the stream or, for a null one, returns the slot. The
// status comes from errno, so nothing may disturb errno between the failed open and this call; an
// errno of 0 becomes EIO so that a failure is never reported as 0.
static int hand_stream(FILE *stream, int slot)
{
    slot_streams[slot] = stream;
    if (stream) return 0;
    int error = errno ? errno : EIO;
    give_back_slot(slot);
    return error;
}

// Opened without blocking, so that a pipe or a device can be refused before
// anything waits on it; a folder, which also opens, holds no bytes to read.
int open_regular_file(const char *path, int *fd)
{
    *fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (*fd < 0) return errno;
    struct stat status;
    // The check is made on the open descriptor, not the path, so the file examined is the one that
    // will be read.
    int error = fstat(*fd, &status) != 0 ? errno : S_ISREG(status.st_mode) ? 0 : not_regular_file;
    if (error) {
        close(*fd);
        *fd = -1;
        return error;
    }
    // Non-blocking mode was needed only for the open; the other status flags are read back and
    // kept.
    fcntl(*fd, F_SETFL, fcntl(*fd, F_GETFL) & ~O_NONBLOCK);
    return 0;
}

int open_slot_read(const char *path, int *slot)
{
    *slot = take_slot();
    int fd;
    int error = open_regular_file(path, &fd);
    // This refusal has no errno value, so it bypasses hand_stream, which would report errno or EIO
    // instead.
    if (error == not_regular_file) {
        give_back_slot(*slot);
        return not_regular_file;
    }
    if (error) return hand_stream(nullptr, *slot);
    FILE *stream = fdopen(fd, "rb");
    // A failed fdopen leaves the descriptor with the caller; on success the stream owns it and
    // fclose closes it.
    if (!stream) close(fd);
    return hand_stream(stream, *slot);
}

int open_slot_write(const char *path, int *slot)
{
    *slot = take_slot();
    errno = 0;
    return hand_stream(fopen(path, "wb"), *slot);
}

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
    int error = 0;
    // fsync sees only what the kernel holds, so the stream's buffer has to be flushed first.
    // ferror also catches a write that failed earlier.
    if (fflush(stream) != 0 || ferror(stream)) error = errno ? errno : EIO;
    // A device or a pipe cannot be synced (EINVAL): its bytes went out.
    if (!error && file_calls.fsync(fileno(stream)) != 0 && errno != EINVAL) error = errno;
    // Closing happens even after an error, so the stream is released, but the first error is the
    // one kept.
    if (fclose(stream) != 0 && !error) error = errno ? errno : EIO;
    slot_streams[slot] = nullptr;
    give_back_slot(slot);
    return error;
}

// Measures by seeking to the end, then restores the position so that reading or writing can go on
// where it was.
int64_t slot_size(int slot)
{
    FILE *stream = slot_streams[slot];
    off_t position = ftello(stream);
    fseeko(stream, 0, SEEK_END);
    off_t length = ftello(stream);
    fseeko(stream, position, SEEK_SET);
    return length;
}

// The status says nothing about failure: a short count is the only sign, and slot_read_error tells
// a read error from the end of the file.
int slot_read(int slot, void *destination, int length, int *count)
{
    *count = static_cast<int>(fread(destination, 1, length, slot_streams[slot]));
    return 0;
}

int slot_write(int slot, const void *source, int length, int *count)
{
    *count = static_cast<int>(fwrite(source, 1, length, slot_streams[slot]));
    return 0;
}

int slot_write_all(int slot, const void *source, size_t length)
{
    errno = 0;
    if (file_calls.fwrite(source, 1, length, slot_streams[slot]) == length) return 0;
    return errno ? errno : EIO;
}

// Call it straight after the short read, before another call can change errno.
int slot_read_error(int slot)
{
    FILE *stream = slot_streams[slot];
    return ferror(stream) ? (errno ? errno : EIO) : 0;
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
