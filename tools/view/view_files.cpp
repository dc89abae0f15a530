#include "tools/view/view_files.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "data/constants.h"
#include "data/tables.h"
#include "frame/files.h"
#include "tools/common/out_file.h"
#include "tools/common/tool_args.h"
#include "tools/formats/colors.h"
#include "tools/formats/layer_map.h"
#include "tools/view/view_draw.h"

static bool all_digits(const std::string &s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string parse_view_source(const std::string &path, ViewSource *source)
{
    std::string full = absolute_path(path);
    size_t slash = full.find_last_of('/');
    std::string name = full.substr(slash + 1);
    *source = ViewSource{slash == 0 ? "/" : full.substr(0, slash), name, "", 0, ""};
    if (extension_of(name) != "hol") return path + ": not a HOL file (the name should end in .hol)";
    std::string base = name.substr(0, name.size() - 4);
    source->suffix = name.substr(name.size() - 4);
    for (const char *pattern : {"-%04d", "-####"}) {
        size_t n = strlen(pattern);
        if (base.size() > n && base.compare(base.size() - n, n, pattern) == 0) {
            source->stem = base.substr(0, base.size() - n);
            return "";
        }
    }
    if (base.size() > 5 && base[base.size() - 5] == '-' && all_digits(base.substr(base.size() - 4))) {
        source->stem = base.substr(0, base.size() - 5);
        source->first = std::stoi(base.substr(base.size() - 4));
    }
    return "";
}

std::string frame_path(const ViewSource &source, int index)
{
    if (source.stem.empty()) return source.folder + "/" + source.name;
    char number[16];
    snprintf(number, sizeof number, "-%04d", source.first + index);
    return source.folder + "/" + source.stem + number + source.suffix;
}

int frame_of_name(const ViewSource &source, const std::string &name)
{
    if (source.stem.empty()) return name == source.name ? 0 : -1;
    size_t n = source.stem.size();
    if (name.size() != n + 9 || name.compare(0, n, source.stem) != 0 || name[n] != '-' ||
        name.compare(n + 5, 4, source.suffix) != 0)
        return -1;
    std::string digits = name.substr(n + 1, 4);
    if (!all_digits(digits)) return -1;
    int index = std::stoi(digits) - source.first;
    return index >= 0 ? index : -1;
}

std::string read_hol_file(const std::string &path, std::vector<uint8_t> *bytes)
{
    std::string error = read_whole_file(path, bytes, volume_size);
    if (error.empty() && bytes->size() != volume_size)
        error = path + ": " + std::to_string(bytes->size()) + " bytes, a HOL file has " + std::to_string(volume_size);
    return error;
}

int watch_folder(const std::string &folder, std::string *error)
{
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch >= 0 &&
        inotify_add_watch(watch, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM) >= 0)
        return watch;
    *error = "cannot watch " + folder + ": " + strerror(errno);
    if (watch >= 0) close(watch);
    return -1;
}

static void note(std::vector<std::string> *names, const std::string &name)
{
    if (std::find(names->begin(), names->end(), name) == names->end()) names->push_back(name);
}

void changed_names(int watch, std::vector<std::string> *written, std::vector<std::string> *gone)
{
    written->clear();
    gone->clear();
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        ssize_t got = read(watch, buffer, sizeof buffer);
        if (got <= 0) return;
        for (char *at = buffer; at < buffer + got;) {
            auto *event = reinterpret_cast<inotify_event *>(at);
            at += sizeof(inotify_event) + event->len;
            if (event->len == 0) continue;
            std::string name = event->name;
            if (event->mask & (IN_DELETE | IN_MOVED_FROM)) {
                note(gone, name);
                written->erase(std::remove(written->begin(), written->end(), name), written->end());
            } else {
                note(written, name);
                gone->erase(std::remove(gone->begin(), gone->end(), name), gone->end());
            }
        }
    }
}

std::string load_view_data(const std::string &data_dir)
{
    static const char *const names[] = {radials_file_name, palette_file_name};
    std::string error = enter_data_dir(data_dir);
    if (error.empty()) error = missing_data_file(data_dir, names, 2);
    if (!error.empty()) return error;
    make_slots_free();
    load_radials();
    error = read_palette_file(palette_file_name);
    if (!error.empty()) return error;
    map_top_view();
    prepare_view_geometry();
    return "";
}
