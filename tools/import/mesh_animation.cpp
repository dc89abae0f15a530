#include "tools/import/mesh_animation.h"

#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <assimp/Exporter.hpp>
#include <assimp/Importer.hpp>
#include <cmath>
#include <cstdio>
#include <map>

#include "tools/common/tool_args.h"

// Ticks a second when the file names none, as Assimp's own viewer takes it.
constexpr double default_ticks_per_second = 25;

// The key before `t` and how far past it `t` is towards the next, 0..1.
template <typename Key>
static unsigned key_before(const Key *keys, unsigned count, double t, double *part)
{
    unsigned k = 0;
    while (k + 1 < count && keys[k + 1].mTime <= t) k++;
    *part = 0;
    if (k + 1 < count && keys[k + 1].mTime > keys[k].mTime && t > keys[k].mTime)
        *part = (t - keys[k].mTime) / (keys[k + 1].mTime - keys[k].mTime);
    return k;
}

static aiVector3D vector_at(const aiVectorKey *keys, unsigned count, double t, const aiVector3D &rest)
{
    if (count == 0) return rest;
    double part;
    unsigned k = key_before(keys, count, t, &part);
    if (part == 0) return keys[k].mValue;
    return keys[k].mValue + (keys[k + 1].mValue - keys[k].mValue) * static_cast<ai_real>(part);
}

static aiQuaternion rotation_at(const aiQuatKey *keys, unsigned count, double t, const aiQuaternion &rest)
{
    if (count == 0) return rest;
    double part;
    unsigned k = key_before(keys, count, t, &part);
    if (part == 0) return keys[k].mValue;
    aiQuaternion out;
    aiQuaternion::Interpolate(out, keys[k].mValue, keys[k + 1].mValue, static_cast<ai_real>(part));
    return out.Normalize();
}

// Each channel's node at `ticks`; `rest` holds the nodes' own transforms.
static void pose_nodes(const aiScene *scene, const aiAnimation *animation, double ticks,
                       const std::map<aiNode *, aiMatrix4x4> &rest)
{
    for (unsigned c = 0; c < animation->mNumChannels; c++) {
        const aiNodeAnim *channel = animation->mChannels[c];
        aiNode *node = scene->mRootNode->FindNode(channel->mNodeName);
        if (!node) continue;
        aiVector3D scaling, position;
        aiQuaternion rotation;
        rest.at(node).Decompose(scaling, rotation, position);
        node->mTransformation =
            aiMatrix4x4(vector_at(channel->mScalingKeys, channel->mNumScalingKeys, ticks, scaling),
                        rotation_at(channel->mRotationKeys, channel->mNumRotationKeys, ticks, rotation),
                        vector_at(channel->mPositionKeys, channel->mNumPositionKeys, ticks, position));
    }
}

// Textures named relative to the model's folder, named from anywhere: the
// frames are read from another folder.
static void anchor_texture_paths(const aiScene *scene, const std::string &path)
{
    std::string folder = path.substr(0, path.find_last_of('/') + 1);
    for (unsigned m = 0; m < scene->mNumMaterials; m++)
        for (aiTextureType type : {aiTextureType_DIFFUSE, aiTextureType_BASE_COLOR})
            for (unsigned i = 0; i < scene->mMaterials[m]->GetTextureCount(type); i++) {
                aiString name;
                if (scene->mMaterials[m]->GetTexture(type, i, &name) != AI_SUCCESS) continue;
                std::string text = name.C_Str();
                if (text.empty() || text[0] == '/' || text[0] == '*' || scene->GetEmbeddedTexture(name.C_Str()) ||
                    text.rfind("file://", 0) == 0)
                    continue;
                aiString anchored((folder + text).c_str());
                scene->mMaterials[m]->AddProperty(&anchored, AI_MATKEY_TEXTURE(type, i));
            }
}

std::string bake_mesh_animation(const std::string &path, int fps, int limit, const std::string &dir,
                                std::vector<std::string> *frames)
{
    Assimp::Importer importer;
    const aiScene *scene = importer.ReadFile(path, 0);
    if (!scene || !scene->mRootNode) return path + ": " + one_line(importer.GetErrorString());
    if (scene->mNumAnimations == 0) return path + ": has no animation";
    const aiAnimation *animation = scene->mAnimations[0];
    double per_second = animation->mTicksPerSecond > 0 ? animation->mTicksPerSecond : default_ticks_per_second;
    double seconds = animation->mDuration / per_second;
    long count = static_cast<long>(std::floor(seconds * fps + 1e-9)) + 1;
    if (!(count >= 1) || count > limit)
        return path + ": its animation of " + std::to_string(seconds) + " s makes more than " + std::to_string(limit) +
               " frames at " + std::to_string(fps) + " a second";
    std::map<aiNode *, aiMatrix4x4> rest;
    for (unsigned c = 0; c < animation->mNumChannels; c++)
        if (aiNode *node = scene->mRootNode->FindNode(animation->mChannels[c]->mNodeName))
            rest[node] = node->mTransformation;
    anchor_texture_paths(scene, path);
    Assimp::Exporter exporter;
    for (long k = 0; k < count; k++) {
        pose_nodes(scene, animation, static_cast<double>(k) / fps * per_second, rest);
        char name[32];
        snprintf(name, sizeof name, "/frame-%04ld.assbin", k);
        frames->push_back(dir + name);
        if (exporter.Export(scene, "assbin", frames->back()) != aiReturn_SUCCESS)
            return path + ": frame " + std::to_string(k) +
                   " could not be written: " + one_line(exporter.GetErrorString());
    }
    return "";
}
