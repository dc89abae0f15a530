#include "tools/import/mesh_load.h"

#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <assimp/Importer.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "tools/formats/jpeg_io.h"
#include "tools/common/out_file.h"

static std::string folder_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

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
static std::string read_texture(const aiScene *scene, const std::string &model_path, const std::string &name,
                                size_t *pixels_left, Picture *picture)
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
        error = read_whole_file(path, &bytes);
        if (!error.empty()) continue;
        error = decode_picture(bytes, pixels_left, picture);
        return error.empty() ? "" : path + ": " + error;
    }
    return error;
}

static void read_materials(const aiScene *scene, const std::string &path, MeshSoup *soup)
{
    std::map<std::string, int> texture_index;
    size_t pixels_left = texture_pixel_budget;
    for (unsigned m = 0; m < scene->mNumMaterials; m++) {
        const aiMaterial *material = scene->mMaterials[m];
        aiColor4D color(1, 1, 1, 1);
        if (material->Get(AI_MATKEY_BASE_COLOR, color) != AI_SUCCESS) material->Get(AI_MATKEY_COLOR_DIFFUSE, color);
        const float channels[3] = {color.r, color.g, color.b};
        for (float c : channels)
            soup->diffuse.push_back(static_cast<uint8_t>(std::lround(std::fmin(std::fmax(c, 0.0f), 1.0f) * 255)));
        aiString name;
        int texture = -1;
        if (material->GetTexture(aiTextureType_DIFFUSE, 0, &name) == AI_SUCCESS ||
            material->GetTexture(aiTextureType_BASE_COLOR, 0, &name) == AI_SUCCESS) {
            auto known = texture_index.find(name.C_Str());
            if (known != texture_index.end()) {
                texture = known->second;
            } else {
                Picture picture;
                std::string error = read_texture(scene, path, name.C_Str(), &pixels_left, &picture);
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

static void add_mesh(const aiMesh *mesh, const aiMatrix4x4 &to_model, MeshSoup *soup)
{
    int32_t material = mesh->mMaterialIndex < soup->texture_of.size() ? static_cast<int32_t>(mesh->mMaterialIndex) : 0;
    int texture = soup->texture_of[material];
    MeshShade shade = texture >= 0 && mesh->HasTextureCoords(0) ? MeshShade::texture
                      : mesh->HasVertexColors(0)                ? MeshShade::vertex_colors
                                                                : MeshShade::diffuse;
    for (unsigned f = 0; f < mesh->mNumFaces; f++) {
        const aiFace &face = mesh->mFaces[f];
        if (face.mNumIndices != 3) continue;  // points and lines enclose nothing
        aiVector3D p[3];
        bool valid = true;
        for (int i = 0; i < 3 && valid; i++) {
            valid = face.mIndices[i] < mesh->mNumVertices;
            if (valid) p[i] = to_model * mesh->mVertices[face.mIndices[i]];
            valid = valid && std::isfinite(p[i].x) && std::isfinite(p[i].y) && std::isfinite(p[i].z);
        }
        if (!valid) continue;
        for (int i = 0; i < 3; i++) {
            unsigned k = face.mIndices[i];
            soup->corners.insert(soup->corners.end(), {p[i].x, p[i].y, p[i].z});
            if (shade == MeshShade::texture) {
                soup->uvs.insert(soup->uvs.end(), {mesh->mTextureCoords[0][k].x, mesh->mTextureCoords[0][k].y});
            } else {
                soup->uvs.insert(soup->uvs.end(), {0.0f, 0.0f});
            }
            uint8_t rgba[4] = {0, 0, 0, 255};
            if (shade == MeshShade::vertex_colors) {
                const aiColor4D &c = mesh->mColors[0][k];
                const float channels[4] = {c.r, c.g, c.b, c.a};
                for (int j = 0; j < 4; j++)
                    rgba[j] = static_cast<uint8_t>(std::lround(std::fmin(std::fmax(channels[j], 0.0f), 1.0f) * 255));
            }
            soup->colors.insert(soup->colors.end(), rgba, rgba + 4);
        }
        soup->shade.push_back(shade);
        soup->material.push_back(material);
    }
}

static void add_node(const aiScene *scene, const aiNode *node, const aiMatrix4x4 &parent, MeshSoup *soup)
{
    aiMatrix4x4 to_model = parent * node->mTransformation;
    for (unsigned i = 0; i < node->mNumMeshes; i++)
        if (node->mMeshes[i] < scene->mNumMeshes) add_mesh(scene->mMeshes[node->mMeshes[i]], to_model, soup);
    for (unsigned i = 0; i < node->mNumChildren; i++) add_node(scene, node->mChildren[i], to_model, soup);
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

std::string load_mesh(const std::string &path, bool file_axes, MeshSoup *soup)
{
    *soup = MeshSoup();
    Assimp::Importer importer;
    importer.SetPropertyBool(AI_CONFIG_IMPORT_COLLADA_IGNORE_UP_DIRECTION, file_axes);
    const aiScene *scene = importer.ReadFile(path, aiProcess_Triangulate);
    if (!scene || !scene->mRootNode) return path + ": not a model Assimp reads (" + importer.GetErrorString() + ")";
    read_materials(scene, path, soup);
    size_t faces = 0;  // each mesh once: the usual scene has no instances
    for (unsigned m = 0; m < scene->mNumMeshes; m++) faces += scene->mMeshes[m]->mNumFaces;
    soup->corners.reserve(9 * faces);
    soup->uvs.reserve(6 * faces);
    soup->colors.reserve(12 * faces);
    soup->shade.reserve(faces);
    soup->material.reserve(faces);
    add_node(scene, scene->mRootNode, aiMatrix4x4(), soup);
    if (soup->triangle_count() == 0) return path + ": the model has no triangles";
    soup->up = file_axes ? "+y" : declared_up(scene);
    return "";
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
