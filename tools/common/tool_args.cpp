#include "tools/common/tool_args.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame/startup.h"
#include "tools/common/out_file.h"

void tool_fail(const std::string &why)
{
    fprintf(stderr, "%s: %s\n", message_tool_name, why.c_str());
    exit(1);
}

void tool_fail_usage(const std::string &why)
{
    fprintf(stderr, "%s: %s\nTry '%s --help'.\n", message_tool_name, why.c_str(), message_tool_name);
    exit(2);
}

bool parse_long(const char *text, long *value)
{
    if (!text || !*text) return false;
    char *end;
    errno = 0;
    *value = strtol(text, &end, 10);
    return *end == '\0' && errno == 0;
}

bool parse_double(const char *text, double *value)
{
    if (!text || !*text) return false;
    char *end;
    errno = 0;
    *value = strtod(text, &end);
    return *end == '\0' && errno == 0 && std::isfinite(*value);
}

std::string absolute_path(const std::string &path)
{
    if (path.empty() || path[0] == '/') return path;
    char here[4096];
    if (!getcwd(here, sizeof here)) return path;
    return std::string(here) + "/" + path;
}

std::string extension_of(const std::string &path)
{
    size_t slash = path.find_last_of('/'), dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot + 1);
    for (char &c : ext) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return ext;
}

std::string numbered_name(const std::string &path, int number, int digits)
{
    char suffix[32];
    snprintf(suffix, sizeof suffix, "-%0*d.png", digits, number);
    std::string stem = path;
    if (extension_of(path) == "png") stem = path.substr(0, path.size() - 4);
    return stem + suffix;
}

std::string sequence_frame_name(const std::string &path, int frame)
{
    char suffix[32];
    snprintf(suffix, sizeof suffix, "-%04d.hol", frame);
    std::string stem = path;
    if (extension_of(path) == "hol") stem = path.substr(0, path.size() - 4);
    return stem + suffix;
}

std::string sequence_first_file(const std::string &path)
{
    const std::string pattern = "-####.hol";
    if (path.size() <= pattern.size() || path.compare(path.size() - pattern.size(), pattern.size(), pattern) != 0)
        return path;
    return sequence_frame_name(path.substr(0, path.size() - pattern.size()) + ".hol", 0);
}

std::string enter_data_dir(const std::string &dir)
{
    if (chdir(dir.c_str()) != 0) return dir + ": cannot enter the data folder (" + strerror(errno) + ")";
    return "";
}

std::string missing_data_file(const std::string &dir, const char *const *names, int count)
{
    for (int i = 0; i < count; i++) {
        if (access(names[i], R_OK) != 0) return dir + ": no readable " + names[i] + " in the data folder";
        std::string error = input_error(names[i]);
        if (!error.empty()) return dir + "/" + error;
    }
    return "";
}

std::string hol_error(const std::string &path)
{
    int fd;
    std::string error = open_input(path, &fd);
    if (!error.empty()) return error;
    struct stat status;
    off_t length = fstat(fd, &status) == 0 ? status.st_size : -1;
    close(fd);
    if (length != 65536) return path + ": " + std::to_string(length) + " bytes, a HOL file has 65536";
    return "";
}
