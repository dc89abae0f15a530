// Meshes through Assimp: not built in yet.
#include "tools/render/model_import.h"

std::string mesh_to_cells(const std::string &path, const ModelOptions &, ImportCells *, ImportCounts *)
{
    return path + ": meshes cannot be read yet (only .hol, .vox and .png volumes)";
}
