// Whole files in and out for the tools. An output appears complete or not at
// all: it is written to a temporary file beside it and renamed over the name.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Opens an input for reading. Only a regular file is taken: it is opened
// without blocking, so that a FIFO or a device is refused rather than waited
// on. Empty on success (the caller closes *fd), otherwise the reason, naming
// the file.
std::string open_input(const std::string &path, int *fd);
// The same, closing the file again: whether a later open will find it.
std::string input_error(const std::string &path);
// Reads the whole file through open_input, never more than `limit` + 1 bytes:
// a longer file is "too long". Empty on success, otherwise the reason.
std::string read_whole_file(const std::string &path, std::vector<uint8_t> *bytes,
                            size_t limit = 64u << 20);

// The temporary files of a group of outputs, renamed together by
// commit_outputs; discard_outputs removes them. A failed write removes its own
// temporary file.
std::string write_temporary(const std::string &path, const std::vector<uint8_t> &bytes,
                            std::string *temporary);
std::string commit_outputs(const std::vector<std::string> &temporaries,
                           const std::vector<std::string> &paths);
void discard_outputs(const std::vector<std::string> &temporaries);

// One output: write_temporary then commit_outputs.
std::string write_whole_file(const std::string &path, const std::vector<uint8_t> &bytes);
