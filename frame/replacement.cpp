// Replacing a whole file through a slot: a fresh temporary file beside it,
// renamed over it once complete.
#include "frame/replacement.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>

#include "frame/slots.h"

// Where a write through `path` would land: the end of its chain of links
// (relative links count from the link's own folder). 0 or ELOOP.
static int follow_links(const char *path, std::string *target)
{
    std::string at = path;
    for (int hops = 0; hops < 40; hops++) {
        char link[PATH_MAX];
        ssize_t n = readlink(at.c_str(), link, sizeof link);
        if (n < 0 || n == static_cast<ssize_t>(sizeof link)) {
            *target = at;
            return 0;
        }
        std::string to(link, static_cast<size_t>(n));
        size_t slash = at.rfind('/');
        if (to[0] != '/' && slash != std::string::npos) to = at.substr(0, slash + 1) + to;
        at = to;
    }
    return ELOOP;
}

static std::string folder_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Six characters no other save is likely to pick; a clash only costs a retry.
static std::string fresh_suffix()
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    uint8_t random[6];
    if (file_calls.getrandom(random, sizeof random, GRND_NONBLOCK) !=
        static_cast<ssize_t>(sizeof random)) {
        static unsigned counter;
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        uint64_t mix = (static_cast<uint64_t>(now.tv_nsec) << 20) ^
                       static_cast<uint64_t>(getpid()) ^ (static_cast<uint64_t>(++counter) << 40);
        for (uint8_t &r : random) {
            r = static_cast<uint8_t>(mix);
            mix = mix * 6364136223846793005u + 1442695040888963407u;
        }
    }
    std::string suffix;
    for (uint8_t r : random) suffix += letters[r % (sizeof letters - 1)];
    return suffix;
}

// The file itself opened for writing, a regular file emptied; -1 with errno.
static int open_in_place(const std::string &target)
{
    int fd = open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat status;
    if (fstat(fd, &status) != 0 || (S_ISREG(status.st_mode) && ftruncate(fd, 0) != 0)) {
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// A new file of a fresh name beside the target, or -1 with errno.
static int create_temporary(const std::string &target, const struct stat *old,
                            std::string *temporary)
{
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; attempt++) {
        *temporary = target + ".tmp-" + fresh_suffix();
        fd = open(temporary->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  old ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        temporary->clear();
        return -1;
    }
    if (old) {
        // The group first: changing it may clear set-id bits that the mode restores.
        if (fchown(fd, static_cast<uid_t>(-1), old->st_gid) != 0) {
            // not a group this process may give; the file keeps the process's
        }
        file_calls.fchmod(fd, old->st_mode & 07777);
    }
    return fd;
}

int open_replacement(const char *path, int *slot, std::string *temporary, std::string *target)
{
    temporary->clear();
    int error = follow_links(path, target);
    if (error) return error;
    struct stat old;
    bool found = stat(target->c_str(), &old) == 0;
    bool regular = found && S_ISREG(old.st_mode);

    *slot = take_slot();
    int fd;
    if (found && !regular && !S_ISDIR(old.st_mode)) {
        // A device or a pipe cannot be replaced by renaming without being lost.
        fd = open_in_place(*target);
    } else {
        fd = create_temporary(*target, regular ? &old : nullptr, temporary);
        if (fd < 0 && regular && (errno == EACCES || errno == EPERM)) {
            error = errno;  // the folder's refusal says more than the file's
            fd = open_in_place(*target);
            if (fd < 0) errno = error;
        }
    }
    FILE *stream = fd < 0 ? nullptr : fdopen(fd, "wb");
    if (!stream) {
        error = errno ? errno : EIO;
        if (fd >= 0) close(fd);
        discard_replacement(*temporary);
        temporary->clear();
        give_back_slot(*slot);
        return error;
    }
    slot_streams[*slot] = stream;
    return 0;
}

int install_replacement(const std::string &temporary, const std::string &target)
{
    if (temporary.empty()) return 0;
    if (file_calls.rename(temporary.c_str(), target.c_str()) != 0) {
        int error = errno;
        unlink(temporary.c_str());
        return error;
    }
    int folder = open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return errno;
    // Some file systems cannot sync a folder (EINVAL); there the rename is all.
    int error = file_calls.fsync(folder) != 0 && errno != EINVAL ? errno : 0;
    close(folder);
    return error;
}

void discard_replacement(const std::string &temporary)
{
    if (!temporary.empty()) unlink(temporary.c_str());
}

int close_replacement(int slot, int written, const std::string &temporary)
{
    int synced = close_slot_synced(slot);
    int error = written ? written : synced;
    if (error) discard_replacement(temporary);
    return error;
}

int replace_file(const char *path, const void *bytes, size_t length)
{
    std::string temporary, target;
    int slot;
    int error = open_replacement(path, &slot, &temporary, &target);
    if (error) return error;
    error = close_replacement(slot, slot_write_all(slot, bytes, length), temporary);
    return error ? error : install_replacement(temporary, target);
}
