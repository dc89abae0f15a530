// failing_write: a preload library for the end-to-end fault tests. It makes
// the creation of a named file, or the writes to it, fail the way a read-only
// folder or a full disk does, while everything else goes through untouched.
//
//   LD_PRELOAD=libfailing_write.so
//   MIRVO_FAIL_FILE=NAME     the files whose name (the last path component)
//                            begins with NAME: OUTPUT.HOL stands for
//                            OUTPUT.HOL and any OUTPUT.HOL.tmp beside it
//   MIRVO_FAIL_SWITCH=PATH   a control file, read on every call
//
// While PATH does not exist nothing fails. While it exists, its first word
// says what fails and its second the errno:
//   create EROFS   fopen of NAME for writing fails (EROFS, EACCES, ...)
//   write ENOSPC   fwrite writes half of what it is asked and fails; write,
//                  fsync and fclose on NAME's stream fail too
// so a test can make a fault appear and go away while the program runs.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

enum fault_kind { no_fault, create_fault, write_fault };

struct fault {
    fault_kind kind;
    int error;
};

struct named_error {
    const char *name;
    int value;
};

const named_error known_errors[] = {
    {"EROFS", EROFS}, {"EACCES", EACCES}, {"EPERM", EPERM}, {"ENOSPC", ENOSPC},
    {"EDQUOT", EDQUOT}, {"EIO", EIO}, {"EFBIG", EFBIG},
};

constexpr int tracked_max = 16;
FILE *tracked_streams[tracked_max];  // open streams of the named file

template <typename Function> Function next_function(const char *name)
{
    Function f = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
    if (!f) {
        fputs("failing_write: a function of the C library is missing\n", stderr);
        abort();
    }
    return f;
}

// The fault in force now, read from the control file without stdio, so that
// the shim never calls itself.
fault current_fault()
{
    const char *path = getenv("MIRVO_FAIL_SWITCH");
    if (!path) return {no_fault, 0};
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {no_fault, 0};
    char text[64] = {};
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return {no_fault, 0};
    char kind[16] = {}, error[16] = {};
    if (sscanf(text, "%15s %15s", kind, error) != 2) return {no_fault, 0};
    fault f = {no_fault, EIO};
    if (strcmp(kind, "create") == 0) f.kind = create_fault;
    if (strcmp(kind, "write") == 0) f.kind = write_fault;
    for (const named_error &e : known_errors)
        if (strcmp(error, e.name) == 0) f.error = e.value;
    return f;
}

bool names_the_file(const char *path)
{
    const char *name = getenv("MIRVO_FAIL_FILE");
    if (!name || !path) return false;
    const char *slash = strrchr(path, '/');
    return strncmp(slash ? slash + 1 : path, name, strlen(name)) == 0;
}

bool opens_for_writing(const char *mode) { return mode && strpbrk(mode, "wa+"); }

int tracked_index(FILE *stream)
{
    for (int i = 0; i < tracked_max; i++)
        if (stream && tracked_streams[i] == stream) return i;
    return -1;
}

bool tracked_fd(int fd)
{
    for (FILE *stream : tracked_streams)
        if (stream && fileno(stream) == fd) return true;
    return false;
}

void track(FILE *stream)
{
    for (FILE *&slot : tracked_streams)
        if (!slot) {
            slot = stream;
            return;
        }
}

using fopen_function = FILE *(*)(const char *, const char *);

FILE *open_stream(fopen_function real_open, const char *path, const char *mode)
{
    if (names_the_file(path) && opens_for_writing(mode)) {
        fault f = current_fault();
        if (f.kind == create_fault) {
            errno = f.error;
            return nullptr;
        }
        FILE *stream = real_open(path, mode);
        if (stream) track(stream);
        return stream;
    }
    return real_open(path, mode);
}

}  // namespace

extern "C" {

FILE *fopen(const char *path, const char *mode)
{
    static fopen_function real = next_function<fopen_function>("fopen");
    return open_stream(real, path, mode);
}

FILE *fopen64(const char *path, const char *mode)
{
    static fopen_function real = next_function<fopen_function>("fopen64");
    return open_stream(real, path, mode);
}

size_t fwrite(const void *data, size_t size, size_t count, FILE *stream)
{
    using function = size_t (*)(const void *, size_t, size_t, FILE *);
    static function real = next_function<function>("fwrite");
    if (tracked_index(stream) < 0) return real(data, size, count, stream);
    fault f = current_fault();
    if (f.kind != write_fault) return real(data, size, count, stream);
    // A disk that fills up takes part of the data first.
    size_t written = real(data, size, count / 2, stream);
    errno = f.error;
    return written;
}

ssize_t write(int fd, const void *data, size_t length)
{
    using function = ssize_t (*)(int, const void *, size_t);
    static function real = next_function<function>("write");
    if (tracked_fd(fd)) {
        fault f = current_fault();
        if (f.kind == write_fault) {
            errno = f.error;
            return -1;
        }
    }
    return real(fd, data, length);
}

int fsync(int fd)
{
    using function = int (*)(int);
    static function real = next_function<function>("fsync");
    if (tracked_fd(fd)) {
        fault f = current_fault();
        if (f.kind == write_fault) {
            errno = f.error;
            return -1;
        }
    }
    return real(fd);
}

int fclose(FILE *stream)
{
    using function = int (*)(FILE *);
    static function real = next_function<function>("fclose");
    int i = tracked_index(stream);
    if (i < 0) return real(stream);
    tracked_streams[i] = nullptr;
    fault f = current_fault();
    int status = real(stream);
    if (f.kind != write_fault) return status;
    errno = f.error;
    return EOF;
}

}  // extern "C"
