// mirvo-mesh-bench: a mesh of a million triangles (a closed torus with vertex
// colours, written as binary PLY) converted into the volume, against the
// time Assimp alone takes to read the same file, both on one core in the
// same run. Conversion and read alternate, round after round, so a noisy
// machine slows both alike; the table gives each one's median and their
// ratio. Before measuring, the conversion is checked to do the work: every
// triangle read, and the filled cells those whose post has a pixel centre
// inside the torus at that layer.
//
// Options: --rounds=N (default 7), --quick (a torus of 20,000 triangles and
// two rounds: a smoke run, not a measurement). Reads RADIALS.DAT and
// palette.dat from MIRVO_DATA_DIR (the build's data folder unless the
// environment names another one).
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <sched.h>
#include <unistd.h>
#include <assimp/Importer.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "data/tables.h"
#include "data/volume.h"
#include "frame/files.h"
#include "tools/formats/colors.h"
#include "tools/formats/layer_map.h"
#include "tools/import/model_fit.h"
#include "tools/import/model_import.h"

namespace {

// The torus: major radius 1, minor radius 0.4, about the y axis (up).
constexpr double major_r = 1.0, minor_r = 0.4;

void append(std::vector<char> *out, const void *data, size_t size)
{
    const char *bytes = static_cast<const char *>(data);
    out->insert(out->end(), bytes, bytes + size);
}

// A torus of around x tube segments: 2 * around * x triangles.
std::vector<char> torus_ply(int around, int tube)
{
    int vertices = around * tube, faces = 2 * around * tube;
    std::string header = "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(vertices) +
                         "\nproperty float x\nproperty float y\nproperty float z\n"
                         "property uchar red\nproperty uchar green\nproperty uchar blue\n"
                         "element face " +
                         std::to_string(faces) + "\nproperty list uchar int vertex_indices\nend_header\n";
    std::vector<char> out(header.begin(), header.end());
    for (int i = 0; i < around; i++)
        for (int j = 0; j < tube; j++) {
            double a = 2 * M_PI * i / around, b = 2 * M_PI * j / tube;
            float p[3] = {static_cast<float>((major_r + minor_r * std::cos(b)) * std::cos(a)),
                          static_cast<float>(minor_r * std::sin(b)),
                          static_cast<float>((major_r + minor_r * std::cos(b)) * std::sin(a))};
            uint8_t rgb[3] = {static_cast<uint8_t>(255 * i / around), static_cast<uint8_t>(255 * j / tube), 128};
            append(&out, p, sizeof p);
            append(&out, rgb, 3);
        }
    for (int i = 0; i < around; i++)
        for (int j = 0; j < tube; j++) {
            int32_t a = i * tube + j, b = ((i + 1) % around) * tube + j;
            int32_t c = ((i + 1) % around) * tube + (j + 1) % tube, d = i * tube + (j + 1) % tube;
            const int32_t triangles[2][3] = {{a, b, c}, {a, c, d}};
            for (const auto &t : triangles) {
                uint8_t three = 3;
                append(&out, &three, 1);
                append(&out, t, sizeof t);
            }
        }
    return out;
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

[[noreturn]] void fail(const std::string &why)
{
    fprintf(stderr, "mirvo-mesh-bench: %s\n", why.c_str());
    exit(1);
}

// The cells that a torus fitted by `place` should fill: those whose post has
// a pixel centre inside it at the layer's middle.
long expected_cells(const Placement &place)
{
    long cells = 0;
    for (int p = 0; p < post_count; p++)
        for (int l = 0; l < layer_count; l++) {
            bool any = false;
            for_post_pixels(p, [&](int x, int v) {
                const double display[3] = {x + 0.5, v + 0.5, l + 0.5};
                double m[3];
                apply_affine(place.to_model, display, m);
                double ring = std::hypot(m[0], m[2]) - major_r;
                any = any || ring * ring + m[1] * m[1] < minor_r * minor_r;
            });
            cells += any;
        }
    return cells;
}

}  // namespace

int main(int argc, char **argv)
{
    int rounds = 7, around = 1000, tube = 500;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--quick") == 0) rounds = 2, around = 200, tube = 50;
        else if (strncmp(argv[i], "--rounds=", 9) == 0) rounds = std::max(1, atoi(argv[i] + 9));
        else fail(std::string("unknown option ") + argv[i] + " (--rounds=N, --quick)");
    }
    // One core: the conversion and Assimp's read both run on this one.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(std::max(0, sched_getcpu()), &one);
    sched_setaffinity(0, sizeof one, &one);

    const char *dir = getenv("MIRVO_DATA_DIR");
    if (!dir || !*dir) dir = MIRVO_DATA_DIR;
    if (chdir(dir) != 0) fail(std::string("no data folder ") + dir);
    make_slots_free();
    load_radials();
    std::string error = read_palette_file(palette_file_name);
    if (!error.empty()) fail(error);
    map_top_view();

    char name[] = "/tmp/mirvo-mesh-bench-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) fail("cannot create a temporary file");
    std::vector<char> ply = torus_ply(around, tube);
    bool written = write(fd, ply.data(), ply.size()) == static_cast<ssize_t>(ply.size());
    close(fd);
    std::string path = std::string(name) + ".ply";
    if (!written || rename(name, path.c_str()) != 0) fail("cannot write " + path);
    long triangles = 2L * around * tube;
    printf("mesh: a torus of %ld triangles, binary PLY with vertex colours, %.1f MB\n", triangles, ply.size() / 1e6);

    ModelOptions options;
    ImportCells cells = empty_import_cells();
    ImportCounts counts;
    error = mesh_to_cells(path, options, &cells, &counts);
    if (!error.empty()) fail(error);
    long filled = std::count_if(cells.begin(), cells.end(), [](uint8_t k) { return k != 0; });
    const ModelBox box = {{-major_r - minor_r, -minor_r, -major_r - minor_r},
                          {major_r + minor_r, minor_r, major_r + minor_r}};
    Placement place;
    error = place_model(box, options.fit, "+y", measure_disc(), &place);
    if (!error.empty()) fail(error);
    long expected = expected_cells(place);
    printf("check: %ld triangles read (of %ld), %ld cells filled, %ld expected from the torus's equation\n",
           counts.read, triangles, filled, expected);
    // The mesh is a polygon of `tube` sides, a little inside the true torus.
    if (counts.read != triangles || std::labs(filled - expected) > expected / 100 + 10)
        fail("the conversion did not do its work");

    std::vector<double> convert_s, read_s;
    for (int r = 0; r < rounds; r++) {
        auto start = std::chrono::steady_clock::now();
        ImportCells again = empty_import_cells();
        ImportCounts c;
        error = mesh_to_cells(path, options, &again, &c);
        convert_s.push_back(seconds_since(start));
        if (!error.empty() || again != cells) fail("a conversion gave another result");

        start = std::chrono::steady_clock::now();
        Assimp::Importer importer;
        const aiScene *scene = importer.ReadFile(path, aiProcess_Triangulate);
        read_s.push_back(seconds_since(start));
        if (!scene || scene->mNumMeshes == 0 || scene->mMeshes[0]->mNumFaces != static_cast<unsigned>(triangles))
            fail("Assimp did not read the torus");
    }
    remove(path.c_str());
    double convert = median(convert_s), read = median(read_s);
    printf("%-44s %10s\n", ("median of " + std::to_string(rounds) + " rounds, one core").c_str(), "seconds");
    printf("%-44s %10.3f\n", "Assimp reads the file", read);
    printf("%-44s %10.3f\n", "mirvo-convert's import (read included)", convert);
    printf("%-44s %10.3f\n", "the import beyond Assimp's read", convert - read);
    printf("%-44s %10.2f\n", "ratio import / Assimp's read", convert / read);
    return 0;
}
