#include "tools/render/out_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

static std::string failure(const std::string &path, const char *what)
{
    return path + ": " + what + " (" + strerror(errno) + ")";
}

std::string read_whole_file(const std::string &path, std::vector<uint8_t> *bytes, size_t limit)
{
    bytes->clear();
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return failure(path, "cannot be opened");
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) {
        if (bytes->size() + n > limit) {
            fclose(f);
            bytes->clear();
            return path + ": larger than " + std::to_string(limit) + " bytes";
        }
        bytes->insert(bytes->end(), buffer, buffer + n);
    }
    bool failed = ferror(f);
    fclose(f);
    if (failed) return failure(path, "cannot be read");
    return "";
}

static bool write_all(int fd, const uint8_t *data, size_t size)
{
    while (size > 0) {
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
    std::string name = path + ".tmp-XXXXXX";
    std::vector<char> pattern(name.begin(), name.end());
    pattern.push_back('\0');
    int fd = mkstemp(pattern.data());
    if (fd < 0) return failure(path, "cannot be created");
    *temporary = pattern.data();
    bool written = write_all(fd, bytes.data(), bytes.size()) && fsync(fd) == 0;
    int saved = errno;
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
