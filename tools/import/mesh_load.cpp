#include "tools/import/mesh_load.h"

#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <assimp/IOStream.hpp>
#include <assimp/IOSystem.hpp>
#include <assimp/Importer.hpp>

#include <malloc.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <thread>

#include "tools/common/out_file.h"
#include "tools/common/tool_args.h"
#include "tools/formats/jpeg_io.h"
#include "tools/import/mesh_reader.h"
#include "tools/import/ply_strips.h"

MeshReaderLimits mesh_reader_limits;

static std::string folder_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// ---- the files a parse may open

struct FileRules {
    std::string folder;  // the model's folder, links followed; "" for any folder
    std::string also;    // another folder allowed, links followed, or ""
    size_t max_bytes;
    std::string refusal;  // the first file refused, and why
};

static std::string place_error(const FileRules &rules, const std::string &path)
{
    if (rules.folder.empty()) return "";
    char *real = realpath(path.c_str(), nullptr);
    if (!real) return path + ": cannot be opened (" + strerror(errno) + ")";
    std::string where(real);
    free(real);
    for (const std::string &allowed : {rules.folder, rules.also})
        if (allowed == "/" || (!allowed.empty() && where.rfind(allowed + "/", 0) == 0)) return "";
    return path + ": outside the model's folder " + rules.folder + " (--mesh-any-folder allows it)";
}

// Opens `path` for the parse. -1 when there is no such file (the importer
// decides what that means), or when the file is refused; the first refusal
// is kept in rules->refusal, and fails the load.
static int open_by_rules(FileRules *rules, const std::string &path, size_t *size)
{
    struct stat status;
    if (stat(path.c_str(), &status) != 0 && errno == ENOENT) return -1;
    int fd = -1;
    std::string error = open_input(path, &fd);
    if (error.empty() && fstat(fd, &status) == 0 && static_cast<uint64_t>(status.st_size) > rules->max_bytes)
        error = path + ": larger than the mesh reader's memory limit";
    if (error.empty()) error = place_error(*rules, path);
    if (!error.empty()) {
        if (fd >= 0) close(fd);
        if (rules->refusal.empty()) rules->refusal = error;
        return -1;
    }
    *size = static_cast<size_t>(status.st_size);
    return fd;
}

class RuledStream : public Assimp::IOStream {
public:
    RuledStream(int fd, size_t size) : fd_(fd), size_(size) {}
    ~RuledStream() override { close(fd_); }
    size_t Read(void *buffer, size_t size, size_t count) override
    {
        if (size == 0 || count == 0 || count > SIZE_MAX / size) return 0;
        size_t want = size * count, got = 0;
        while (got < want) {
            ssize_t n = read(fd_, static_cast<char *>(buffer) + got, want - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        return got / size;
    }
    size_t Write(const void *, size_t, size_t) override { return 0; }
    aiReturn Seek(size_t offset, aiOrigin origin) override
    {
        int whence = origin == aiOrigin_SET ? SEEK_SET : origin == aiOrigin_CUR ? SEEK_CUR : SEEK_END;
        return lseek(fd_, static_cast<off_t>(offset), whence) < 0 ? aiReturn_FAILURE : aiReturn_SUCCESS;
    }
    size_t Tell() const override
    {
        off_t at = lseek(fd_, 0, SEEK_CUR);
        return at < 0 ? 0 : static_cast<size_t>(at);
    }
    size_t FileSize() const override { return size_; }
    void Flush() override {}

private:
    int fd_;
    size_t size_;
};

// What Assimp opens, it opens here: for reading only, by the rules.
class RuledFiles : public Assimp::IOSystem {
public:
    explicit RuledFiles(FileRules *rules) : rules_(rules) {}
    bool Exists(const char *file) const override
    {
        size_t size;
        int fd = open_by_rules(rules_, file, &size);
        if (fd < 0) return false;
        close(fd);
        return true;
    }
    char getOsSeparator() const override { return '/'; }
    Assimp::IOStream *Open(const char *file, const char *mode) override
    {
        if (strpbrk(mode, "wa+")) return nullptr;
        size_t size;
        int fd = open_by_rules(rules_, file, &size);
        return fd < 0 ? nullptr : new RuledStream(fd, size);
    }
    void Close(Assimp::IOStream *file) override { delete file; }

private:
    FileRules *rules_;
};

// All the textures of one model together may hold this many pixels (256 MiB
// as RGBA): each is judged by the size its header declares before any pixel
// is decoded, so a model naming many small files that declare huge pictures
// cannot take the machine's memory.
constexpr size_t texture_pixel_budget = size_t{64} << 20;

// Takes `pixels` from what is left of the budget, or says why it cannot.
static std::string take_texture_pixels(size_t pixels, size_t *pixels_left)
{
    if (pixels > *pixels_left)
        return "the model's textures declare more than " + std::to_string(texture_pixel_budget) + " pixels together";
    *pixels_left -= pixels;
    return "";
}

static std::string decode_picture(const std::vector<uint8_t> &bytes, size_t *pixels_left, Picture *picture)
{
    bool jpeg = looks_like_jpeg(bytes);
    int width = 0, height = 0;
    if (jpeg ? jpeg_header_size(bytes, &width, &height) : png_header_size(bytes, &width, &height)) {
        std::string error = take_texture_pixels(static_cast<size_t>(width) * static_cast<size_t>(height), pixels_left);
        if (!error.empty()) return error;
    }
    return jpeg ? decode_jpeg(bytes, picture) : decode_png(bytes, picture);
}

// The texture that `name` (a material's texture path) stands for: embedded in
// the scene, or a file named relative to the model's folder.
static std::string read_texture(const aiScene *scene, const std::string &model_path, const FileRules &rules,
                                const std::string &name, size_t *pixels_left, Picture *picture)
{
    if (const aiTexture *embedded = scene->GetEmbeddedTexture(name.c_str())) {
        if (embedded->mHeight == 0) {
            const uint8_t *data = reinterpret_cast<const uint8_t *>(embedded->pcData);
            return decode_picture(std::vector<uint8_t>(data, data + embedded->mWidth), pixels_left, picture);
        }
        std::string error = take_texture_pixels(size_t{embedded->mWidth} * embedded->mHeight, pixels_left);
        if (!error.empty()) return error;
        *picture = Picture();
        picture->width = static_cast<int>(embedded->mWidth);
        picture->height = static_cast<int>(embedded->mHeight);
        size_t pixels = static_cast<size_t>(picture->width) * picture->height;
        picture->rgba.resize(4 * pixels);
        for (size_t i = 0; i < pixels; i++) {
            const aiTexel &t = embedded->pcData[i];
            uint8_t *out = &picture->rgba[4 * i];
            out[0] = t.r, out[1] = t.g, out[2] = t.b, out[3] = t.a;
        }
        return "";
    }
    // As named, with Windows' separators turned, then by its bare name in the
    // model's folder (models often name the files where their author kept them).
    std::string file = name;
    if (file.rfind("file://", 0) == 0) file = file.substr(7);
    std::replace(file.begin(), file.end(), '\\', '/');
    std::string folder = folder_of(model_path);
    const std::string tries[2] = {!file.empty() && file[0] == '/' ? file : folder + "/" + file,
                                  folder + "/" + file.substr(file.rfind('/') + 1)};
    std::vector<uint8_t> bytes;
    std::string error;
    for (const std::string &path : tries) {
        error = place_error(rules, path);
        if (error.empty()) error = read_whole_file(path, &bytes);
        if (!error.empty()) continue;
        error = decode_picture(bytes, pixels_left, picture);
        return error.empty() ? "" : path + ": " + error;
    }
    return error;
}

// A colour channel of 0 to 1 as a byte, rounded half away from zero just as
// lround rounds it (for every float, NaN and the infinities too: in a double
// the clamped product plus a half never rounds across a whole number), at a
// fraction of lround's cost, which counts for millions of vertex colours.
// The clamp takes NaN to 0 as fmax does, in compares the compiler keeps
// inline (fmin and fmax are calls).
static uint8_t unit_byte(float c)
{
    float clamped = c > 0.0f ? c : 0.0f;
    clamped = clamped < 1.0f ? clamped : 1.0f;
    return static_cast<uint8_t>(static_cast<int>(static_cast<double>(clamped * 255) + 0.5));
}

static void read_materials(const aiScene *scene, const std::string &path, const FileRules &rules, MeshSoup *soup)
{
    std::map<std::string, int> texture_index;
    size_t pixels_left = texture_pixel_budget;
    for (unsigned m = 0; m < scene->mNumMaterials; m++) {
        const aiMaterial *material = scene->mMaterials[m];
        aiColor4D color(1, 1, 1, 1);
        if (material->Get(AI_MATKEY_BASE_COLOR, color) != AI_SUCCESS) material->Get(AI_MATKEY_COLOR_DIFFUSE, color);
        const float channels[3] = {color.r, color.g, color.b};
        for (float c : channels) soup->diffuse.push_back(unit_byte(c));
        aiString name;
        int texture = -1;
        if (material->GetTexture(aiTextureType_DIFFUSE, 0, &name) == AI_SUCCESS ||
            material->GetTexture(aiTextureType_BASE_COLOR, 0, &name) == AI_SUCCESS) {
            auto known = texture_index.find(name.C_Str());
            if (known != texture_index.end()) {
                texture = known->second;
            } else {
                Picture picture;
                std::string error = read_texture(scene, path, rules, name.C_Str(), &pixels_left, &picture);
                if (error.empty() && picture.width > 0 && picture.height > 0) {
                    texture = static_cast<int>(soup->textures.size());
                    soup->textures.push_back(std::move(picture));
                } else {
                    soup->warnings.push_back("texture " + std::string(name.C_Str()) + " left out (" + error + ")");
                }
                texture_index[name.C_Str()] = texture;
            }
        }
        soup->texture_of.push_back(texture);
    }
    if (soup->texture_of.empty()) {  // a scene without materials is white
        soup->diffuse.assign(3, 255);
        soup->texture_of.push_back(-1);
    }
}

// Each array of a room starts at a multiple of 8 bytes.
static size_t room_align(size_t bytes) { return (bytes + 7) / 8 * 8; }

size_t soup_room_bytes(size_t capacity, bool uvs, bool colors)
{
    return room_align(36 * capacity) + room_align(4 * capacity) + room_align(capacity) +
           (uvs ? room_align(24 * capacity) : 0) + (colors ? room_align(12 * capacity) : 0);
}

template <typename T>
static void place_array(SoupArray<T> *array, uint8_t **at, size_t capacity, size_t per_triangle, size_t triangles)
{
    array->items = reinterpret_cast<T *>(*at);
    array->count = per_triangle * triangles;
    *at += room_align(sizeof(T) * per_triangle * capacity);
}

void place_soup_arrays(MeshSoup *soup, std::shared_ptr<uint8_t> room, size_t capacity, bool uvs, bool colors,
                       size_t triangles)
{
    uint8_t *at = room.get();
    place_array(&soup->corners, &at, capacity, 9, triangles);
    place_array(&soup->material, &at, capacity, 1, triangles);
    place_array(&soup->shade, &at, capacity, 1, triangles);
    soup->uvs = SoupArray<float>(), soup->colors = SoupArray<uint8_t>();
    if (uvs) place_array(&soup->uvs, &at, capacity, 6, triangles);
    if (colors) place_array(&soup->colors, &at, capacity, 12, triangles);
    soup->room = std::move(room);
    soup->capacity = capacity;
}

// How many shares the reader splits a large mesh's work into.
static int read_share_count()
{
    return static_cast<int>(std::min(8u, std::max(1u, std::thread::hardware_concurrency())));
}

// The first of `count` items in share k of `shares`.
static unsigned share_start(unsigned count, int k, int shares)
{
    return static_cast<unsigned>(uint64_t{count} * k / shares);
}

// The whole pages of `bytes` from `start` read as zeros again, their memory
// given back; the block they lie in is never read nor freed again.
static void give_back_pages(const void *start, size_t bytes)
{
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    uintptr_t from = (reinterpret_cast<uintptr_t>(start) + page - 1) / page * page,
              to = (reinterpret_cast<uintptr_t>(start) + bytes) / page * page;
    if (to > from) madvise(reinterpret_cast<void *>(from), to - from, MADV_DONTNEED);
}

// In the mesh reader's child, a mesh read for the last time is not deleted
// (which would read its faces' pages, already given back, again), but its
// vertices' arrays are given back.
static void give_back_vertices(aiMesh *mesh)
{
    const size_t vertices = mesh->mNumVertices;
    if (mesh->mVertices) give_back_pages(mesh->mVertices, sizeof(aiVector3D) * vertices);
    if (mesh->mNormals) give_back_pages(mesh->mNormals, sizeof(aiVector3D) * vertices);
    for (unsigned k = 0; k < AI_MAX_NUMBER_OF_TEXTURECOORDS; k++)
        if (mesh->mTextureCoords[k]) give_back_pages(mesh->mTextureCoords[k], sizeof(aiVector3D) * vertices);
    for (unsigned k = 0; k < AI_MAX_NUMBER_OF_COLOR_SETS; k++)
        if (mesh->mColors[k]) give_back_pages(mesh->mColors[k], sizeof(aiColor4D) * vertices);
}

// Runs share(k) for k from 0 to shares - 1, each but the first on a thread
// of its own with a small stack (the child's address space is limited), or
// on this thread when no other can be had.
static void run_shares(int shares, const std::function<void(int)> &share)
{
    struct Job {
        const std::function<void(int)> *share;
        int k;
    };
    std::vector<Job> jobs(shares);
    std::vector<pthread_t> threads;
    std::vector<int> inline_shares = {0};
    pthread_attr_t attr;
    bool small_stacks = pthread_attr_init(&attr) == 0 && pthread_attr_setstacksize(&attr, size_t{1} << 20) == 0;
    for (int k = 1; k < shares; k++) {
        jobs[k] = {&share, k};
        pthread_t thread;
        auto run = [](void *job) -> void * {
            const Job *j = static_cast<const Job *>(job);
            (*j->share)(j->k);
            return nullptr;
        };
        if (small_stacks && pthread_create(&thread, &attr, run, &jobs[k]) == 0) threads.push_back(thread);
        else inline_shares.push_back(k);
    }
    for (int k : inline_shares) share(k);
    for (pthread_t thread : threads) pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

// One mesh as a node places it: its vertices taken to the model's
// coordinates, and how its triangles are coloured.
struct MeshUse {
    aiMesh *mesh;
    unsigned index;  // in the scene's meshes
    aiMatrix4x4 to_model;
    MeshShade shade;
    int32_t material;
    bool last;  // no later node uses the mesh: its arrays go as they are read
};

// The triangle at the mesh's vertices `k`, written into the soup's room at
// triangle *n; left out when a corner is not one of the mesh's vertices or
// lies at no finite point. `rgba` holds the mesh's vertex colours as bytes.
static void add_triangle(const MeshUse &use, const unsigned k[3], bool identity, const uint8_t *rgba, MeshSoup *soup,
                         size_t *n)
{
    const aiMesh *mesh = use.mesh;
    const unsigned vertices = mesh->mNumVertices;
    if (k[0] >= vertices || k[1] >= vertices || k[2] >= vertices) return;
    float *corner = &soup->corners[9 * *n];
    for (int i = 0; i < 3; i++) {
        aiVector3D p = identity ? mesh->mVertices[k[i]] : use.to_model * mesh->mVertices[k[i]];
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return;
        corner[3 * i] = p.x, corner[3 * i + 1] = p.y, corner[3 * i + 2] = p.z;
    }
    if (use.shade == MeshShade::texture)
        for (int i = 0; i < 3; i++) {
            const aiVector3D &uv = mesh->mTextureCoords[0][k[i]];
            soup->uvs[6 * *n + 2 * i] = uv.x, soup->uvs[6 * *n + 2 * i + 1] = uv.y;
        }
    if (!soup->colors.empty())
        for (int i = 0; i < 3; i++) {
            static const uint8_t black[4] = {0, 0, 0, 255};
            memcpy(&soup->colors[12 * *n + 4 * i], use.shade == MeshShade::vertex_colors ? rgba + 4 * k[i] : black, 4);
        }
    soup->shade[*n] = use.shade;
    soup->material[*n] = use.material;
    ++*n;
}

// The mesh's vertex colours as bytes, 4 a vertex (RGBA); with `last`, the
// scene's own colours go.
static std::vector<uint8_t> vertex_bytes(aiMesh *mesh, bool last)
{
    std::vector<uint8_t> rgba;
    if (!mesh->HasVertexColors(0)) return rgba;
    const unsigned count = mesh->mNumVertices;
    rgba.resize(4 * size_t{count});
    int shares = count < 65536 ? 1 : read_share_count();
    run_shares(shares, [&](int k) {
        for (unsigned v = share_start(count, k, shares); v < share_start(count, k + 1, shares); v++) {
            const aiColor4D &c = mesh->mColors[0][v];
            uint8_t *out = &rgba[4 * size_t{v}];
            out[0] = unit_byte(c.r), out[1] = unit_byte(c.g), out[2] = unit_byte(c.b), out[3] = unit_byte(c.a);
        }
    });
    if (last) {
        delete[] mesh->mColors[0];
        mesh->mColors[0] = nullptr;
    }
    return rgba;
}

// Faces whose index lists have gone are given back to the system every so
// many, so that the scene shrinks while the soup grows.
constexpr unsigned faces_between_trims = 1u << 18;

// The index lists of faces [first, end) go, and the faces hold zeros. The
// parse allocates the lists one after the other, so in the mesh reader's
// child, whose memory all goes when it ends, most runs of them that lie back
// to back as the C library lays out blocks in use (each block its usable
// bytes after one size word) are not freed one by one but given back as
// whole pages: a page in from either end of the run, so that every block the
// allocator may look at beside a block it frees keeps its size words, and
// the blocks of the run are never freed nor read again. The rest are freed.
// True when some were freed.
static bool drop_index_lists(aiFace *faces, unsigned first, unsigned end)
{
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    auto block = [&](unsigned f) {
        return faces[f].mIndices ? malloc_usable_size(faces[f].mIndices) + sizeof(size_t) : 0;
    };
    auto at = [&](unsigned f) { return reinterpret_cast<uintptr_t>(faces[f].mIndices); };
    const bool whole_pages = in_mesh_reader_child();
    bool freed = false;
    for (unsigned f = first, next; f < end; f = next) {
        const size_t stride = whole_pages ? block(f) : 0;
        next = f + 1;
        if (stride > 0 && 4 * stride <= page)
            while (next < end && at(next) == at(next - 1) + stride && block(next) == stride) next++;
        uintptr_t from = (at(f) + page - 1) / page * page + page, to = (at(next - 1) + stride) / page * page;
        bool given = stride > 0 && to > from + page &&
                     madvise(reinterpret_cast<void *>(from), to - page - from, MADV_DONTNEED) == 0;
        for (unsigned g = f; !given && g < next; g++) delete[] faces[g].mIndices;
        freed = freed || !given;
        for (unsigned g = f; g < next; g++) faces[g].mIndices = nullptr, faces[g].mNumIndices = 0;
    }
    return freed;
}

// Gives back the memory of faces [*given, end) of `faces`, whose index lists
// have gone: the freed lists (with `freed`), and the whole pages of the faces
// themselves, which now hold only zeros (no indices, no list) and read as
// zeros again.
static void give_back_faces(aiFace *faces, unsigned end, bool freed, unsigned *given)
{
    if (freed) malloc_trim(0);
    give_back_pages(faces + *given, sizeof(aiFace) * (end - *given));
    *given = end;
}

// Moves `count` triangles of the soup's room from slot `from` down to `to`.
static void move_triangles(MeshSoup *soup, size_t from, size_t to, size_t count)
{
    memmove(&soup->corners[9 * to], &soup->corners[9 * from], 36 * count);
    memmove(&soup->material[to], &soup->material[from], 4 * count);
    memmove(&soup->shade[to], &soup->shade[from], count);
    if (!soup->uvs.empty()) memmove(&soup->uvs[6 * to], &soup->uvs[6 * from], 24 * count);
    if (!soup->colors.empty()) memmove(&soup->colors[12 * to], &soup->colors[12 * from], 12 * count);
}

// Asks the system for the pages of `bytes` from `start` at once, rather than
// one fault at a time as they are written (where it cannot, they fault in).
static void prefault(const void *start, size_t bytes)
{
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    uintptr_t from = reinterpret_cast<uintptr_t>(start) / page * page,
              to = (reinterpret_cast<uintptr_t>(start) + bytes + page - 1) / page * page;
    madvise(reinterpret_cast<void *>(from), to - from, MADV_POPULATE_WRITE);
}

// The pages of triangles [from, from + count) of the soup's room.
static void prefault_triangles(MeshSoup *soup, size_t from, size_t count)
{
    prefault(&soup->corners[9 * from], 36 * count);
    prefault(&soup->material[from], 4 * count);
    prefault(&soup->shade[from], count);
    if (!soup->uvs.empty()) prefault(&soup->uvs[6 * from], 24 * count);
    if (!soup->colors.empty()) prefault(&soup->colors[12 * from], 12 * count);
}

// Faces [first, end) of the mesh into the soup from slot *n on, in shares
// on several threads when there are many; the triangles stay in the faces'
// order, whatever faces are left out. At the mesh's last use each share's
// faces lose their index lists once read (drop_index_lists): true when some
// lists were freed.
static bool add_faces(const MeshUse &use, bool identity, const uint8_t *rgba, unsigned first, unsigned end,
                      MeshSoup *soup, size_t *n)
{
    const unsigned count = end - first;
    int shares = count < 65536 ? 1 : read_share_count();
    auto start_of = [&](int k) { return first + share_start(count, k, shares); };
    std::vector<size_t> filled(shares);
    std::vector<uint8_t> freed(shares);
    const size_t base = *n;
    run_shares(shares, [&](int k) {
        size_t slot = base + (start_of(k) - first);
        prefault_triangles(soup, slot, start_of(k + 1) - start_of(k));
        for (unsigned f = start_of(k); f < start_of(k + 1); f++) {
            const aiFace &face = use.mesh->mFaces[f];
            if (face.mNumIndices == 3)  // points and lines enclose nothing
                add_triangle(use, face.mIndices, identity, rgba, soup, &slot);
        }
        filled[k] = slot - (base + (start_of(k) - first));
        if (use.last) freed[k] = drop_index_lists(use.mesh->mFaces, start_of(k), start_of(k + 1));
    });
    for (int k = 0; k < shares; k++) {
        size_t from = base + (start_of(k) - first);
        if (from != *n) move_triangles(soup, from, *n, filled[k]);
        *n += filled[k];
    }
    return std::find(freed.begin(), freed.end(), 1) != freed.end();
}

// The mesh's triangles, or with `strips` the triangles listed there (three
// vertex indices each) in place of its faces. A mesh no later node uses
// loses its faces as they are read.
static void add_mesh(const MeshUse &use, const std::vector<uint32_t> *strips, MeshSoup *soup, size_t *n)
{
    aiMesh *mesh = use.mesh;
    const bool identity = use.to_model.IsIdentity();
    std::vector<uint8_t> rgba =
        use.shade == MeshShade::vertex_colors ? vertex_bytes(mesh, use.last) : std::vector<uint8_t>();
    if (strips) {
        for (size_t t = 0; t + 2 < strips->size(); t += 3) {
            const unsigned corner[3] = {(*strips)[t], (*strips)[t + 1], (*strips)[t + 2]};
            add_triangle(use, corner, identity, rgba.data(), soup, n);
        }
        return;
    }
    unsigned given = 0;
    for (unsigned first = 0; first < mesh->mNumFaces; first += faces_between_trims) {
        unsigned end = mesh->mNumFaces - first > faces_between_trims ? first + faces_between_trims : mesh->mNumFaces;
        bool freed = add_faces(use, identity, rgba.data(), first, end, soup, n);
        if (use.last) give_back_faces(mesh->mFaces, end, freed, &given);
    }
}

// The scene's meshes in its nodes' order, each with its node's transform.
// A list of nodes still to visit stands for the recursion, so that a deep
// chain of nodes needs no deep stack.
static std::vector<MeshUse> mesh_uses(const aiScene *scene, const MeshSoup &soup)
{
    std::vector<MeshUse> uses;
    std::vector<std::pair<const aiNode *, aiMatrix4x4>> to_visit = {{scene->mRootNode, aiMatrix4x4()}};
    while (!to_visit.empty()) {
        const aiNode *node = to_visit.back().first;
        aiMatrix4x4 to_model = to_visit.back().second * node->mTransformation;
        to_visit.pop_back();
        for (unsigned i = 0; i < node->mNumMeshes; i++) {
            if (node->mMeshes[i] >= scene->mNumMeshes) continue;
            unsigned index = node->mMeshes[i];
            aiMesh *mesh = scene->mMeshes[index];
            int32_t material =
                mesh->mMaterialIndex < soup.texture_of.size() ? static_cast<int32_t>(mesh->mMaterialIndex) : 0;
            MeshShade shade = soup.texture_of[material] >= 0 && mesh->HasTextureCoords(0) ? MeshShade::texture
                              : mesh->HasVertexColors(0)                                  ? MeshShade::vertex_colors
                                                                                          : MeshShade::diffuse;
            uses.push_back({mesh, index, to_model, shade, material, false});
        }
        for (unsigned i = node->mNumChildren; i-- > 0;) to_visit.emplace_back(node->mChildren[i], to_model);
    }
    std::vector<bool> seen(scene->mNumMeshes);
    for (size_t u = uses.size(); u-- > 0;) {
        uses[u].last = !seen[uses[u].index];
        seen[uses[u].index] = true;
    }
    return uses;
}

// Every use of every mesh into the soup, in a room with space for all their
// faces (or strips), from the mesh reader's answer where there is one. Each
// mesh goes from the scene after its last use.
static void add_meshes(aiScene *scene, const std::vector<uint32_t> *strips, MeshSoup *soup)
{
    std::vector<MeshUse> uses = mesh_uses(scene, *soup);
    size_t capacity = 0;
    bool uvs = false, colors = false;
    for (const MeshUse &use : uses) {
        capacity += strips ? strips->size() / 3 : use.mesh->mNumFaces;
        uvs = uvs || use.shade == MeshShade::texture;
        colors = colors || use.shade == MeshShade::vertex_colors;
    }
    if (capacity == 0) return;
    // Giving the scene's memory back as it is read takes time: it is done
    // only where the soup would otherwise take the process past the peak
    // that the parse has already reached.
    if (!memory_would_pass_peak(soup_room_bytes(capacity, uvs, colors)))
        for (MeshUse &use : uses) use.last = false;
    std::shared_ptr<uint8_t> room = mesh_reader_room(soup_room_bytes(capacity, uvs, colors));
    if (!room) throw std::bad_alloc();
    place_soup_arrays(soup, room, capacity, uvs, colors, capacity);
    size_t n = 0;
    for (const MeshUse &use : uses) {
        add_mesh(use, strips, soup, &n);
        if (!use.last) continue;
        scene->mMeshes[use.index] = nullptr;
        if (in_mesh_reader_child()) give_back_vertices(use.mesh);
        else delete use.mesh;
    }
    place_soup_arrays(soup, room, capacity, uvs, colors, n);
}

// The up axis in the scene's metadata (formats such as FBX keep it there),
// else Assimp's own, +y.
static std::string declared_up(const aiScene *scene)
{
    int32_t axis = 1, sign = 1;
    if (scene->mMetaData) {
        scene->mMetaData->Get("UpAxis", axis);
        scene->mMetaData->Get("UpAxisSign", sign);
    }
    if (axis < 0 || axis > 2) axis = 1;
    return std::string(sign < 0 ? "-" : "+") + static_cast<char>('x' + axis);
}

// The triangles of the PLY file's strips, when it has any.
// The header is looked at first, so that the usual file is not read twice.
static bool ply_strips(const std::string &path, const FileRules &rules, std::vector<uint32_t> *triangles)
{
    int fd;
    if (!open_input(path, &fd).empty()) return false;
    char head[65536];
    ssize_t n = read(fd, head, sizeof head);
    close(fd);
    const std::string mark = "element tristrips";
    if (n <= 0) return false;
    if (std::search(head, head + n, mark.begin(), mark.end()) == head + n) return false;
    std::vector<uint8_t> bytes;
    return read_whole_file(path, &bytes, rules.max_bytes).empty() && read_ply_strips(bytes, triangles);
}

std::string parse_mesh(const std::string &path, bool file_axes, const MeshReaderLimits &limits, MeshSoup *soup)
{
    *soup = MeshSoup();
    FileRules rules{"", "", static_cast<size_t>(limits.memory_mib) << 20, ""};
    if (!limits.any_folder) {
        char *real = realpath(folder_of(path).c_str(), nullptr);
        if (!real) return path + ": cannot be opened (" + strerror(errno) + ")";
        rules.folder = real;
        free(real);
        if (!limits.also_folder.empty() && (real = realpath(limits.also_folder.c_str(), nullptr))) {
            rules.also = real;
            free(real);
        }
    }
    Assimp::Importer importer;
    importer.SetIOHandler(new RuledFiles(&rules));  // the importer deletes it
    importer.SetPropertyBool(AI_CONFIG_IMPORT_COLLADA_IGNORE_UP_DIRECTION, file_axes);
    const aiScene *scene = importer.ReadFile(path, aiProcess_Triangulate | aiProcess_ValidateDataStructure);
    if (!rules.refusal.empty())
        return rules.refusal.rfind(path + ":", 0) == 0 ? rules.refusal : path + ": " + rules.refusal;
    if (!scene || !scene->mRootNode)
        return path + ": not a model Assimp reads (" + one_line(importer.GetErrorString()) + ")";
    read_materials(scene, path, rules, soup);
    // A PLY file's one mesh takes the triangles of its strips, which
    // Assimp's reader loses.
    std::vector<uint32_t> strips;
    bool has_strips = extension_of(path) == "ply" && scene->mNumMeshes == 1 && ply_strips(path, rules, &strips);
    std::string up = file_axes ? "+y" : declared_up(scene);
    std::unique_ptr<aiScene> own(importer.GetOrphanedScene());
    add_meshes(own.get(), has_strips ? &strips : nullptr, soup);
    if (in_mesh_reader_child()) own.release();  // the scene goes with the child, at no cost
    if (soup->triangle_count() == 0) return path + ": the model has no triangles";
    soup->up = up;
    return "";
}

std::string load_mesh(const std::string &path, bool file_axes, MeshSoup *soup, const std::function<void()> &meanwhile)
{
    MeshReaderLimits limits = mesh_reader_limits;
    // A model's own bytes (a file name it gives, a token Assimp quotes) may
    // hold line breaks; a message stays one line.
    std::string error = run_mesh_reader(
        path, limits, [&](MeshSoup *parsed) { return parse_mesh(path, file_axes, limits, parsed); }, soup, meanwhile);
    for (std::string &warning : soup->warnings) warning = one_line(warning);
    return one_line(error);
}

void mesh_color_at(const MeshSoup &soup, size_t t, double w0, double w1, double w2, uint8_t rgb[3])
{
    const double w[3] = {w0, w1, w2};
    if (soup.shade[t] == MeshShade::texture) {
        const Picture &picture = soup.textures[soup.texture_of[soup.material[t]]];
        double u = 0, v = 0;
        for (int i = 0; i < 3; i++) {
            u += w[i] * soup.uvs[6 * t + 2 * i];
            v += w[i] * soup.uvs[6 * t + 2 * i + 1];
        }
        if (!std::isfinite(u) || !std::isfinite(v)) u = v = 0;
        // The texture repeats; v runs up from the bottom row.
        double fx = (u - std::floor(u)) * picture.width, fy = (1 - (v - std::floor(v))) * picture.height;
        int x = std::min(static_cast<int>(fx), picture.width - 1),
            y = std::min(static_cast<int>(fy), picture.height - 1);
        memcpy(rgb, &picture.rgba[4 * (static_cast<size_t>(y) * picture.width + x)], 3);
    } else if (soup.shade[t] == MeshShade::vertex_colors) {
        for (int c = 0; c < 3; c++) {
            double sum = 0;
            for (int i = 0; i < 3; i++) sum += w[i] * soup.colors[12 * t + 4 * i + c];
            rgb[c] = static_cast<uint8_t>(std::lround(std::fmin(std::fmax(sum, 0.0), 255.0)));
        }
    } else {
        memcpy(rgb, &soup.diffuse[3 * soup.material[t]], 3);
    }
}
