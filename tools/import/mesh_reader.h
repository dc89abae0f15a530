// The mesh reader's child process. Assimp parses files that anybody may
// have made, and a hostile one can make it recurse without end, spin, or
// take all the memory it can find; so the parse runs in a child forked for
// it, under the limits of MeshReaderLimits, and whatever happens to the
// child, the caller gets one line saying so. The child hands its soup back
// in a memory file that the parent maps and copies out.
#pragma once
#include <functional>
#include <string>

#include "tools/import/mesh_load.h"

// Runs parse(soup) in a child process under `limits` and brings back its
// soup, or its error. Empty on success; otherwise the parse's own error, or
// a line naming `path` and what ended the child: a crash, an abort, the
// memory limit or the time limit.
std::string run_mesh_reader(const std::string &path, const MeshReaderLimits &limits,
                            const std::function<std::string(MeshSoup *)> &parse, MeshSoup *soup);
