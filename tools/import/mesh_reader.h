// The mesh reader's child process. Assimp parses files that anybody may
// have made, and a hostile one can make it recurse without end, spin, or
// take all the memory it can find; so the parse runs in a child forked for
// it, under the limits of MeshReaderLimits, and whatever happens to the
// child, the caller gets one line saying so. The child hands its soup back
// in a memory file: the triangles where the parse wrote them
// (mesh_reader_room), which the parent maps and uses as they lie.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tools/import/mesh_load.h"

// Runs parse(soup) in a child process under `limits` and brings back its
// soup, or its error. Empty on success; otherwise the parse's own error, or
// a line naming `path` and what ended the child: a crash, an abort, the
// memory limit or the time limit. `meanwhile`, when given, runs in this
// process once the child has started, before its answer is awaited: work
// that does not need the soup overlaps the parse.
std::string run_mesh_reader(const std::string &path, const MeshReaderLimits &limits,
                            const std::function<std::string(MeshSoup *)> &parse, MeshSoup *soup,
                            const std::function<void()> &meanwhile = {});

// Waits for the last reader that answered to end (run_mesh_reader returns
// once the answer is taken, while the child may still be giving back its
// memory); its peak memory then counts among this process's children.
void reap_mesh_reader();

// `bytes` of zeroed memory for a soup's room: in the mesh reader's child
// (once), a region of its answer, so that the triangles are written once and
// never copied; elsewhere this process's own memory. Null when there is none.
std::shared_ptr<uint8_t> mesh_reader_room(size_t bytes);
// True in the mesh reader's child, whose memory all goes when it ends.
bool in_mesh_reader_child();
// Whether `bytes` more would take this process's resident memory past the
// highest it has been (true when that cannot be known).
bool memory_would_pass_peak(size_t bytes);
