// The shared path of the data-file fuzz targets. An input becomes one data
// file in a private scratch folder whose other files are valid generated
// ones; the files are then loaded as start-up loads them, and when the
// loaders accept them both views are drawn and every editing tool runs at
// pointer positions derived from the input.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// The file that a target's input becomes.
enum FuzzedFile { fuzzed_hol, fuzzed_radials, fuzzed_postlists, fuzzed_palette };

// An input of the postlists target holds both list files: a 16-bit
// little-endian length k, then k bytes of STARTLST.DAT, then POSTLST.DAT.
// Shorter inputs give an empty STARTLST.DAT and POSTLST.DAT.
void split_postlists_input(const uint8_t *data, size_t size, std::string *startlst, std::string *postlst);

// Once per process: SDL on the dummy driver, the window at scale 1, the key
// table and the slots, then a fresh scratch folder (under $TMPDIR) as the
// working directory, filled from the data folder ($MIRVO_FUZZ_DATA when set,
// else the build's data folder). The folder is removed at exit. False, with
// the reason on standard error, when any step fails.
bool start_fuzz_target();

// Copies RADIALS.DAT, POSTLST.DAT, STARTLST.DAT, palette.dat and INPUT.HOL
// from `dir` into the working directory.
bool copy_valid_data(const std::string &dir);

// Writes the input as its file, loads all files through the readers that do
// not end the program, and edits what they accepted. Returns false when a
// reader refused the files (the program would end with that fault), true
// when drawing and editing ran. Aborts when the fill counts of the volume
// no longer match its cells afterwards.
bool run_fuzzed_input(FuzzedFile which, const uint8_t *data, size_t size);

// The fault of the last refused input, "" after an accepted one.
extern std::string last_fault;

// Frees the table blocks that the readers allocated here and clears the
// pointers to them.
void release_fuzzed_tables();
