// The files that the live view shows: one HOL file, or a sequence
// NAME-0000.hol, NAME-0001.hol, ... (the first file, or the pattern
// NAME-%04d.hol or NAME-####.hol), followed through inotify on the folder:
// a save renames a new file over the old one, so the folder is watched, not
// the file.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct ViewSource {
    std::string folder;  // absolute
    std::string name;    // one file: its name in the folder
    std::string stem;    // a sequence: NAME (frames NAME-DDDD.hol); empty for one file
    int first = 0;       // a sequence: the number of its first frame
    std::string suffix;  // a sequence: the frames' extension as given (".hol", ".HOL")
};

// Takes a file name or a pattern apart; empty on success, otherwise why not.
std::string parse_view_source(const std::string &path, ViewSource *source);
// The path of frame `index` (counted from source.first), or of the one file.
std::string frame_path(const ViewSource &source, int index);
// Which frame (counted from source.first) a name in the folder is, -1 none;
// for one file 0 when it is the file's name.
int frame_of_name(const ViewSource &source, const std::string &name);

// Reads a whole HOL file (a regular file of exactly 65,536 bytes); empty on
// success, otherwise the reason, naming the file.
std::string read_hol_file(const std::string &path, std::vector<uint8_t> *bytes);

// A non-blocking inotify watch on the folder for files written and closed,
// moved in, and removed or moved away; -1 and the reason in *error.
int watch_folder(const std::string &folder, std::string *error);
// The names that events named since the last call, in order, each once;
// `gone` gets those removed or moved away (and not written again after).
void changed_names(int watch, std::vector<std::string> *written, std::vector<std::string> *gone);

// Moves into `data_dir` and loads what the view draws from: RADIALS.DAT and
// palette.dat, the top view's map and the view's geometry. Empty, or why not.
std::string load_view_data(const std::string &data_dir);
