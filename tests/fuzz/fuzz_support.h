// The shared paths of the fuzz targets of the editor's data.
//
// A loader target's input becomes one data file beside valid generated ones;
// the files are loaded as start-up loads them and, when the loaders accept
// them, both views are drawn once. The editing target's input is a script of
// editor frames (pointer, buttons, key) played on the demo data loaded once;
// afterwards every view that the frames left must be what a full redraw
// paints, and every fill count must match its post.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

// The file that a loader target's input becomes.
enum FuzzedFile { fuzzed_hol, fuzzed_radials, fuzzed_postlists, fuzzed_palette };

// An input of the postlists target holds both list files: a 16-bit
// little-endian length k, then k bytes of STARTLST.DAT, then POSTLST.DAT.
// Shorter inputs give an empty STARTLST.DAT and POSTLST.DAT.
void split_postlists_input(const uint8_t *data, size_t size, std::string *startlst, std::string *postlst);

// Once per process: SDL on the dummy driver, the window at scale 1, the key
// table and the slots, then a fresh scratch folder (under $TMPDIR) filled from
// the data folder ($MIRVO_FUZZ_DATA when set, else the build's data folder)
// and the demo data loaded from it. Each input is run inside that folder and
// the working directory is given back afterwards, so that the fuzzer's own
// relative paths keep working. The folder is removed at exit. False, with the
// reason on standard error, when any step fails.
bool start_fuzz_target();

// Copies RADIALS.DAT, POSTLST.DAT, STARTLST.DAT, palette.dat and INPUT.HOL
// from `dir` into the working directory.
bool copy_valid_data(const std::string &dir);

// Writes the input as its file, loads the files in start-up's order through
// the readers that do not end the program (the fuzzed one, and any other that
// is not held as read from the valid files already), and draws both views
// once. Returns false when a reader refused the files (the program would end
// with that fault). Without start_fuzz_target it works in the working
// directory.
bool run_fuzzed_input(FuzzedFile which, const uint8_t *data, size_t size);

// The entry points of a target that fuzzes one data file of the kind
// `which` through run_fuzzed_input.
#define MIRVO_DATA_FILE_FUZZ_TARGET(which)                                  \
    extern "C" int LLVMFuzzerInitialize(int *, char ***)                    \
    {                                                                       \
        if (!start_fuzz_target()) exit(1);                                  \
        return 0;                                                           \
    }                                                                       \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) \
    {                                                                       \
        run_fuzzed_input(which, data, size);                                \
        return 0;                                                           \
    }

// Loads the valid data files (the geometry, the palette and the demo volume)
// unless they are held already, for targets that work on the demo data
// without drawing; false when a reader refused them.
bool load_valid_data();

// An editing script: steps of 4 bytes, an action (its value mod 10) and three
// arguments. The actions: choose a colour; click the top view (paint or
// pick) and click the side view, each one stroke; set the layer range; turn;
// the line tool; the disc tool; one frame of the editor loop (pointer,
// buttons, maybe a key, never S or Escape); undo; redo. Range, turn, undo and
// redo only mark the views stale, as a batch of keys does; the line, the disc
// and the frame redraw, so a script runs only the first few of them.
constexpr size_t edit_script_step_bytes = 4;
constexpr size_t edit_script_steps = 16;
constexpr int edit_script_redraws = 1;
// Loads the valid data files of the working directory unless they are held
// already (start_fuzz_target has them for the fuzzer), then plays the script
// from the editor's start state and a last frame with nothing held. Aborts,
// with the fault on standard error, when a view differs from its full redraw
// (the side view is left out once it was painted in, which redraws only the
// slices near the pointer) or a fill count from its post.
void run_edit_script(const uint8_t *data, size_t size);

// The fault of the last refused input, "" after an accepted one.
extern std::string last_fault;

// Frees the table blocks that the readers allocated here and clears the
// pointers to them.
void release_fuzzed_tables();
