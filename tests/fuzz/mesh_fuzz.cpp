// libFuzzer target of the mesh path: any bytes, read as a model through the
// mesh reader's child process, give a soup or one line. Assimp's crashes,
// aborts, blow-ups and spins in the child are clean refusals; a parent that
// crashes, a child that fails any other way (a sanitizer's report in the
// reader's own code) or a soup whose colours cannot be read is a fault.
//
// Assimp picks its reader by the file's extension, so the file is named by
// its first bytes, as the seeds begin.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/import/mesh_load.h"

static const char *extension_for(const uint8_t *data, size_t size)
{
    auto starts = [&](const char *s) { return size >= strlen(s) && memcmp(data, s, strlen(s)) == 0; };
    if (starts("ply")) return "ply";
    if (starts("solid")) return "stl";
    if (starts("glTF")) return "glb";
    if (starts("{")) return "gltf";
    if (starts("<")) return "dae";
    if (size >= 84 && data[0] == 0) return "stl";  // a binary STL's header
    return "obj";
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Small limits keep a run short and the machine's memory free.
    mesh_reader_limits.memory_mib = 256;
    mesh_reader_limits.seconds = 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *tmp = getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/mesh-fuzz-" + std::to_string(getpid()) + "." +
                       extension_for(data, size);
    FILE *file = fopen(path.c_str(), "wb");
    if (!file || fwrite(data, 1, size, file) != size || fclose(file) != 0) abort();
    MeshSoup soup;
    std::string error = load_mesh(path, false, &soup);
    unlink(path.c_str());
    if (!error.empty()) {
        if (error.find('\n') != std::string::npos) abort();
        // The runner's own failures (not the parse's refusals, which name the
        // file first and may quote its bytes).
        if (error.rfind("the mesh reader failed on ", 0) == 0 ||
            error.rfind("the mesh reader left no answer", 0) == 0 ||
            error.rfind("the mesh reader's answer for ", 0) == 0) {
            fprintf(stderr, "%s\n", error.c_str());
            abort();
        }
        return 0;
    }
    uint8_t rgb[3];
    for (size_t t = 0; t < soup.triangle_count(); t++) mesh_color_at(soup, t, 0.2, 0.3, 0.5, rgb);
    return 0;
}
