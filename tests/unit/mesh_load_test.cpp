// Meshes read through Assimp: the triangles and their colour sources (the
// material's diffuse colour, vertex colours, PNG and JPEG textures beside the
// model or inside it), the up axis a COLLADA file declares, and files that
// cannot be used.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>

#include "tests/unit/mesh_fixtures.h"
#include "tests/unit/support.h"
#include "tools/import/mesh_load.h"

namespace {

struct Color {
    int r, g, b;
};

Color color_at(const MeshSoup &soup, size_t t, double w0, double w1, double w2)
{
    uint8_t rgb[3];
    mesh_color_at(soup, t, w0, w1, w2, rgb);
    return {rgb[0], rgb[1], rgb[2]};
}

void expect_near(Color got, Color want, int tolerance, const std::string &what)
{
    EXPECT_LE(std::abs(got.r - want.r), tolerance) << what << " red " << got.r;
    EXPECT_LE(std::abs(got.g - want.g), tolerance) << what << " green " << got.g;
    EXPECT_LE(std::abs(got.b - want.b), tolerance) << what << " blue " << got.b;
}

MeshSoup load(const std::string &path, bool file_axes = false)
{
    MeshSoup soup;
    EXPECT_EQ(load_mesh(path, file_axes, &soup), "");
    return soup;
}

// Each test writes its fixtures into a scratch folder of its own.
class MeshLoad : public testing::Test {
protected:
    void SetUp() override { dir = enter_scratch_dir(); }
    void TearDown() override { leave_scratch_dir(); }
    std::string dir;
};

// The triangle's mean corner height (y) in the model.
double mean_y(const MeshSoup &soup, size_t t)
{
    return (soup.corners[9 * t + 1] + soup.corners[9 * t + 4] + soup.corners[9 * t + 7]) / 3;
}

TEST_F(MeshLoad, MaterialColoursOfAnObjWithItsMtl)
{
    MeshSoup cube = load(write_cube_obj(dir));
    ASSERT_EQ(cube.triangle_count(), 12u);
    int red = 0;
    for (size_t t = 0; t < 12; t++) {
        bool top = mean_y(cube, t) == 1.0;
        EXPECT_EQ(cube.shade[t], MeshShade::diffuse);
        expect_near(color_at(cube, t, 1, 0, 0), top ? Color{255, 0, 0} : Color{0, 0, 255}, 0,
                    "triangle " + std::to_string(t));
        red += top;
    }
    EXPECT_EQ(red, 2);
    EXPECT_EQ(cube.up, "+y");
}

// The texture's quarters, sampled inside each quarter of the
// square: UV (0, 0) is the bottom left of the picture.
void expect_quarters(const MeshSoup &soup, int tolerance, const std::string &what)
{
    ASSERT_EQ(soup.triangle_count(), 2u) << what;
    ASSERT_EQ(soup.textures.size(), 1u) << what;
    struct Case {
        double x, z;
        Color want;
    } cases[] = {
        {0.2, 0.7, {255, 0, 0}}, {0.8, 0.7, {0, 255, 0}}, {0.2, 0.3, {0, 0, 255}}, {0.8, 0.3, {255, 255, 255}}};
    for (const Case &k : cases) {
        int found = 0;
        for (size_t t = 0; t < 2; t++) {
            // Barycentric weights of (x, z) in the triangle's corners (x, z).
            const float *c = &soup.corners[9 * t];
            double x0 = c[0], z0 = c[2], x1 = c[3], z1 = c[5], x2 = c[6], z2 = c[8];
            double d = (x1 - x0) * (z2 - z0) - (x2 - x0) * (z1 - z0);
            double w1 = ((k.x - x0) * (z2 - z0) - (x2 - x0) * (k.z - z0)) / d;
            double w2 = ((x1 - x0) * (k.z - z0) - (k.x - x0) * (z1 - z0)) / d;
            if (w1 < 0 || w2 < 0 || w1 + w2 > 1) continue;
            EXPECT_EQ(soup.shade[t], MeshShade::texture) << what;
            expect_near(color_at(soup, t, 1 - w1 - w2, w1, w2), k.want, tolerance,
                        what + " at " + std::to_string(k.x) + "," + std::to_string(k.z));
            found++;
        }
        EXPECT_EQ(found, 1) << what;
    }
}

TEST_F(MeshLoad, TexturesBesideTheModelAndInsideIt)
{
    expect_quarters(load(write_textured_quad_obj(dir, "quarters.png")), 0, "PNG beside an OBJ");
    expect_quarters(load(write_textured_quad_obj(dir, "quarters.jpg")), 8, "JPEG beside an OBJ");
    expect_quarters(load(write_embedded_texture_gltf(dir)), 0, "PNG inside a glTF");
    expect_quarters(load(write_embedded_texture_gltf(dir, true)), 0, "PNG inside a GLB");
    // A texture named where its author kept it is found beside the model.
    std::string model = write_textured_quad_obj(dir, "quarters.png");
    std::string mtl = "newmtl picture\nKd 1 1 1\nmap_Kd C:\\art\\quarters.png\n";
    write_file(dir + "/textured.mtl", std::vector<unsigned char>(mtl.begin(), mtl.end()));
    expect_quarters(load(model), 0, "PNG named by a Windows path");
}

TEST_F(MeshLoad, VertexColoursOfAGltf)
{
    MeshSoup soup = load(write_vertex_color_gltf(dir));
    ASSERT_EQ(soup.triangle_count(), 1u);
    EXPECT_EQ(soup.shade[0], MeshShade::vertex_colors);
    expect_near(color_at(soup, 0, 1, 0, 0), {255, 0, 0}, 0, "first corner");
    expect_near(color_at(soup, 0, 0, 0, 1), {0, 0, 255}, 0, "last corner");
    expect_near(color_at(soup, 0, 0.5, 0.5, 0), {128, 128, 0}, 1, "between the first two");
}

// A mesh that two nodes place gives its triangle at both places, with its
// vertex colours at both, and a mesh without them beside it its material's.
TEST_F(MeshLoad, AMeshPlacedTwiceBesideAnotherColouredOtherwise)
{
    MeshSoup soup = load(write_shared_mesh_gltf(dir));
    ASSERT_EQ(soup.triangle_count(), 3u);
    const float moved[3][3] = {{0, 0, 0}, {3, 0, 0}, {0, 0, 2}}, corners[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    for (size_t t = 0; t < 3; t++)
        for (int c = 0; c < 3; c++)
            for (int a = 0; a < 3; a++)
                EXPECT_EQ(soup.corners[9 * t + 3 * c + a], corners[c][a] + moved[t][a])
                    << "triangle " << t << " corner " << c << " axis " << a;
    for (size_t t = 0; t < 2; t++) {
        EXPECT_EQ(soup.shade[t], MeshShade::vertex_colors) << t;
        expect_near(color_at(soup, t, 0, 1, 0), {0, 255, 0}, 0, "second corner, triangle " + std::to_string(t));
        expect_near(color_at(soup, t, 0, 0, 1), {0, 0, 255}, 0, "last corner, triangle " + std::to_string(t));
    }
    EXPECT_EQ(soup.shade[2], MeshShade::diffuse);
    expect_near(color_at(soup, 2, 0, 0, 1), {255, 0, 0}, 0, "the material's colour");
}

// A binary little-endian PLY of the vertices `xyz` (three floats each, and
// with `rgb` three bytes of colour each) and the triangles `corners`.
std::vector<unsigned char> binary_ply(const std::vector<float> &xyz, const std::vector<uint8_t> &rgb,
                                      const std::vector<int32_t> &corners)
{
    size_t vertices = xyz.size() / 3;
    std::string text = "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(vertices) +
                       "\nproperty float x\nproperty float y\nproperty float z\n" +
                       (rgb.empty() ? "" : "property uchar red\nproperty uchar green\nproperty uchar blue\n") +
                       "element face " + std::to_string(corners.size() / 3) +
                       "\nproperty list uchar int vertex_indices\nend_header\n";
    std::vector<unsigned char> ply(text.begin(), text.end());
    auto put = [&](const void *bytes, size_t n) {
        const unsigned char *b = static_cast<const unsigned char *>(bytes);
        ply.insert(ply.end(), b, b + n);  // the tests run on little-endian machines
    };
    for (size_t v = 0; v < vertices; v++) {
        put(&xyz[3 * v], 12);
        if (!rgb.empty()) put(&rgb[3 * v], 3);
    }
    for (size_t t = 0; t < corners.size(); t += 3) {
        ply.push_back(3);
        put(&corners[t], 12);
    }
    return ply;
}

// A large mesh whose faces are read in shares keeps its triangles in the
// file's order when some lie at no finite point: face f of a binary PLY
// stands at x = f, and every 997th has a corner at x = NaN.
TEST_F(MeshLoad, TrianglesAtNoFinitePointAreLeftOutInOrder)
{
    const int faces = 100000;
    std::vector<float> xyz;
    std::vector<int32_t> corners;
    for (int f = 0; f < faces; f++) {
        float x = f % 997 == 3 ? NAN : static_cast<float>(f);
        xyz.insert(xyz.end(), {x, 0, 0, static_cast<float>(f), 1, 0, static_cast<float>(f), 0, 1});
        corners.insert(corners.end(), {3 * f, 3 * f + 1, 3 * f + 2});
    }
    write_file(dir + "/many.ply", binary_ply(xyz, {}, corners));
    MeshSoup soup = load(dir + "/many.ply");
    std::vector<float> want;
    for (int f = 0; f < faces; f++)
        if (f % 997 != 3) want.push_back(static_cast<float>(f));
    ASSERT_EQ(soup.triangle_count(), want.size());
    size_t wrong = 0;
    for (size_t t = 0; t < want.size(); t++)
        wrong += soup.corners[9 * t] != want[t] || soup.corners[9 * t + 3] != want[t] || soup.corners[9 * t + 8] != 1;
    EXPECT_EQ(wrong, 0u);
}

// The reader needs little more memory than Assimp's parse: a closed grid of
// a million vertex-coloured triangles (a 20 MB PLY) reads within a memory
// limit of 136 MiB.
TEST_F(MeshLoad, AMillionTrianglesReadWithinTheirOwnMemory)
{
    const int around = 1000, across = 500;
    std::vector<float> xyz;
    std::vector<uint8_t> rgb;
    std::vector<int32_t> corners;
    for (int i = 0; i < around; i++)
        for (int j = 0; j < across; j++) {
            xyz.insert(xyz.end(), {static_cast<float>(i), static_cast<float>(j), static_cast<float>((i + j) % 7)});
            rgb.insert(rgb.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(j), 128});
            auto at = [&](int a, int b) { return (a % around) * across + b % across; };
            corners.insert(corners.end(),
                           {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    write_file(dir + "/million.ply", binary_ply(xyz, rgb, corners));
    MeshReaderLimits saved = mesh_reader_limits;
    mesh_reader_limits.memory_mib = 136;
    MeshSoup soup;
    std::string error = load_mesh(dir + "/million.ply", false, &soup);
    mesh_reader_limits = saved;
    ASSERT_EQ(error, "");
    EXPECT_EQ(soup.triangle_count(), 2u * around * across);
    expect_near(color_at(soup, 2 * (7 * across + 9), 1, 0, 0), {7, 9, 128}, 0, "the first corner of quad (7, 9)");
}

// While a large PLY is read, its faces' memory goes back to the system in
// steps (the index lists that lie back to back as whole pages): every
// corner and every corner's colour of the 600,000 triangles, over more than
// two such steps, still comes out as the file has it, in the file's order.
TEST_F(MeshLoad, ALargePlyGivingItsFacesBackKeepsEveryCornerAndColour)
{
    const int around = 600, across = 500, vertices = around * across;
    std::vector<float> xyz;
    std::vector<uint8_t> rgb;
    for (int v = 0; v < vertices; v++) {
        xyz.insert(xyz.end(), {static_cast<float>(v % around), static_cast<float>(v / around), 0.25f * (v % 13)});
        rgb.insert(rgb.end(), {static_cast<uint8_t>(v % 251), static_cast<uint8_t>(v / 251), static_cast<uint8_t>(v)});
    }
    // Corners spread over the whole vertex list, none of the three alike.
    std::vector<int32_t> corners;
    for (int t = 0; t < 2 * vertices; t++)
        for (int k = 0; k < 3; k++) corners.push_back(static_cast<int32_t>((7919LL * t + 104729LL * k) % vertices));
    write_file(dir + "/large.ply", binary_ply(xyz, rgb, corners));
    MeshSoup soup = load(dir + "/large.ply");
    ASSERT_EQ(soup.triangle_count(), corners.size() / 3);
    ASSERT_FALSE(soup.colors.empty());
    size_t wrong = 0;
    for (size_t c = 0; c < corners.size(); c++) {
        size_t v = static_cast<size_t>(corners[c]);
        for (int a = 0; a < 3; a++) wrong += soup.corners[3 * c + a] != xyz[3 * v + a];
        for (int a = 0; a < 3; a++) wrong += soup.colors[4 * c + a] != rgb[3 * v + a];
        wrong += soup.colors[4 * c + 3] != 255;
    }
    EXPECT_EQ(wrong, 0u);
}

// A missing texture is left out with a warning; the material's colour stands in.
TEST_F(MeshLoad, MissingTextureFallsBackToTheMaterial)
{
    std::string model = write_textured_quad_obj(dir, "gone.png");
    ASSERT_EQ(remove((dir + "/gone.png").c_str()), 0);
    MeshSoup soup = load(model);
    ASSERT_EQ(soup.warnings.size(), 1u);
    EXPECT_NE(soup.warnings[0].find("gone.png"), std::string::npos) << soup.warnings[0];
    EXPECT_TRUE(soup.textures.empty());
    EXPECT_EQ(soup.shade[0], MeshShade::diffuse);
    expect_near(color_at(soup, 0, 1, 0, 0), {255, 255, 255}, 0, "diffuse");
}

// The sample's COLLADA file declares Z_UP: its z becomes the soup's y (up),
// unless the file's own axes are asked for.
TEST_F(MeshLoad, ColladaUpAxis)
{
    std::string path = std::string(MIRVO_SAMPLES_DIR) + "/alien_bot1.dae";
    MeshSoup turned = load(path), own = load(path, true);
    ASSERT_EQ(turned.triangle_count(), own.triangle_count());
    ASSERT_GT(own.triangle_count(), 100u);
    size_t differ = 0;
    for (size_t i = 0; i < own.corners.size(); i += 3) {
        differ += std::fabs(turned.corners[i] - own.corners[i]) > 1e-5;
        differ += std::fabs(turned.corners[i + 1] - own.corners[i + 2]) > 1e-5;
        differ += std::fabs(turned.corners[i + 2] + own.corners[i + 1]) > 1e-5;
    }
    EXPECT_EQ(differ, 0u);
    EXPECT_EQ(own.textures.size(), 1u);
    EXPECT_EQ(own.shade[0], MeshShade::texture);
}

TEST_F(MeshLoad, FilesThatAreNotModels)
{
    write_file(dir + "/noise.obj", {'v', ' ', 'x', '\n', 'f', ' ', '9', '\n'});
    write_file(dir + "/points.obj", {'v', ' ', '0', ' ', '0', ' ', '0', '\n'});
    for (std::string name : {"noise.obj", "points.obj", "absent.stl"}) {
        MeshSoup soup;
        std::string error = load_mesh(dir + "/" + name, false, &soup);
        EXPECT_NE(error.find(name), std::string::npos) << error;
        EXPECT_EQ(soup.triangle_count(), 0u);
    }
}

// Triangle strips, as ASCII and as little-endian binary: each instance of
// the element is a strip, -1 restarts it, every second triangle is turned
// to keep the winding, and a join's triangles with a repeated corner are
// left out. Vertex k stands at (k, k * k, 0), so each corner shows its index.
TEST_F(MeshLoad, PlyTriangleStripsAreReadWhole)
{
    const std::string head = "ply\nformat ";
    const std::string rest =
        " 1.0\nelement vertex 8\nproperty float x\nproperty float y\nproperty float z\n"
        "element tristrips 2\nproperty list uchar int vertex_indices\nend_header\n";
    // Strip one: 0 1 2 3 -1 4 5 6; strip two: 5 5 6 7 (a join, then one triangle).
    const std::vector<std::vector<int>> strips = {{0, 1, 2, 3, -1, 4, 5, 6}, {5, 5, 6, 7}};
    const std::vector<std::vector<int>> want = {{0, 1, 2}, {2, 1, 3}, {4, 5, 6}, {6, 5, 7}};
    std::ostringstream lines;
    lines << head << "ascii" << rest;
    for (int k = 0; k < 8; k++) lines << k << " " << k * k << " 0\n";
    for (const auto &strip : strips) {
        lines << strip.size();
        for (int i : strip) lines << " " << i;
        lines << "\n";
    }
    std::string ascii = lines.str();
    write_file(dir + "/strips.ply", std::vector<unsigned char>(ascii.begin(), ascii.end()));
    std::string text = head + "binary_little_endian" + rest;
    std::vector<unsigned char> binary(text.begin(), text.end());
    auto put = [&](const void *bytes, size_t n) {
        const unsigned char *b = static_cast<const unsigned char *>(bytes);
        binary.insert(binary.end(), b, b + n);  // the tests run on little-endian machines
    };
    for (int k = 0; k < 8; k++) {
        const float xyz[3] = {static_cast<float>(k), static_cast<float>(k * k), 0};
        put(xyz, sizeof xyz);
    }
    for (const auto &strip : strips) {
        binary.push_back(static_cast<unsigned char>(strip.size()));
        for (int32_t i : strip) put(&i, 4);
    }
    write_file(dir + "/binary.ply", binary);
    for (std::string name : {"strips.ply", "binary.ply"}) {
        MeshSoup soup = load(dir + "/" + name);
        ASSERT_EQ(soup.triangle_count(), want.size()) << name;
        for (size_t t = 0; t < want.size(); t++)
            for (int c = 0; c < 3; c++) {
                float k = soup.corners[9 * t + 3 * c];
                EXPECT_EQ(k, want[t][c]) << name << " triangle " << t << " corner " << c;
                EXPECT_EQ(soup.corners[9 * t + 3 * c + 1], k * k) << name << " triangle " << t << " corner " << c;
            }
    }
}

}  // namespace

// Vertex colours given as floats become bytes as lround rounds the channel
// clamped to 0..1 and scaled to 255: below 0 and NaN give 0, above 1 and
// infinity 255, and values near a half step round as lround rounds them.
TEST_F(MeshLoad, FloatVertexColoursClampedAndRoundedAsLroundRounds)
{
    const char *const channels[] = {"-1",       "0", "0.0019607", "0.0019608", "0.25", "0.5", "0.998039",
                                    "0.998040", "1", "2.5",       "nan",       "inf",  "-inf"};
    const int count = sizeof channels / sizeof channels[0];
    std::ostringstream ply;
    ply << "ply\nformat ascii 1.0\nelement vertex " << 3 * count
        << "\nproperty float x\nproperty float y\nproperty float z\n"
           "property float red\nproperty float green\nproperty float blue\nproperty float alpha\n"
           "element face "
        << count << "\nproperty list uchar int vertex_indices\nend_header\n";
    for (int k = 0; k < count; k++)  // one triangle a value, on its red channel alone
        for (int i = 0; i < 3; i++) ply << k + (i == 1) << " " << (i == 2) << " 0 " << channels[k] << " 0 1 1\n";
    for (int k = 0; k < count; k++) ply << "3 " << 3 * k << " " << 3 * k + 1 << " " << 3 * k + 2 << "\n";
    const std::string text = ply.str();
    write_file(dir + "/colours.ply", std::vector<unsigned char>(text.begin(), text.end()));
    MeshSoup soup = load(dir + "/colours.ply");
    ASSERT_EQ(soup.triangle_count(), static_cast<size_t>(count));
    ASSERT_FALSE(soup.colors.empty());
    for (int k = 0; k < count; k++) {
        float c = std::strtof(channels[k], nullptr);
        long want = std::isnan(c) ? 0 : std::lround(std::fmin(std::fmax(c, 0.0f), 1.0f) * 255);
        EXPECT_EQ(soup.colors[12 * k], want) << channels[k];
        EXPECT_EQ(soup.colors[12 * k + 1], 0) << channels[k];
        EXPECT_EQ(soup.colors[12 * k + 3], 255) << channels[k];
    }
}
