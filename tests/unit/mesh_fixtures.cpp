/*
 * Builds small 3D models in memory and writes them to disk for tests, as OBJ, STL, PLY, glTF, GLB
 * and assbin. The cube writers share one table of corners and faces, which text helpers print
 * counted from 1 and a byte helper packs as triangles counted from 0. The glTF writers gather raw
 * bytes first, then write JSON that describes them by offset and length, with the bytes inlined as
 * base64 or put in a binary chunk. Most of those offsets are written by hand, so data and JSON
 * must change together. File names are largely fixed, so two calls on one directory can overwrite
 * each other's files, as with cube.obj and cube.mtl.
 */
#include "tests/unit/mesh_fixtures.h"

#include <assimp/scene.h>
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <assimp/Exporter.hpp>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tests/unit/support.h"
#include "tools/formats/png_io.h"

namespace {

using Bytes = std::vector<uint8_t>;

void write_text(const std::string &path, const std::string &text) { write_file(path, Bytes(text.begin(), text.end())); }

// The texture's quarters as 16 x 16 RGB.
Bytes quarters_rgb()
{
    // Listed in reading order from the top left, since row 0 is the top of the picture. The pixel
    // x = 9, y = 3 picks colour 3 / 8 * 2 + 9 / 8 = 1, green.
    const uint8_t colors[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    Bytes rgb(16 * 16 * 3);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) memcpy(&rgb[3 * (y * 16 + x)], colors[(y / 8) * 2 + x / 8], 3);
    return rgb;
}

Bytes quarters_png()
{
    Bytes png;
    // The encoder reports failure as a text, empty on success. EXPECT only records the failure, so
    // the function still returns whatever `png` then holds.
    EXPECT_EQ(encode_png_rgb(16, 16, quarters_rgb(), &png), "");
    return png;
}

// Encodes the same picture as the PNG, but with loss, so a decoded pixel is near its quarter's
// colour and need not equal it. Each quarter is 8 x 8 pixels, the size of a JPEG block, which
// keeps the sharp edges between quarters out of the brightness blocks.
Bytes quarters_jpeg()
{
    Bytes rgb = quarters_rgb();
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    // The error handler has to be in place before the compressor is created, because creation
    // itself may report through it. The standard handler ends the process on a fatal error, so no
    // call below returns a failure to test.
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char *out = nullptr;
    unsigned long size = 0;
    // With a null pointer and size 0 the library allocates the output itself and enlarges it as
    // needed. `out` and `size` hold the final values only after jpeg_finish_compress.
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = 16;
    info.image_height = 16;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space, so that is set first; the quality comes
    // after, because the defaults would replace it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 100, TRUE);
    jpeg_start_compress(&info, TRUE);
    for (int y = 0; y < 16; y++) {
        // The library takes an array of row pointers, here an array of one. A row is 3 * 16 = 48
        // bytes, so row 2 starts at byte 96.
        JSAMPROW row = &rgb[3 * 16 * y];
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    // The bytes are copied before the buffer goes. Destroying the compressor does not release that
    // buffer, which came from malloc and so needs free, not delete.
    Bytes bytes(out, out + size);
    jpeg_destroy_compress(&info);
    free(out);
    return bytes;
}

// Turns each group of three bytes into four digits of 6 bits, with '=' in place of digits that a
// short last group cannot fill. The single byte 1 gives n = 65536, so digits 0 and 16 and two
// pads: "AQ==". Empty input gives an empty string.
std::string base64(const Bytes &bytes)
{
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // Missing bytes of the last group count as zero, so the bounds tests keep the reads inside
        // the vector while the digits that are partly filled still come out right.
        uint32_t n =
            bytes[i] << 16 | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) | (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        out += digits[n >> 18 & 63];
        out += digits[n >> 12 & 63];
        out += i + 1 < bytes.size() ? digits[n >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? digits[n & 63] : '=';
    }
    return out;
}

// Appends the floats as their raw 4 bytes each, in the byte order of the machine. The glTF buffers
// are little-endian, so the result fits them on a little-endian host.
void put_floats(Bytes *b, std::initializer_list<float> values)
{
    for (float f : values) {
        uint8_t raw[4];
        memcpy(raw, &f, 4);
        b->insert(b->end(), raw, raw + 4);
    }
}

// The cube's corners and its faces (corners counted from 1), the red top first.
const int cube_corners[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}, {0, 1, 0}, {1, 1, 0}, {1, 1, 1}, {0, 1, 1}};
// Seen from outside, each face runs counterclockwise, so its normal points out: 5, 8, 7 goes along
// +z, then +x, which gives +y. The order of the faces matters too: the OBJ writers colour face 0
// apart from the others or leave it out to open the box.
const int cube_faces[6][4] = {{5, 8, 7, 6}, {1, 2, 3, 4}, {1, 5, 6, 2}, {2, 6, 7, 3}, {3, 7, 8, 4}, {4, 8, 5, 1}};

// `k` runs from 1 to 8, as in cube_faces and in OBJ files; 0 would read before the table.
std::string corner_text(int k)
{
    const int *c = cube_corners[k - 1];
    return std::to_string(c[0]) + " " + std::to_string(c[1]) + " " + std::to_string(c[2]);
}

// The cube's faces as 36 triangle corners, 16-bit indices counted from 0.
Bytes cube_index_bytes()
{
    // Splits each quad a, b, c, d into the triangles a, b, c and a, c, d, which keeps its winding.
    // The first face 5, 8, 7, 6 becomes 4, 7, 6 and 4, 6, 5. In total that is 36 indices in 72
    // bytes.
    Bytes bytes;
    for (const auto &f : cube_faces)
        for (int k : {f[0], f[1], f[2], f[0], f[2], f[3]}) {
            bytes.push_back(static_cast<uint8_t>(k - 1));
            // The high byte of a little-endian 16-bit index, zero because no index exceeds 7. The
            // assbin writer relies on this and reads only the low bytes.
            bytes.push_back(0);
        }
    return bytes;
}

// A glTF file's one buffer as it grows: each piece a view of its own with an
// accessor on it.
struct GltfBuffer {
    Bytes bytes;
    // JSON objects joined by commas, without the enclosing brackets, which buffer_fields adds.
    std::string views, accessors;
    // The number of views and also of accessors, since both grow by one together; it is therefore
    // the index of the next of either.
    int count = 0;
};

// Adds `piece` (its length a multiple of 4) as the next view, with an
// accessor of the fields `accessor` ("componentType":...,"count":...,
// "type":...); returns the accessor's index.
int add_piece(GltfBuffer *buffer, const Bytes &piece, const std::string &accessor)
{
    std::string comma = buffer->count ? "," : "";
    // The offset is the buffer's size before the piece goes in, so this has to come ahead of the
    // insert below. After a first piece of 96 bytes, the second view starts at 96. Lengths in
    // multiples of 4 keep every later offset aligned for floats.
    buffer->views += comma + R"({"buffer":0,"byteOffset":)" + std::to_string(buffer->bytes.size()) +
                     R"(,"byteLength":)" + std::to_string(piece.size()) + "}";
    buffer->accessors += comma + R"({"bufferView":)" + std::to_string(buffer->count) + "," + accessor + "}";
    buffer->bytes.insert(buffer->bytes.end(), piece.begin(), piece.end());
    return buffer->count++;
}

// The buffer, its views and its accessors as the last fields of the file.
std::string buffer_fields(const GltfBuffer &buffer)
{
    // Starts without a comma and ends without one, so the caller puts a comma before it and closes
    // the file's object after it. Call it once the last piece is in, as the lengths and the base64
    // text are taken at this moment.
    return R"("buffers":[{"byteLength":)" + std::to_string(buffer.bytes.size()) +
           R"(,"uri":"data:application/octet-stream;base64,)" + base64(buffer.bytes) + R"("}],"bufferViews":[)" +
           buffer.views + R"(],"accessors":[)" + buffer.accessors + "]";
}

}  // namespace

std::string write_cube_obj(const std::string &dir)
{
    write_text(dir + "/cube.mtl", "newmtl red\nKd 1 0 0\nnewmtl blue\nKd 0 0 1\n");
    std::string obj = "mtllib cube.mtl\n";
    for (int k = 1; k <= 8; k++) obj += "v " + corner_text(k) + "\n";
    for (int f = 0; f < 6; f++) {
        // A usemtl line holds until the next one, so faces 2 to 5 need none and stay blue.
        obj += f == 0 ? "usemtl red\n" : f == 1 ? "usemtl blue\n" : "";
        obj += "f " + std::to_string(cube_faces[f][0]) + " " + std::to_string(cube_faces[f][1]) + " " +
               std::to_string(cube_faces[f][2]) + " " + std::to_string(cube_faces[f][3]) + "\n";
    }
    write_text(dir + "/cube.obj", obj);
    return dir + "/cube.obj";
}

std::string write_two_cubes_obj(const std::string &dir, const std::string &name, int east)
{
    std::string path = dir + "/" + name;
    write_text(path + ".mtl", "newmtl red\nKd 1 0 0\nnewmtl blue\nKd 0 0 1\n");
    std::string obj = "mtllib " + name + ".mtl\n";
    for (int cube = 0; cube < 2; cube++) {
        for (int k = 1; k <= 8; k++) {
            const int *c = cube_corners[k - 1];
            char line[80];
            // Only x is shifted. Each cube writes its own 8 corners even where `east` is 1 and the
            // cubes touch, so the two never share a vertex by index.
            snprintf(line, sizeof line, "v %d %d %d\n", c[0] + cube * east, c[1], c[2]);
            obj += line;
        }
        obj += cube == 0 ? "usemtl red\n" : "usemtl blue\n";
        for (const auto &f : cube_faces) {
            char line[80];
            // OBJ numbers vertices through the whole file, so the second cube's faces count on
            // from 8: 5 8 7 6 becomes 13 16 15 14.
            snprintf(line, sizeof line, "f %d %d %d %d\n", f[0] + 8 * cube, f[1] + 8 * cube, f[2] + 8 * cube,
                     f[3] + 8 * cube);
            obj += line;
        }
    }
    write_text(path + ".obj", obj);
    return path + ".obj";
}

// `kind` also serves as the file extension, and anything other than "obj" and "stl" is written as
// PLY. STL output leaves `rgb` out.
std::string write_cube_as(const std::string &dir, const std::string &kind, const uint8_t *rgb)
{
    // Begins with a space so that it can follow a vertex's coordinates directly; without `rgb` it
    // is empty and the PLY lines end after z.
    std::string text,
        color = rgb ? " " + std::to_string(rgb[0]) + " " + std::to_string(rgb[1]) + " " + std::to_string(rgb[2]) : "";
    if (kind == "obj") {
        std::string kd;
        // This branch reads `rgb` without a test, so "obj" needs a colour. MTL wants fractions
        // from 0 to 1: the byte 51 becomes 0.200000.
        for (int c = 0; c < 3; c++) kd += " " + std::to_string(rgb[c] / 255.0);
        write_text(dir + "/cube.mtl", "newmtl one\nKd" + kd + "\n");
        text = "mtllib cube.mtl\nusemtl one\n";
        for (int k = 1; k <= 8; k++) text += "v " + corner_text(k) + "\n";
        for (const auto &f : cube_faces)
            text += "f " + std::to_string(f[0]) + " " + std::to_string(f[1]) + " " + std::to_string(f[2]) + " " +
                    std::to_string(f[3]) + "\n";
    } else if (kind == "stl") {
        text = "solid cube\n";
        for (const auto &f : cube_faces)
            for (int half = 0; half < 2; half++) {
                // A zero normal states no direction, which leaves it to the order of the corners.
                text += "facet normal 0 0 0\nouter loop\n";
                // The two halves fan out from the first corner: the top face gives 5, 8, 7 and
                // then 5, 7, 6.
                for (int k : {f[0], f[1 + half], f[2 + half]}) text += "vertex " + corner_text(k) + "\n";
                text += "endloop\nendfacet\n";
            }
        text += "endsolid cube\n";
    } else {
        // The header has to list exactly what the vertex lines hold, in their order, so the three
        // colour properties appear under the same condition that fills `color`.
        text = std::string(
                   "ply\nformat ascii 1.0\nelement vertex 8\nproperty float x\nproperty float y\nproperty float z\n") +
               (rgb ? "property uchar red\nproperty uchar green\nproperty uchar blue\n" : "") +
               "element face 6\nproperty list uchar int vertex_indices\nend_header\n";
        for (int k = 1; k <= 8; k++) text += corner_text(k) + color + "\n";
        // Each PLY face begins with its number of corners and counts them from 0, hence the 4 and
        // the subtraction.
        for (const auto &f : cube_faces)
            text += "4 " + std::to_string(f[0] - 1) + " " + std::to_string(f[1] - 1) + " " + std::to_string(f[2] - 1) +
                    " " + std::to_string(f[3] - 1) + "\n";
    }
    write_text(dir + "/cube." + kind, text);
    return dir + "/cube." + kind;
}

// Corner (i, j) of the torus: i around the ring, j around the tube.
static std::string torus_corner_text(int i, int j)
{
    const int around = torus_around, tube = torus_tube;
    // `a` is the angle around the y axis, `b` the angle around the tube, and `r` the distance from
    // the axis, between 0.6 and 1.4. For i = 0, j = 3, `b` is 90 degrees and `r` is 1, so the
    // corner is 1, 0.4, 0.
    double a = 2 * M_PI * i / around, b = 2 * M_PI * j / tube, r = 1 + 0.4 * std::cos(b);
    char text[96];
    snprintf(text, sizeof text, "%.6f %.6f %.6f", r * std::cos(a), 0.4 * std::sin(b), r * std::sin(a));
    return text;
}

std::string write_torus_as(const std::string &dir, const std::string &kind, const uint8_t *rgb)
{
    // The grid closes on itself both ways, so there are as many quads as corners, 24 * 12 = 288,
    // and `corners` serves for both counts in the PLY header.
    const int around = torus_around, tube = torus_tube, corners = around * tube;
    // Kept apart so that one loop can fill both, although the file needs all vertices ahead of the
    // faces.
    std::string vertices, faces;
    for (int i = 0; i < around; i++)
        for (int j = 0; j < tube; j++) {
            if (kind == "obj") vertices += "v ";
            vertices += torus_corner_text(i, j);
            // Both kinds read `rgb`, here or for the material below, so unlike the cube the torus
            // must be given a colour.
            if (kind == "ply")
                for (int c = 0; c < 3; c++) vertices.append(" ").append(std::to_string(rgb[c]));
            vertices += "\n";
            // The quad from corner (i, j) to (i + 1, j + 1), turned outwards;
            // OBJ counts corners from 1.
            const int base = kind == "obj" ? 1 : 0,
                      quad[4] = {i * tube + j, (i + 1) % around * tube + j, (i + 1) % around * tube + (j + 1) % tube,
                                 i * tube + (j + 1) % tube};
            faces += kind == "obj" ? "f" : "4";
            // The remainders join the last row to the first. For i = 23, j = 11 the quad is 287,
            // 11, 0, 276, which OBJ writes as 288 12 1 277.
            for (int k : quad) faces.append(" ").append(std::to_string(k + base));
            faces += "\n";
        }
    std::string text;
    if (kind == "obj") {
        std::string kd;
        for (int c = 0; c < 3; c++) kd += " " + std::to_string(rgb[c] / 255.0);
        write_text(dir + "/torus.mtl", "newmtl one\nKd" + kd + "\n");
        text = "mtllib torus.mtl\nusemtl one\n" + vertices + faces;
    } else {
        text = "ply\nformat ascii 1.0\nelement vertex " + std::to_string(corners) +
               "\nproperty float x\nproperty float y\nproperty float z\nproperty uchar red\n"
               "property uchar green\nproperty uchar blue\nelement face " +
               std::to_string(corners) + "\nproperty list uchar int vertex_indices\nend_header\n" + vertices + faces;
    }
    write_text(dir + "/torus." + kind, text);
    return dir + "/torus." + kind;
}

std::string write_open_box_obj(const std::string &dir)
{
    std::string obj;
    for (int k = 1; k <= 8; k++) obj += "v " + corner_text(k) + "\n";
    // Starts at 1 to skip the top face. The eight corners all stay in use, as the four sides reach
    // up to the upper ones.
    for (int f = 1; f < 6; f++)
        obj += "f " + std::to_string(cube_faces[f][0]) + " " + std::to_string(cube_faces[f][1]) + " " +
               std::to_string(cube_faces[f][2]) + " " + std::to_string(cube_faces[f][3]) + "\n";
    write_text(dir + "/open.obj", obj);
    return dir + "/open.obj";
}

std::string write_open_quad_obj(const std::string &dir)
{
    write_text(dir + "/quad.mtl", "newmtl green\nKd 0 1 0\n");
    // The corners run as on the cube's bottom face, so by the right-hand rule the square faces
    // down, to -y.
    write_text(dir + "/quad.obj", "mtllib quad.mtl\nv 0 0 0\nv 1 0 0\nv 1 0 1\nv 0 0 1\nusemtl green\nf 1 2 3 4\n");
    return dir + "/quad.obj";
}

std::string write_textured_quad_obj(const std::string &dir, const std::string &texture_name)
{
    // The length test keeps the subtraction from wrapping below zero on a short name. Only a
    // lower-case ".jpg" after at least one character selects JPEG; other names, ".jpeg" among
    // them, get PNG bytes.
    bool jpeg = texture_name.size() > 4 && texture_name.substr(texture_name.size() - 4) == ".jpg";
    write_file(dir + "/" + texture_name, jpeg ? quarters_jpeg() : quarters_png());
    write_text(dir + "/textured.mtl", "newmtl picture\nKd 1 1 1\nmap_Kd " + texture_name + "\n");
    // OBJ counts v upwards from the bottom of the picture, so the corner (0, 0, 0) with UV (0, 0)
    // shows the blue quarter and (1, 0, 1) with UV (1, 1) the green one.
    write_text(dir + "/textured.obj",
               "mtllib textured.mtl\nv 0 0 0\nv 1 0 0\nv 1 0 1\nv 0 0 1\n"
               "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nusemtl picture\nf 1/1 2/2 3/3 4/4\n");
    return dir + "/textured.obj";
}

std::string write_huge_textures_obj(const std::string &dir)
{
    // Only the start of a PNG, without any pixel data. The point is the size it declares: at 3
    // bytes a pixel, each picture would take 6000 * 6000 * 3 = 108,000,000 bytes once decoded,
    // though the file itself is tiny.
    const Bytes header = {0x89, 'P',  'N',  'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0,
                          0,    0x17, 0x70, 0,   0,    0x17, 0x70, 8,    2, 0, 0, 0,  0,   0,   0,   0};
    write_file(dir + "/huge1.png", header);
    write_file(dir + "/huge2.png", header);
    write_text(dir + "/huge.mtl", "newmtl one\nKd 1 0 0\nmap_Kd huge1.png\nnewmtl two\nKd 0 0 1\nmap_Kd huge2.png\n");
    // The triangles share corners 1 and 3, and each has its own material, so a reader that handles
    // both triangles meets both textures.
    write_text(dir + "/huge.obj",
               "mtllib huge.mtl\nv 0 0 0\nv 1 0 0\nv 1 0 1\nv 0 0 1\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
               "usemtl one\nf 1/1 2/2 3/3\nusemtl two\nf 1/1 3/3 4/4\n");
    return dir + "/huge.obj";
}

// The triangle (0, 0, 0), (1, 0, 0), (0, 1, 0) as glTF 2.0 with its data
// inline, accessor 0 its corners and 1 their colours (red, green, blue), with
// the scene's root nodes `roots` and the nodes, meshes and materials `parts`.
static std::string colored_triangle_gltf(const std::string &roots, const std::string &parts)
{
    // Corners take 9 floats or 36 bytes, colours 12 floats or 48 bytes, 84 in all; the lengths and
    // offsets in the JSON below repeat these numbers. `parts` has to end with a comma, because the
    // buffers follow it directly.
    Bytes data;
    put_floats(&data, {0, 0, 0, 1, 0, 0, 0, 1, 0});
    // Four floats a corner, the last being alpha 1, to match the VEC4 accessor.
    put_floats(&data, {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1});
    return R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[)" + roots + "]}]," + parts +
           R"("buffers":[{"byteLength":84,"uri":"data:application/octet-stream;base64,)" + base64(data) +
           R"("}],"bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":36},)"
           R"({"buffer":0,"byteOffset":36,"byteLength":48}],)"
           R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3",)"
           R"("min":[0,0,0],"max":[1,1,0]},{"bufferView":1,"componentType":5126,"count":3,"type":"VEC4"}]})";
}

std::string write_vertex_color_gltf(const std::string &dir)
{
    write_text(
        dir + "/colored.gltf",
        colored_triangle_gltf(
            "0", R"("nodes":[{"mesh":0}],"meshes":[{"primitives":[{"attributes":{"POSITION":0,"COLOR_0":1}}]}],)"));
    return dir + "/colored.gltf";
}

std::string write_shared_mesh_gltf(const std::string &dir)
{
    // Nodes 0 and 1 refer to the same mesh 0, so its data is stored once and placed twice. Mesh 1
    // reuses accessor 0 for its corners and simply leaves out COLOR_0.
    write_text(
        dir + "/shared.gltf",
        colored_triangle_gltf("0,1,2", R"("nodes":[{"mesh":0},{"mesh":0,"translation":[3,0,0]},)"
                                       R"({"mesh":1,"translation":[0,0,2]}],)"
                                       R"("meshes":[{"primitives":[{"attributes":{"POSITION":0,"COLOR_0":1}}]},)"
                                       R"({"primitives":[{"attributes":{"POSITION":0},"material":0}]}],)"
                                       R"("materials":[{"pbrMetallicRoughness":{"baseColorFactor":[1,0,0,1]}}],)"));
    return dir + "/shared.gltf";
}

std::string write_animated_cubes_gltf(const std::string &dir)
{
    // The buffer's layout, which the JSON repeats: corners 96 bytes from 0, indices 72 from 96,
    // times 12 from 168, places 36 from 180, 216 in all. Both meshes use the same corners and
    // indices and differ only in material.
    Bytes data;
    for (const auto &c : cube_corners)
        put_floats(&data, {static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2])});
    Bytes indices = cube_index_bytes();
    data.insert(data.end(), indices.begin(), indices.end());
    put_floats(&data, {0, 1, 2});                    // seconds
    put_floats(&data, {2, 0, 0, 4, 0, 0, 6, 0, 0});  // the blue cube's place then
    // Node 1 rests at (2, 0, 0), the same place as the first key. An animated translation replaces
    // the node's own rather than adding to it, so with linear steps the cube is at x = 3 after
    // half a second.
    std::string json = R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0,1]}],)"
                       R"("nodes":[{"mesh":0},{"mesh":1,"translation":[2,0,0]}],)"
                       R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1,"material":0}]},)"
                       R"({"primitives":[{"attributes":{"POSITION":0},"indices":1,"material":1}]}],)"
                       R"("materials":[{"pbrMetallicRoughness":{"baseColorFactor":[1,0,0,1]}},)"
                       R"({"pbrMetallicRoughness":{"baseColorFactor":[0,0,1,1]}}],)"
                       R"("animations":[{"channels":[{"sampler":0,"target":{"node":1,"path":"translation"}}],)"
                       R"("samplers":[{"input":2,"output":3,"interpolation":"LINEAR"}]}],)"
                       R"("buffers":[{"byteLength":216,"uri":"data:application/octet-stream;base64,)";
    json += base64(data);
    json += R"("}],"bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":96},)"
            R"({"buffer":0,"byteOffset":96,"byteLength":72},{"buffer":0,"byteOffset":168,"byteLength":12},)"
            R"({"buffer":0,"byteOffset":180,"byteLength":36}],)"
            R"("accessors":[{"bufferView":0,"componentType":5126,"count":8,"type":"VEC3",)"
            R"("min":[0,0,0],"max":[1,1,1]},{"bufferView":1,"componentType":5123,"count":36,"type":"SCALAR"},)"
            R"({"bufferView":2,"componentType":5126,"count":3,"type":"SCALAR","min":[0],"max":[2]},)"
            R"({"bufferView":3,"componentType":5126,"count":3,"type":"VEC3"}]})";
    write_text(dir + "/moving.gltf", json);
    return dir + "/moving.gltf";
}

std::string write_animated_textured_gltf(const std::string &dir)
{
    write_file(dir + "/quarters.png", quarters_png());
    // The pieces in order are corners 48 bytes, UVs 32, indices 12, times 8 and places 24, which
    // gives the offsets 0, 48, 80, 92 and 100 and the total of 124 in the JSON.
    Bytes data;
    put_floats(&data, {0, 0, 0, 1, 0, 0, 1, 0.6f, 1, 0, 0.6f, 1});  // a sloping square
    // Each v is 1 minus the one in the OBJ version, so the corner (0, 0, 0) has (0, 1) here and
    // shows the same blue quarter.
    put_floats(&data, {0, 1, 1, 1, 1, 0, 0, 0});                    // glTF counts v down
    for (int k : {0, 1, 2, 0, 2, 3}) {
        data.push_back(static_cast<uint8_t>(k));
        data.push_back(0);
    }
    put_floats(&data, {0, 1});                 // seconds
    put_floats(&data, {0, 0, 0, 0.5f, 0, 0});  // the square's place then
    // The sampler names no interpolation, and glTF then takes LINEAR. The picture is referred to
    // by its bare name, so it has to lie beside the model.
    std::string json =
        R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],)"
        R"("meshes":[{"primitives":[{"attributes":{"POSITION":0,"TEXCOORD_0":1},"indices":2,"material":0}]}],)"
        R"("materials":[{"pbrMetallicRoughness":{"baseColorTexture":{"index":0}}}],)"
        R"("textures":[{"source":0}],"images":[{"uri":"quarters.png"}],)"
        R"("animations":[{"channels":[{"sampler":0,"target":{"node":0,"path":"translation"}}],)"
        R"("samplers":[{"input":3,"output":4}]}],)"
        R"("buffers":[{"byteLength":124,"uri":"data:application/octet-stream;base64,)";
    json += base64(data);
    json += R"("}],"bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":48},)"
            R"({"buffer":0,"byteOffset":48,"byteLength":32},{"buffer":0,"byteOffset":80,"byteLength":12},)"
            R"({"buffer":0,"byteOffset":92,"byteLength":8},{"buffer":0,"byteOffset":100,"byteLength":24}],)"
            R"("accessors":[{"bufferView":0,"componentType":5126,"count":4,"type":"VEC3",)"
            R"("min":[0,0,0],"max":[1,0.6,1]},{"bufferView":1,"componentType":5126,"count":4,"type":"VEC2"},)"
            R"({"bufferView":2,"componentType":5123,"count":6,"type":"SCALAR"},)"
            R"({"bufferView":3,"componentType":5126,"count":2,"type":"SCALAR","min":[0],"max":[1]},)"
            R"({"bufferView":4,"componentType":5126,"count":2,"type":"VEC3"}]})";
    write_text(dir + "/sliding.gltf", json);
    return dir + "/sliding.gltf";
}

std::string write_embedded_texture_gltf(const std::string &dir, bool binary)
{
    Bytes data;
    put_floats(&data, {0, 0, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1});
    // glTF counts v down from the top of the picture.
    put_floats(&data, {0, 1, 1, 1, 1, 0, 0, 0});
    // The triangles 0, 1, 2 and 0, 2, 3 as little-endian 16-bit values. They bring the mesh to 48
    // + 32 + 12 = 92 bytes, a multiple of 4, so a picture placed after it starts aligned.
    const uint8_t indices[12] = {0, 0, 1, 0, 2, 0, 0, 0, 2, 0, 3, 0};
    data.insert(data.end(), indices, indices + 12);
    Bytes png = quarters_png();
    // Text: the buffer and the picture as data URIs. Binary: both in the
    // file's binary chunk, the picture after the 92 bytes of the mesh.
    std::string image = R"({"uri":"data:image/png;base64,)" + base64(png) + R"("})";
    std::string buffer = R"({"byteLength":92,"uri":"data:application/octet-stream;base64,)" + base64(data) + R"("})";
    std::string picture_view;
    if (binary) {
        image = R"({"bufferView":3,"mimeType":"image/png"})";
        // A GLB's first buffer has no uri, which is what ties it to the binary chunk. The length
        // leaves out the zeros that pad the chunk later, as glTF allows the chunk to be up to 3
        // bytes longer than its buffer.
        buffer = R"({"byteLength":)" + std::to_string(92 + png.size()) + "}";
        // Goes in as the last view, index 3, so the three accessors of the mesh keep their view
        // numbers in both forms. The leading comma belongs to it because the text form adds
        // nothing here.
        picture_view = R"(,{"buffer":0,"byteOffset":92,"byteLength":)" + std::to_string(png.size()) + "}";
        data.insert(data.end(), png.begin(), png.end());
    }
    std::string json =
        R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],)"
        R"("meshes":[{"primitives":[{"attributes":{"POSITION":0,"TEXCOORD_0":1},"indices":2,"material":0}]}],)"
        R"("materials":[{"pbrMetallicRoughness":{"baseColorTexture":{"index":0}}}],)"
        R"("textures":[{"source":0}],"images":[)" +
        image + R"(],"buffers":[)" + buffer +
        R"(],"bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":48},)"
        R"({"buffer":0,"byteOffset":48,"byteLength":32},{"buffer":0,"byteOffset":80,"byteLength":12})" +
        picture_view +
        R"(],"accessors":[{"bufferView":0,"componentType":5126,"count":4,"type":"VEC3",)"
        R"("min":[0,0,0],"max":[1,0,1]},{"bufferView":1,"componentType":5126,"count":4,"type":"VEC2"},)"
        R"({"bufferView":2,"componentType":5123,"count":6,"type":"SCALAR"}]})";
    if (!binary) {
        write_text(dir + "/embedded.gltf", json);
        return dir + "/embedded.gltf";
    }
    // GLB: a 12-byte header, then a JSON chunk padded with spaces and a
    // binary chunk padded with zeros, each after its length and type.
    while (json.size() % 4) json += ' ';
    while (data.size() % 4) data.push_back(0);
    // Writes the low byte first, as GLB requires. That is why the tags below look reversed as
    // numbers: 0x46546C67 comes out as the bytes 67 6C 54 46, which read "glTF".
    auto put_u32 = [](Bytes *b, uint32_t v) {
        for (int i = 0; i < 4; i++) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    Bytes glb;
    put_u32(&glb, 0x46546C67);  // "glTF"
    put_u32(&glb, 2);
    // The whole file: 12 bytes of header, then 8 bytes of length and type ahead of each chunk. The
    // sizes are taken after the padding, so this total and both chunk lengths include it.
    put_u32(&glb, static_cast<uint32_t>(12 + 8 + json.size() + 8 + data.size()));
    put_u32(&glb, static_cast<uint32_t>(json.size()));
    put_u32(&glb, 0x4E4F534A);  // "JSON"
    glb.insert(glb.end(), json.begin(), json.end());
    put_u32(&glb, static_cast<uint32_t>(data.size()));
    put_u32(&glb, 0x004E4942);  // "BIN"
    glb.insert(glb.end(), data.begin(), data.end());
    write_file(dir + "/embedded.glb", glb);
    return dir + "/embedded.glb";
}

std::string write_skinned_bar_gltf(const std::string &dir)
{
    // The parts: red, blue and green, each a box of `length` along +x from `west`.
    struct Part {
        float west, length;
        // An index into the skin's list of joints, not a node number: 0 is node 1 and 1 is node 2.
        uint8_t joint;
        float weight;
    };
    // The green part names joint 0 but with weight 0, so no bone holds it. The blue part's only
    // weight is 0.5, so its expected place depends on the reader scaling the sum up to 1.
    const Part parts[3] = {{0, 2, 0, 1}, {2.5f, 2, 1, 0.5f}, {0, 1, 0, 0}};
    GltfBuffer buffer;
    std::string primitives;
    for (int k = 0; k < 3; k++) {
        const Part &part = parts[k];
        Bytes corners, joints, weights;
        for (const auto &c : cube_corners) {
            put_floats(&corners, {part.west + part.length * c[0], static_cast<float>(c[1]), static_cast<float>(c[2])});
            // Every corner has four joint slots and four weights; the unused ones are joint 0 with
            // weight 0. As single bytes the joints still take 4 per corner, so the piece is 32
            // bytes and meets add_piece's rule on length.
            joints.insert(joints.end(), {part.joint, 0, 0, 0});
            put_floats(&weights, {part.weight, 0, 0, 0});
        }
        std::string low = std::to_string(part.west), high = std::to_string(part.west + part.length);
        // The four pieces are added in separate statements, which fixes their order: part `k` gets
        // the accessors 4k to 4k + 3. The indices start from 0 in each part, because each has its
        // own corners.
        int position = add_piece(
            &buffer, corners,
            R"("componentType":5126,"count":8,"type":"VEC3","min":[)" + low + R"(,0,0],"max":[)" + high + ",1,1]");
        int joint = add_piece(&buffer, joints, R"("componentType":5121,"count":8,"type":"VEC4")");
        int weight = add_piece(&buffer, weights, R"("componentType":5126,"count":8,"type":"VEC4")");
        int index = add_piece(&buffer, cube_index_bytes(), R"("componentType":5123,"count":36,"type":"SCALAR")");
        primitives += std::string(k ? "," : "") + R"({"attributes":{"POSITION":)" + std::to_string(position) +
                      R"(,"JOINTS_0":)" + std::to_string(joint) + R"(,"WEIGHTS_0":)" + std::to_string(weight) +
                      R"(},"indices":)" + std::to_string(index) + R"(,"material":)" + std::to_string(k) + "}";
    }
    Bytes matrices;
    put_floats(&matrices, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});    // the first bone's: none
    // glTF stores matrices by columns, so the translation stands in the last four numbers. It
    // undoes the second bone's place at rest, (2, 1, 0), so that without a turn the blue half
    // stays where its corners say.
    put_floats(&matrices, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -2, -1, 0, 1});  // the second's: back from (2, 1, 0)
    int inverse_bind = add_piece(&buffer, matrices, R"("componentType":5126,"count":2,"type":"MAT4")");
    Bytes times, turns;
    put_floats(&times, {0, 1});
    const float half_sqrt2 = 0.70710678f;
    // A quaternion as x, y, z, w holds the sine and cosine of half the angle, here 45 degrees. At
    // the end the corner (4.5, 0, 0) goes to (2.5, -1, 0) relative to the bone, turns to (1, 2.5,
    // 0) and lands at (3, 3.5, 0).
    put_floats(&turns, {0, 0, 0, 1, 0, 0, half_sqrt2, half_sqrt2});  // none, then 90 degrees about +z
    int input = add_piece(&buffer, times, R"("componentType":5126,"count":2,"type":"SCALAR","min":[0],"max":[1])");
    int output = add_piece(&buffer, turns, R"("componentType":5126,"count":2,"type":"VEC4")");
    // Node 2 is left out of the scene's roots because it hangs from node 1. The mesh's node 0
    // stands apart from the bones, and glTF ignores its translation for skinned corners.
    std::string json =
        R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0,1]}],)"
        R"("nodes":[{"mesh":0,"skin":0,"translation":[0,2,0]},{"children":[2]},{"translation":[2,1,0]}],)"
        R"("skins":[{"joints":[1,2],"inverseBindMatrices":)" +
        std::to_string(inverse_bind) + R"(}],"meshes":[{"primitives":[)" + primitives +
        R"(]}],"materials":[{"pbrMetallicRoughness":{"baseColorFactor":[1,0,0,1]}},)"
        R"({"pbrMetallicRoughness":{"baseColorFactor":[0,0,1,1]}},)"
        R"({"pbrMetallicRoughness":{"baseColorFactor":[0,1,0,1]}}],)"
        R"("animations":[{"channels":[{"sampler":0,"target":{"node":2,"path":"rotation"}}],)"
        R"("samplers":[{"input":)" +
        std::to_string(input) + R"(,"output":)" + std::to_string(output) + "}]}]," + buffer_fields(buffer) + "}";
    write_text(dir + "/bar.gltf", json);
    return dir + "/bar.gltf";
}

std::string write_skinned_cube_assbin(const std::string &dir, const std::string &bone_name)
{
    // Since the scene deletes its contents, everything attached below is allocated with new or
    // new[] and is not deleted here. Two owners must not share one array.
    aiScene scene;  // it deletes what hangs from it
    scene.mRootNode = new aiNode("root");
    aiNode *children[2] = {new aiNode("bone"), new aiNode("twin")};
    // Copies the two pointers into the root's own array and sets their parent, so the local array
    // may go out of scope.
    scene.mRootNode->addChildren(2, children);
    for (aiNode *node : {scene.mRootNode, children[1]}) {
        node->mNumMeshes = 1;
        // Root and "twin" draw the same mesh 0, but each needs its own index array, as each node
        // deletes the one it holds.
        node->mMeshes = new unsigned[1]{0};
    }
    scene.mNumMaterials = 1;
    scene.mMaterials = new aiMaterial *[1] { new aiMaterial() };
    aiMesh *mesh = new aiMesh();
    mesh->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
    mesh->mNumVertices = 8;
    mesh->mVertices = new aiVector3D[8];
    for (int k = 0; k < 8; k++)
        mesh->mVertices[k] = aiVector3D(static_cast<float>(cube_corners[k][0]), static_cast<float>(cube_corners[k][1]),
                                        static_cast<float>(cube_corners[k][2]));
    Bytes indices = cube_index_bytes();
    mesh->mNumFaces = static_cast<unsigned>(indices.size() / 6);
    mesh->mFaces = new aiFace[mesh->mNumFaces];
    for (unsigned f = 0; f < mesh->mNumFaces; f++) {
        mesh->mFaces[f].mNumIndices = 3;
        // A triangle is 6 bytes, three 16-bit indices, of which the even bytes are the low ones.
        // Triangle 0 gets 4, 7 and 6; the 72 bytes make 12 triangles.
        mesh->mFaces[f].mIndices = new unsigned[3]{indices[6 * f], indices[6 * f + 2], indices[6 * f + 4]};
    }
    aiBone *bone = new aiBone();
    // The animation below names "bone" regardless, so with another name here the node still moves
    // but the mesh's bone matches no node.
    bone->mName = bone_name;
    // The mesh has vertices 0 to 7, so 1000 lies outside it. Vertices 3 and 4 appear twice, first
    // with a sound weight and then with the broken one, while 6 and 7 have nothing but 0.5.
    const aiVertexWeight weights[] = {{0, 1},    {1, 1},    {2, 1},    {3, 1},   {4, 1}, {5, 1},
                                      {6, 0.5f}, {7, 0.5f}, {1000, 1}, {3, NAN}, {4, -5}};
    bone->mNumWeights = sizeof weights / sizeof weights[0];
    bone->mWeights = new aiVertexWeight[bone->mNumWeights];
    std::copy(weights, weights + bone->mNumWeights, bone->mWeights);
    mesh->mNumBones = 1;
    mesh->mBones = new aiBone *[1] { bone };
    scene.mNumMeshes = 1;
    scene.mMeshes = new aiMesh *[1] { mesh };
    aiNodeAnim *channel = new aiNodeAnim();
    channel->mNodeName = "bone";
    channel->mNumPositionKeys = 2;
    // Key times are in ticks, and at one tick per second below they are seconds too.
    channel->mPositionKeys = new aiVectorKey[2]{{0, aiVector3D(0, 0, 0)}, {1, aiVector3D(2, 0, 0)}};
    aiAnimation *animation = new aiAnimation();
    animation->mDuration = 1;
    animation->mTicksPerSecond = 1;
    animation->mNumChannels = 1;
    animation->mChannels = new aiNodeAnim *[1] { channel };
    scene.mNumAnimations = 1;
    scene.mAnimations = new aiAnimation *[1] { animation };
    Assimp::Exporter exporter;
    // A failed export is recorded with the exporter's own message but does not stop the function,
    // which returns the path either way.
    EXPECT_EQ(exporter.Export(&scene, "assbin", dir + "/skin.assbin"), aiReturn_SUCCESS) << exporter.GetErrorString();
    return dir + "/skin.assbin";
}
