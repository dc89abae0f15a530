#include "tests/unit/vox_bytes.h"

namespace vox_bytes {

void put32(Bytes &b, uint32_t v)
{
    for (int i = 0; i < 4; i++) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

Bytes chunk(const char *id, const Bytes &content, const Bytes &children)
{
    Bytes b(id, id + 4);
    put32(b, static_cast<uint32_t>(content.size()));
    put32(b, static_cast<uint32_t>(children.size()));
    b.insert(b.end(), content.begin(), content.end());
    b.insert(b.end(), children.begin(), children.end());
    return b;
}

Bytes size_chunk(uint32_t x, uint32_t y, uint32_t z)
{
    Bytes c;
    put32(c, x);
    put32(c, y);
    put32(c, z);
    return chunk("SIZE", c);
}

void add_box(std::vector<VoxVoxel> *voxels, int x0, int y0, int z0, int x1, int y1, int z1, uint8_t color)
{
    for (int x = x0; x < x1; x++)
        for (int y = y0; y < y1; y++)
            for (int z = z0; z < z1; z++)
                voxels->push_back({static_cast<uint8_t>(x), static_cast<uint8_t>(y), static_cast<uint8_t>(z), color});
}

Bytes xyzi_chunk(const std::vector<VoxVoxel> &voxels, uint32_t claimed)
{
    Bytes c;
    put32(c, claimed == UINT32_MAX ? static_cast<uint32_t>(voxels.size()) : claimed);
    for (const VoxVoxel &v : voxels) c.insert(c.end(), {v.x, v.y, v.z, v.color});
    return chunk("XYZI", c);
}

Bytes rgba_chunk(const std::vector<std::vector<uint8_t>> &rgba, size_t length)
{
    Bytes c;
    for (const auto &entry : rgba) c.insert(c.end(), entry.begin(), entry.end());
    c.resize(length);
    return chunk("RGBA", c);
}

static void put_string(Bytes &b, const std::string &s)
{
    put32(b, static_cast<uint32_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
}

static void put_dict(Bytes &b, const Dict &dict)
{
    put32(b, static_cast<uint32_t>(dict.size()));
    for (const auto &[key, value] : dict) {
        put_string(b, key);
        put_string(b, value);
    }
}

Bytes transform_node(int id, int child, int layer, const std::vector<Dict> &frames, const Dict &attributes)
{
    Bytes c;
    put32(c, static_cast<uint32_t>(id));
    put_dict(c, attributes);
    put32(c, static_cast<uint32_t>(child));
    put32(c, UINT32_MAX);
    put32(c, static_cast<uint32_t>(layer));
    put32(c, static_cast<uint32_t>(frames.size()));
    for (const Dict &f : frames) put_dict(c, f);
    return chunk("nTRN", c);
}

Bytes group_node(int id, const std::vector<int> &children)
{
    Bytes c;
    put32(c, static_cast<uint32_t>(id));
    put_dict(c, {});
    put32(c, static_cast<uint32_t>(children.size()));
    for (int child : children) put32(c, static_cast<uint32_t>(child));
    return chunk("nGRP", c);
}

Bytes shape_node(int id, const std::vector<std::pair<int, Dict>> &models)
{
    Bytes c;
    put32(c, static_cast<uint32_t>(id));
    put_dict(c, {});
    put32(c, static_cast<uint32_t>(models.size()));
    for (const auto &[model, attributes] : models) {
        put32(c, static_cast<uint32_t>(model));
        put_dict(c, attributes);
    }
    return chunk("nSHP", c);
}

Bytes layer_chunk(int id, const Dict &attributes)
{
    Bytes c;
    put32(c, static_cast<uint32_t>(id));
    put_dict(c, attributes);
    put32(c, UINT32_MAX);
    return chunk("LAYR", c);
}

Bytes file_of(const std::vector<Bytes> &children)
{
    Bytes kids;
    for (const Bytes &c : children) kids.insert(kids.end(), c.begin(), c.end());
    Bytes b = {'V', 'O', 'X', ' '};
    put32(b, 150);
    Bytes main = chunk("MAIN", {}, kids);
    b.insert(b.end(), main.begin(), main.end());
    return b;
}

}  // namespace vox_bytes
