// Models into the volume: .vox scenes (vox_scene.cpp) and meshes
// (mesh_import.cpp), both placed by model_fit and coloured by
// model_color_index (colors.h). mirvo-convert parses the options, calls one
// of the two, prints import_summary and ends with finish_import.
#pragma once
#include <string>

#include "tools/formats/vox.h"
#include "tools/import/model_fit.h"

struct ModelOptions {
    FitOptions fit;
    bool exact = false;         // --exact: colours must be in the palette
    bool majority = false;      // --coverage majority: empty counts as a choice
    bool any_coverage = false;  // --coverage any: any voxel fills its cell (.vox; meshes do so
                                // unless majority); neither: the solid rule
    int shell = -1;             // --shell N: meshes, cells within N of the surface; -1 solid
    int model = -1;             // --model K: .vox model K alone; -1 the scene
    int frame = 0;              // --frame K: frame K of an animation
};

// Meshes go to the mesh importer by extension: anything that is not a
// volume or palette kind of mirvo-convert.
bool is_mesh_path(const std::string &path);

// Reads the mesh file at `path` (through Assimp) and fills `cells` (all 0 on
// entry, index p * 64 + l) and `counts`. Empty on success, otherwise the
// reason, naming the file.
std::string mesh_to_cells(const std::string &path, const ModelOptions &options, ImportCells *cells,
                          ImportCounts *counts);

// The .vox file's scene as MagicaVoxel shows it at frame options.frame
// (hidden nodes and the nodes of hidden layers left out), or model
// options.model alone in its own axes, into `cells` and `counts` (as
// mesh_to_cells). A file without scene nodes is its model 0, or with several
// models an animation whose frame K is model K. `name` heads messages.
std::string vox_to_cells(VoxFile file, const ModelOptions &options, const std::string &name, ImportCells *cells,
                         ImportCounts *counts);
// The file's models, nodes and frames, one line each, for --list.
std::string vox_listing(const VoxFile &file);
