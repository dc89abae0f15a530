/*
 * Reads whole files up to a limit and replaces output files so that a reader sees either the old
 * or the new content. Output goes through write_temporary and then commit_outputs; a caller with
 * several files makes all the temporaries before it commits. An empty string means success.
 */
#include "tools/render/out_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

static std::string failure(const std::string &path, const char *what)
{
    return path + ": " + what + " (" + strerror(errno) + ")";
}

// O_NONBLOCK keeps the open from hanging on a FIFO without a writer, which the regular-file test
// then refuses. On success the caller must close the descriptor; on failure it is -1.
std::string open_input(const std::string &path, int *fd)
{
    *fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (*fd < 0) return failure(path, "cannot be opened");
    struct stat status;
    std::string error;
    if (fstat(*fd, &status) != 0) error = failure(path, "cannot be opened");
    else if (!S_ISREG(status.st_mode)) error = path + ": not a regular file";
    if (!error.empty()) {
        close(*fd);
        *fd = -1;
    }
    return error;
}

std::string input_error(const std::string &path)
{
    int fd;
    std::string error = open_input(path, &fd);
    if (error.empty()) close(fd);
    return error;
}

std::string read_whole_file(const std::string &path, std::vector<uint8_t> *bytes, size_t limit)
{
    bytes->clear();
    int fd;
    std::string error = open_input(path, &fd);
    if (!error.empty()) return error;
    uint8_t buffer[65536];
    for (;;) {
        // Asks for up to one byte past the limit to tell a full file from one too long: with a
        // limit of 4096, 4096 bytes pass and the 4097th is the fault.
        size_t room = limit + 1 - bytes->size();
        ssize_t n = read(fd, buffer, room < sizeof buffer ? room : sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = failure(path, "cannot be read");
            break;
        }
        if (n == 0) break;
        bytes->insert(bytes->end(), buffer, buffer + n);
        if (bytes->size() > limit) {
            error = path + ": too long (more than " + std::to_string(limit) + " bytes)";
            break;
        }
    }
    close(fd);
    if (!error.empty()) bytes->clear();
    return error;
}

static bool write_all(int fd, const uint8_t *data, size_t size)
{
    while (size > 0) {
        // write may take only part of the data, so the loop goes on from where it stopped.
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::string write_temporary(const std::string &path, const std::vector<uint8_t> &bytes,
                            std::string *temporary)
{
    // The temporary lies in the target's folder because rename cannot cross file systems.
    std::string name = path + ".tmp-XXXXXX";
    std::vector<char> pattern(name.begin(), name.end());
    pattern.push_back('\0');
    int fd = mkstemp(pattern.data());
    if (fd < 0) return failure(path, "cannot be created");
    *temporary = pattern.data();
    // fsync puts the data on disk before the rename can give it the final name.
    bool written = write_all(fd, bytes.data(), bytes.size()) && fsync(fd) == 0;
    // Saved because close and unlink may change errno before failure reads it.
    int saved = errno;
    // close stands first so that it runs even when writing failed.
    written = close(fd) == 0 && written;
    if (!written) {
        unlink(temporary->c_str());
        temporary->clear();
        errno = saved;
        return failure(path, "cannot be written");
    }
    // mkstemp makes the file private; outputs get the usual permissions.
    mode_t mask = umask(0);
    umask(mask);
    // With a mask of 022 this gives 0644.
    chmod(pattern.data(), 0666 & ~mask);
    return "";
}

void discard_outputs(const std::vector<std::string> &temporaries)
{
    for (const std::string &t : temporaries)
        if (!t.empty()) unlink(t.c_str());
}

std::string commit_outputs(const std::vector<std::string> &temporaries,
                           const std::vector<std::string> &paths)
{
    for (size_t i = 0; i < temporaries.size(); i++)
        if (rename(temporaries[i].c_str(), paths[i].c_str()) != 0) {
            std::string error = failure(paths[i], "cannot be renamed into place");
            // The temporaries from i on are removed; paths before i already have their new content
            // and keep it.
            discard_outputs(std::vector<std::string>(temporaries.begin() + static_cast<long>(i),
                                                     temporaries.end()));
            return error;
        }
    return "";
}

std::string write_whole_file(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::string temporary;
    std::string error = write_temporary(path, bytes, &temporary);
    if (!error.empty()) return error;
    return commit_outputs({temporary}, {path});
}
