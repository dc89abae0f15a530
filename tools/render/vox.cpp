// The .vox reader trusts no size in the file: every chunk must lie within its
// parent, and every count within its chunk.
#include "tools/render/vox.h"

#include <cstring>

static uint32_t read32(const uint8_t *p)
{
    // Each byte is widened to unsigned before its shift, because a byte of 128 or more shifted by
    // 24 would overflow an int. The bytes 44, 1, 0, 0 give 44 + 256 = 300.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

static void put32(std::vector<uint8_t> *out, uint32_t v)
{
    for (int i = 0; i < 4; i++) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

static void put_id(std::vector<uint8_t> *out, const char *id)
{
    for (int i = 0; i < 4; i++) out->push_back(static_cast<uint8_t>(id[i]));
}

static bool is_id(const uint8_t *p, const char *id) { return memcmp(p, id, 4) == 0; }

static std::string read_size(const uint8_t *content, size_t length, VoxModel *model)
{
    // A size_x of 0 serves as "no SIZE chunk yet", which works because the range check below
    // refuses a size of 0.
    if (model->size_x != 0) return "more than one model (a second SIZE chunk)";
    if (length < 12) return "SIZE chunk shorter than 12 bytes";
    uint32_t x = read32(content), y = read32(content + 4), z = read32(content + 8);
    if (x < 1 || x > 256 || y < 1 || y > 256 || z < 1 || z > 256)
        return "model size " + std::to_string(x) + "x" + std::to_string(y) + "x" + std::to_string(z) +
               " outside 1..256";
    model->size_x = static_cast<int>(x);
    model->size_y = static_cast<int>(y);
    model->size_z = static_cast<int>(z);
    return "";
}

static std::string read_voxels(const uint8_t *content, size_t length, VoxModel *model, bool *seen)
{
    // The voxels are checked against the model's size, so SIZE has to come first.
    if (model->size_x == 0) return "XYZI chunk before any SIZE chunk";
    if (*seen) return "more than one model (a second XYZI chunk)";
    *seen = true;
    if (length < 4) return "XYZI chunk shorter than its count";
    uint32_t count = read32(content);
    // Dividing the length keeps the test free of the overflow that 4 * count could have in 32
    // bits. It also bounds the resize below by bytes really present: a length of 20 allows (20 -
    // 4) / 4 = 4 voxels.
    if (count > (length - 4) / 4)
        return "XYZI chunk claims " + std::to_string(count) + " voxels but holds " +
               std::to_string((length - 4) / 4);
    model->voxels.resize(count);
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t *v = content + 4 + 4 * static_cast<size_t>(i);
        if (v[0] >= model->size_x || v[1] >= model->size_y || v[2] >= model->size_z)
            return "voxel " + std::to_string(i) + " at (" + std::to_string(v[0]) + ", " + std::to_string(v[1]) +
                   ", " + std::to_string(v[2]) + ") lies outside the model";
        if (v[3] == 0)
            return "voxel " + std::to_string(i) + " has colour index 0, which means empty";
        model->voxels[i] = {v[0], v[1], v[2], v[3]};
    }
    return "";
}

static std::string read_palette(const uint8_t *content, size_t length, VoxModel *model)
{
    if (length < 1024) return "RGBA chunk shorter than 1024 bytes";
    // Entry 0 lands in palette[1] and entry 254 in palette[255]; the chunk's last four bytes are
    // required but not copied.
    for (int i = 0; i < 255; i++) memcpy(model->palette[i + 1], content + 4 * i, 4);
    model->has_palette = true;
    return "";
}

// Walks the chunks lying side by side in p[0..length) and stops at the first error. The order
// matters only for SIZE before XYZI; RGBA may stand anywhere among them.
static std::string read_children(const uint8_t *p, size_t length, VoxModel *model)
{
    bool voxels_seen = false;
    while (length > 0) {
        if (length < 12) return "a chunk header is cut off";
        uint32_t content = read32(p + 4), children = read32(p + 8);
        // Added in 64 bits, since two 32-bit sizes can wrap: 4294967295 + 1 would become 0 and
        // pass. The header check above keeps length - 12 from going below zero.
        if (static_cast<uint64_t>(content) + children > length - 12)
            return std::string("chunk ") + std::string(reinterpret_cast<const char *>(p), 4) +
                   " runs past the end of its parent";
        const uint8_t *body = p + 12;
        std::string error;
        if (is_id(p, "SIZE")) error = read_size(body, content, model);
        else if (is_id(p, "XYZI")) error = read_voxels(body, content, model, &voxels_seen);
        else if (is_id(p, "RGBA")) error = read_palette(body, content, model);
        else if (is_id(p, "PACK") && content >= 4 && read32(body) != 1) error = "more than one model (PACK)";
        if (!error.empty()) return error;
        // Steps over the chunk's own children without reading them. The step is at least 12 and at
        // most length, so the loop ends and length cannot wrap.
        size_t step = 12 + static_cast<size_t>(content) + children;
        p += step;
        length -= step;
    }
    if (model->size_x == 0) return "no model (no SIZE chunk)";
    if (!voxels_seen) return "the model has no XYZI chunk";
    return "";
}

std::string parse_vox(const uint8_t *data, size_t size, VoxModel *model)
{
    *model = VoxModel();
    std::string error;
    if (size < 8 || !is_id(data, "VOX ")) error = "not a .vox file (no \"VOX \" at its start)";
    else if (size < 20 || !is_id(data + 8, "MAIN")) error = "no MAIN chunk after the header";
    else {
        uint32_t content = read32(data + 12), children = read32(data + 16);
        size_t rest = size - 20;
        // MAIN's own content is skipped and just its children are read, so bytes after the end of
        // MAIN are ignored.
        if (static_cast<uint64_t>(content) + children > rest) error = "MAIN chunk runs past the end of the file";
        else error = read_children(data + 20 + content, children, model);
    }
    // A chunk may fail after earlier ones have filled in the model, so it is cleared to keep a
    // half-read model from the caller.
    if (!error.empty()) *model = VoxModel();
    return error;
}

static void put_chunk(std::vector<uint8_t> *out, const char *id, const std::vector<uint8_t> &content)
{
    put_id(out, id);
    put32(out, static_cast<uint32_t>(content.size()));
    // The children's size: the chunks written through here have none. MAIN, which does, is written
    // by hand in encode_vox.
    put32(out, 0);
    out->insert(out->end(), content.begin(), content.end());
}

std::vector<uint8_t> encode_vox(const VoxModel &model)
{
    // The children are built first because MAIN's header, which goes ahead of them, holds their
    // total size. Sizes and voxels are written unchecked, so the caller keeps them within what
    // parse_vox accepts.
    std::vector<uint8_t> children, content;
    put32(&content, model.size_x);
    put32(&content, model.size_y);
    put32(&content, model.size_z);
    put_chunk(&children, "SIZE", content);
    content.clear();
    put32(&content, static_cast<uint32_t>(model.voxels.size()));
    for (const VoxVoxel &v : model.voxels) content.insert(content.end(), {v.x, v.y, v.z, v.color});
    put_chunk(&children, "XYZI", content);
    // Without a palette no RGBA chunk is written, so has_palette is still false when the file is
    // read back.
    if (model.has_palette) {
        content.clear();
        for (int i = 0; i < 255; i++) content.insert(content.end(), model.palette[i + 1], model.palette[i + 1] + 4);
        // Fills the last entry, bringing the chunk to 255 * 4 + 4 = 1024 bytes, the least that
        // read_palette takes.
        content.insert(content.end(), 4, 0);
        put_chunk(&children, "RGBA", content);
    }
    std::vector<uint8_t> out;
    put_id(&out, "VOX ");
    put32(&out, vox_version);
    put_id(&out, "MAIN");
    put32(&out, 0);
    put32(&out, static_cast<uint32_t>(children.size()));
    out.insert(out.end(), children.begin(), children.end());
    return out;
}
