// Replacing a whole file through a file slot, so that it is never seen half
// written.
#pragma once
#include <cstddef>
#include <string>

// Replacing a file so that it is never seen half written. The new content
// goes into a temporary file of a fresh name beside the file it replaces,
// created exclusively and never through a link, and is renamed over it only
// when complete; the folder is synced after the rename. A link at `path` is
// kept and the file it leads to is replaced. An existing file keeps its mode
// and, where the process may set it, its group; a new one gets 0666 & ~umask.
// When the folder takes no new file but the file itself is a writable regular
// file, it is written in place (`temporary` is then empty). Statuses are 0 or
// an errno value.
//
//   std::string temporary, target;
//   int slot, status = open_replacement(path, &slot, &temporary, &target);
//   if (status == 0) {
//       status = slot_write_all(slot, bytes, length);  // any number of writes
//       status = close_replacement(slot, status, temporary);
//   }
//   if (status == 0) status = install_replacement(temporary, target);
//
// A group that must change all or nothing: open, write and close every file
// first, then install them all only when every one worked, else discard
// every temporary file.
int open_replacement(const char *path, int *slot, std::string *temporary, std::string *target);
// Closes the slot through close_slot_synced; when `written` (the writes'
// status) or the close is not 0, removes the temporary file. Returns the
// first of the two that is not 0.
int close_replacement(int slot, int written, const std::string &temporary);
// Renames the temporary file over the target and syncs the target's folder;
// on a failed rename the temporary file is removed. Nothing to do when the
// file was written in place.
int install_replacement(const std::string &temporary, const std::string &target);
void discard_replacement(const std::string &temporary);  // removes it; "" is none
// The whole sequence for one file of `length` bytes; on failure the old file
// is left as it was (except when it had to be written in place).
int replace_file(const char *path, const void *bytes, size_t length);
