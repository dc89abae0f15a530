// Meshes into the volume on the generated arrangement: a closed cube fills
// its fitted box, red from its red top and blue from its blue sides; an open
// square fills nothing as a solid and its layer with --shell; textures and
// vertex colours colour the cells over them; mirvo-convert reports and
// refuses as a user sees it.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <set>
#include <sstream>
#include <string>

#include "data/volume.h"
#include "tests/unit/mesh_fixtures.h"
#include "tests/unit/support.h"
#include "tools/formats/colors.h"
#include "tools/formats/layer_map.h"
#include "tools/import/model_fit.h"
#include "tools/import/model_import.h"

namespace {

class MeshConvert : public testing::Test {
protected:
    void SetUp() override
    {
        reset_program_state();
        load_generated_top_view();
        disc = measure_disc();
        dir = enter_scratch_dir();
    }
    void TearDown() override { leave_scratch_dir(); }

    ImportCells import(const std::string &path, int shell = -1, bool majority = false, bool exact = false)
    {
        ModelOptions options;
        options.fit.fit = "centre";  // where to_display expects it
        options.shell = shell;
        options.majority = majority;
        options.exact = exact;
        ImportCells cells = empty_import_cells();
        ImportCounts counts;
        EXPECT_EQ(mesh_to_cells(path, options, &cells, &counts), "");
        return cells;
    }

    // The display point of a model point, by the centred fit of `box`.
    void to_display(const ModelBox &box, const double model[3], double out[3])
    {
        Placement place;
        ASSERT_EQ(place_model(box, FitOptions(), "+y", disc, &place), "");
        apply_affine(place.to_display, model, out);
    }

    Disc disc;
    std::string dir;
};

uint8_t at(const ImportCells &cells, int post, int layer)
{
    return cells[static_cast<size_t>(post) * layer_count + layer];
}

int index_of(uint8_t r, uint8_t g, uint8_t b)
{
    const uint8_t rgb[3] = {r, g, b};
    return model_color_index(rgb, false);
}

// The posts with a pixel whose centre, or whose box when `boxes`, lies in
// the square of side `side` about the disc's centre.
std::set<int> posts_over_square(const Disc &disc, double side, bool boxes)
{
    std::set<int> posts;
    double lo_x = disc.center_x - side / 2, hi_x = disc.center_x + side / 2;
    double lo_v = disc.center_v - side / 2, hi_v = disc.center_v + side / 2;
    for (int v = 0; v < top_view_size; v++)
        for (int x = 0; x < top_view_size; x++) {
            int p = pixel_post[v * top_view_size + x];
            bool over = boxes ? x <= hi_x && x + 1 > lo_x && v <= hi_v && v + 1 > lo_v
                              : x + 0.5 >= lo_x && x + 0.5 < hi_x && v + 0.5 >= lo_v && v + 0.5 < hi_v;
            if (p >= 0 && over) posts.insert(p);
        }
    return posts;
}

std::set<int> filled_posts(const ImportCells &cells, int layer)
{
    std::set<int> posts;
    for (int p = 0; p < post_count; p++)
        if (at(cells, p, layer)) posts.insert(p);
    return posts;
}

// Fitted, the unit cube's top is a square inscribed in the disc (side
// r * sqrt 2) and its height half as many layers.
TEST_F(MeshConvert, ClosedCubeFillsItsFittedBoxInItsFacesColours)
{
    ImportCells cells = import(write_cube_obj(dir));
    double side = disc.radius * std::sqrt(2.0), half_height = side / 4;
    std::set<int> over = posts_over_square(disc, side, false);
    ASSERT_GT(over.size(), 300u);
    int red = index_of(255, 0, 0), blue = index_of(0, 0, 255), top = -1, bottom = -1;
    for (int l = 0; l < layer_count; l++) {
        bool inside = std::fabs(l + 0.5 - layer_count / 2.0) < half_height;
        EXPECT_EQ(filled_posts(cells, l), inside ? over : std::set<int>()) << "layer " << l;
        if (inside && top < 0) top = l;
        if (inside) bottom = l;
    }
    ASSERT_GT(bottom - top, 40);
    // Posts whose pixels all lie at least two pixels inside the square's edge.
    std::set<int> inner;
    for (int p : over) {
        bool within = true;
        for_post_pixels(p, [&](int x, int v) {
            within = within && std::fabs(x + 0.5 - disc.center_x) + 0.5 <= side / 2 - 2 &&
                     std::fabs(v + 0.5 - disc.center_v) + 0.5 <= side / 2 - 2;
        });
        if (within) inner.insert(p);
    }
    ASSERT_GT(inner.size(), 200u);
    int wrong = 0;
    for (int p : over) {
        for (int l = top; l <= bottom; l++) wrong += at(cells, p, l) != red && at(cells, p, l) != blue;
        if (!inner.count(p)) continue;
        EXPECT_EQ(at(cells, p, top), red) << "post " << p;
        EXPECT_EQ(at(cells, p, bottom), blue) << "post " << p;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_NE(red, blue);

    // --coverage majority: at half height, where every colour is the sides'
    // blue, a post is filled when more of its pixel centres lie inside than
    // outside.
    ImportCells majority = import(dir + "/cube.obj", -1, true);
    std::set<int> most;
    for (int p = 0; p < post_count; p++) {
        int in = 0, out = 0;
        for_post_pixels(p, [&](int x, int v) {
            bool inside =
                std::fabs(x + 0.5 - disc.center_x) < side / 2 && std::fabs(v + 0.5 - disc.center_v) < side / 2;
            (inside ? in : out)++;
        });
        if (in > out) most.insert(p);
    }
    EXPECT_EQ(filled_posts(majority, 32), most);
    EXPECT_LT(most.size(), over.size());
}

// The same cube as STL and PLY fills the same cells; without colours of
// their own, every cell has the one colour Assimp gives such files.
TEST_F(MeshConvert, StlAndPlyFillTheSameCells)
{
    ImportCells obj = import(write_cube_obj(dir));
    for (std::string kind : {"stl", "ply"}) {
        ImportCells other = import(write_cube_as(dir, kind));
        std::set<int> colors;
        int differ = 0;
        for (int c = 0; c < volume_size; c++) {
            differ += (obj[c] != 0) != (other[c] != 0);
            if (other[c]) colors.insert(other[c]);
        }
        EXPECT_EQ(differ, 0) << kind;
        EXPECT_EQ(colors.size(), 1u) << kind;
    }
}

// Up to `size` bytes from `fd`, waiting at most a minute for each part.
size_t read_within_a_minute(int fd, uint8_t *out, size_t size)
{
    size_t got = 0;
    pollfd answer = {fd, POLLIN, 0};
    while (got < size && poll(&answer, 1, 60000) == 1) {
        ssize_t n = read(fd, out + got, size - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    return got;
}

// The threads a conversion's passes share are kept for its passes alone: a
// process forked after one (as mirvo-convert forks for each file of a batch)
// converts as its parent did instead of waiting for threads it does not
// have.
TEST_F(MeshConvert, AForkedProcessConvertsAsItsParentDid)
{
    const std::string path = write_two_cubes_obj(dir, "two", 3);
    const ImportCells parent = import(path);
    int pipe_fd[2];
    ASSERT_EQ(pipe(pipe_fd), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipe_fd[0]);
        const ImportCells cells = import(path);
        bool sent = write(pipe_fd[1], cells.data(), cells.size()) == static_cast<ssize_t>(cells.size());
        _exit(sent ? 0 : 1);
    }
    close(pipe_fd[1]);
    ImportCells cells(parent.size());
    size_t got = read_within_a_minute(pipe_fd[0], cells.data(), cells.size());
    close(pipe_fd[0]);
    kill(child, SIGKILL);  // a child still waiting for threads it does not have
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(got, cells.size()) << "the child's status " << status;
    EXPECT_TRUE(cells == parent);
    EXPECT_GT(std::count_if(parent.begin(), parent.end(), [](uint8_t k) { return k != 0; }), 0);
}

// A cube or a torus of one colour fills the same cells in that colour
// whether the colour is its material's or its vertices', under every cell
// rule (the torus's round sides leave posts with as many pixels inside as
// outside, which the majority leaves empty).
TEST_F(MeshConvert, OneColourFromMaterialOrVerticesFillsTheSameCells)
{
    const uint8_t red[3] = {255, 0, 0};
    struct Case {
        int shell;
        bool majority;
    } cases[] = {{-1, false}, {-1, true}, {0, false}, {1, false}};
    for (auto write : {write_cube_as, write_torus_as})
        for (const Case &k : cases) {
            ImportCells material = import(write(dir, "obj", red), k.shell, k.majority);
            ImportCells vertices = import(write(dir, "ply", red), k.shell, k.majority);
            int filled = 0, wrong = 0;
            for (int c = 0; c < volume_size; c++) {
                filled += material[c] != 0;
                wrong += material[c] != vertices[c] || (material[c] != 0 && material[c] != index_of(255, 0, 0));
            }
            EXPECT_GT(filled, 1000) << "shell " << k.shell;
            EXPECT_EQ(wrong, 0) << (write == write_cube_as ? "cube" : "torus") << ", shell " << k.shell
                                << (k.majority ? " majority" : "");
        }
}

// A unit cube whose faces are split into n x n squares, each square one of
// `colors` in turn (as RGB at its own four corners), as ASCII PLY.
std::string write_checkered_cube(const std::string &dir, int n, const std::vector<const uint8_t *> &colors)
{
    std::string vertices, faces;
    int count = 0;
    for (int axis = 0; axis < 3; axis++)
        for (int side = 0; side < 2; side++)
            for (int i = 0; i < n; i++)
                for (int j = 0; j < n; j++) {
                    const uint8_t *rgb = colors[(count / 4) % colors.size()];
                    for (int k = 0; k < 4; k++) {
                        double p[3];
                        int di = k == 1 || k == 2, dj = k >= 2;
                        p[axis] = side;
                        p[(axis + 1) % 3] = static_cast<double>(i + (side ? dj : di)) / n;
                        p[(axis + 2) % 3] = static_cast<double>(j + (side ? di : dj)) / n;
                        char line[96];
                        snprintf(line, sizeof line, "%.6f %.6f %.6f %d %d %d\n", p[0], p[1], p[2], rgb[0], rgb[1],
                                 rgb[2]);
                        vertices += line;
                    }
                    faces += "4 " + std::to_string(count) + " " + std::to_string(count + 1) + " " +
                             std::to_string(count + 2) + " " + std::to_string(count + 3) + "\n";
                    count += 4;
                }
    std::string text = "ply\nformat ascii 1.0\nelement vertex " + std::to_string(count) +
                       "\nproperty float x\nproperty float y\nproperty float z\nproperty uchar red\n"
                       "property uchar green\nproperty uchar blue\nelement face " +
                       std::to_string(count / 4) + "\nproperty list uchar int vertex_indices\nend_header\n" + vertices +
                       faces;
    write_file(dir + "/checkered.ply", std::vector<unsigned char>(text.begin(), text.end()));
    return dir + "/checkered.ply";
}

// A cube checkered in palette colours gives cells of mixed votes, ties
// among them: they come out the same whether every sample's colour is
// tried (--exact) or the votes stop once the winner is certain.
TEST_F(MeshConvert, MixedCellsTakeTheSameColourWithExactColours)
{
    std::vector<const uint8_t *> colors;  // four colours of entries outside the layout's
    for (int k = 1; colors.size() < 4; k++)
        if (!is_layout_entry(k) && model_color_index(palette_rgb[k], true) == k) colors.push_back(palette_rgb[k]);
    std::string path = write_checkered_cube(dir, 24, colors);
    for (int shell : {-1, 1})
        for (bool majority : {false, true}) {
            ImportCells quick = import(path, shell, majority), exact = import(path, shell, majority, true);
            std::set<int> indices;
            int differ = 0;
            for (int c = 0; c < volume_size; c++) {
                differ += quick[c] != exact[c];
                indices.insert(quick[c]);
            }
            EXPECT_EQ(differ, 0) << "shell " << shell << (majority ? " majority" : "");
            EXPECT_GE(indices.size(), 4u) << "shell " << shell;
        }
}

// The open square lies at half height, on the boundary above layer 32. It
// encloses nothing, so on its own it fills what --shell 0 fills.
TEST_F(MeshConvert, OpenSquareFillsItsSurface)
{
    std::string quad = write_open_quad_obj(dir);
    double side = disc.radius * std::sqrt(2.0);
    std::set<int> under = posts_over_square(disc, side, true);
    ImportCells solid = import(quad), surface = import(quad, 0), thicker = import(quad, 1);
    EXPECT_EQ(solid, surface);
    int green = index_of(0, 255, 0);
    for (int l = 0; l < layer_count; l++) EXPECT_EQ(filled_posts(surface, l), l == 32 ? under : std::set<int>()) << l;
    for (int p : under) EXPECT_EQ(at(surface, p, 32), green);
    // One step more: the layers above and below, and the posts beside.
    EXPECT_EQ(filled_posts(thicker, 31), under);
    EXPECT_EQ(filled_posts(thicker, 33), under);
    std::set<int> wider = filled_posts(thicker, 32);
    EXPECT_GT(wider.size(), under.size() + 20);
    for (int p : under) EXPECT_TRUE(wider.count(p));
    EXPECT_TRUE(filled_posts(thicker, 30).empty());
}

// The cube without its top still holds what the closed cube holds.
TEST_F(MeshConvert, OpenBoxFillsTheClosedBoxsCells)
{
    ImportCells closed = import(write_cube_as(dir, "stl")), open = import(write_open_box_obj(dir));
    int differ = 0;
    for (int c = 0; c < volume_size; c++) differ += (closed[c] != 0) != (open[c] != 0);
    EXPECT_EQ(differ, 0);
    EXPECT_GT(volume_size - std::count(open.begin(), open.end(), 0), 10000);
}

// Inside each quarter of the textured square, the cell under it has the
// quarter's colour: a PNG beside an OBJ, inside a glTF and inside a GLB.
TEST_F(MeshConvert, TexturesColourTheCellsUnderThem)
{
    const ModelBox box = {{0, 0, 0}, {1, 0, 1}};
    struct Case {
        double x, z;
        uint8_t rgb[3];
    } cases[] = {
        {0.2, 0.7, {255, 0, 0}}, {0.8, 0.7, {0, 255, 0}}, {0.2, 0.3, {0, 0, 255}}, {0.8, 0.3, {255, 255, 255}}};
    for (const std::string &model : {write_textured_quad_obj(dir, "quarters.png"), write_embedded_texture_gltf(dir),
                                     write_embedded_texture_gltf(dir, true)}) {
        ImportCells cells = import(model, 0);
        for (const Case &k : cases) {
            const double point[3] = {k.x, 0, k.z};
            double d[3];
            to_display(box, point, d);
            int post = pixel_post[static_cast<int>(d[1]) * top_view_size + static_cast<int>(d[0])];
            ASSERT_GE(post, 0);
            EXPECT_EQ(at(cells, post, static_cast<int>(d[2])), index_of(k.rgb[0], k.rgb[1], k.rgb[2]))
                << model << " at " << k.x << "," << k.z;
        }
    }
}

// Near each corner of the glTF triangle, its cell takes that corner's colour.
TEST_F(MeshConvert, VertexColoursColourTheCellsNearThem)
{
    ImportCells cells = import(write_vertex_color_gltf(dir), 0);
    const ModelBox box = {{0, 0, 0}, {1, 1, 0}};
    struct Case {
        double x, y;
        int channel;
    } cases[] = {{0.08, 0.08, 0}, {0.84, 0.08, 1}, {0.08, 0.84, 2}};
    for (const Case &k : cases) {
        const double point[3] = {k.x, k.y, 0};
        double d[3];
        to_display(box, point, d);
        int post = pixel_post[static_cast<int>(d[1]) * top_view_size + static_cast<int>(d[0])];
        ASSERT_GE(post, 0);
        int index = at(cells, post, static_cast<int>(d[2]));
        ASSERT_NE(index, 0) << k.x << "," << k.y;
        const uint8_t *rgb = palette_rgb[index];
        for (int c = 0; c < 3; c++) {
            if (c == k.channel) continue;
            EXPECT_GT(rgb[k.channel], rgb[c] + 60) << "corner " << k.channel << " index " << index;
        }
    }
}

TEST_F(MeshConvert, TheToolReportsTrianglesAndRefusesAnEmptyResult)
{
    write_cube_obj(dir);
    write_open_quad_obj(dir);
    std::string tool = std::string("'") + MIRVO_CONVERT_TOOL + "' --data '" + generated_data_dir() + "' ";
    CommandRun cube = run_command(tool + "cube.obj cube.hol");
    ASSERT_EQ(cube.status, 0) << cube.output;
    std::vector<unsigned char> hol = read_file(dir + "/cube.hol");
    ASSERT_EQ(hol.size(), static_cast<size_t>(volume_size));
    long cells = volume_size - std::count(hol.begin(), hol.end(), 0);
    EXPECT_NE(cube.output.find("cube.obj: 12 triangles read, 0 outside the volume, "), std::string::npos)
        << cube.output;
    EXPECT_NE(cube.output.find(" on pixels of no post, " + std::to_string(cells) + " cells written"), std::string::npos)
        << cube.output;

    // A flat mesh and an open one convert, each with a warning that says why.
    write_open_box_obj(dir);
    struct Case {
        const char *model, *warning;
    } cases[] = {
        {"quad.obj",
         "quad.obj: the mesh encloses nothing (a single sheet, or flat), so it is converted as its "
         "surface, as --shell 0 would\n"},
        {"open.obj",
         "open.obj: the mesh is not closed: inside is where its faces wind around a point more than "
         "half way\n"},
    };
    // The warnings but the placement's (a flat model loses a little to the hub).
    auto other_warnings = [](const std::string &output) {
        std::istringstream lines(output);
        int count = 0;
        for (std::string line; std::getline(lines, line);)
            count +=
                line.find("warning") != std::string::npos && line.find("on pixels of no post (") == std::string::npos;
        return count;
    };
    for (const Case &k : cases) {
        CommandRun run = run_command(tool + k.model + " out.hol");
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find(std::string("warning: ") + k.warning), std::string::npos) << run.output;
        EXPECT_EQ(other_warnings(run.output), 1) << run.output;
        std::vector<unsigned char> out = read_file(dir + "/out.hol");
        ASSERT_EQ(out.size(), static_cast<size_t>(volume_size)) << k.model;
        EXPECT_GT(volume_size - std::count(out.begin(), out.end(), 0), 500) << k.model;
    }
    CommandRun closed = run_command(tool + "cube.obj cube.hol");
    EXPECT_EQ(closed.output.find("warning"), std::string::npos) << closed.output;

    // Off the disc (--fit none puts the unit cube on the corner pixel of the
    // top view), the message says so, and what helps.
    CommandRun off = run_command(tool + "--fit none cube.obj off.hol");
    EXPECT_EQ(off.status, 1) << off.output;
    EXPECT_NE(off.output.find("no cell of the volume is filled, so nothing is written (every one of the 12 "
                              "triangles lies outside the volume or on pixels of no post"),
              std::string::npos)
        << off.output;
    EXPECT_EQ(access((dir + "/off.hol").c_str(), F_OK), -1);
    CommandRun shell = run_command(tool + "--shell 0 quad.obj quad.hol");
    EXPECT_EQ(shell.status, 0) << shell.output;
    EXPECT_NE(shell.output.find("quad.obj: 2 triangles read"), std::string::npos) << shell.output;
    EXPECT_EQ(other_warnings(shell.output), 0) << shell.output;

    // --exact: the blend of the triangle's corner colours is not all in the palette.
    write_vertex_color_gltf(dir);
    CommandRun exact = run_command(tool + "--exact --shell 0 colored.gltf colored.hol");
    EXPECT_EQ(exact.status, 1) << exact.output;
    EXPECT_NE(exact.output.find("colored.gltf: colour #"), std::string::npos) << exact.output;
    EXPECT_NE(exact.output.find(" of the mesh is not in the palette"), std::string::npos) << exact.output;
    EXPECT_EQ(access((dir + "/colored.hol").c_str(), F_OK), -1);

    write_file(dir + "/broken.stl", {'s', 'o', 'l', 'i', 'd'});
    CommandRun broken = run_command(tool + "broken.stl broken.hol");
    EXPECT_EQ(broken.status, 1) << broken.output;
    EXPECT_NE(broken.output.find("broken.stl"), std::string::npos) << broken.output;
    EXPECT_EQ(access((dir + "/broken.hol").c_str(), F_OK), -1);
}

// An empty result names its cause: all of the input off the volume and the
// posts, or only some of it.
TEST_F(MeshConvert, AnEmptyResultSaysWhy)
{
    struct Case {
        long outside, off_posts;
        const char *says;
    } cases[] = {
        {3, 2, "(every one of the 5 triangles lies outside the volume or on pixels of no post; --fit auto, "},
        {0, 0, "(5 of the 5 triangles lie on posts but fill no cell, too thin for the coverage rule; --coverage any"},
        {1, 1, "(3 of the 5 triangles lie on posts but fill no cell"},
    };
    for (const Case &k : cases) {
        ImportCounts counts;
        counts.unit = "triangles";
        counts.read = 5, counts.outside = k.outside, counts.off_posts = k.off_posts;
        std::string error = finish_import("m.obj", empty_import_cells(), &counts);
        EXPECT_EQ(error.rfind("m.obj: no cell of the volume is filled, so nothing is written ", 0), 0u) << error;
        EXPECT_NE(error.find(k.says), std::string::npos) << error;
    }
}

// The sample COLLADA file declares Z_UP: naming that axis changes nothing,
// naming another one turns the model.
// Two small files that declare 6000 x 6000 pictures: the first is decoded
// (and found damaged), the second would go past the pixels all of a model's
// textures may take together, so it is left out from its header alone.
TEST_F(MeshConvert, TexturesPastThePixelBudgetAreLeftOutFromTheirHeaders)
{
    write_huge_textures_obj(dir);
    std::string tool = std::string("'") + MIRVO_CONVERT_TOOL + "' --data '" + generated_data_dir() + "' ";
    CommandRun run = run_command(tool + "--shell 0 huge.obj huge.hol");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("huge1.png: damaged PNG"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("huge2.png: the model's textures declare more than 67108864 pixels together"),
              std::string::npos)
        << run.output;
}

TEST_F(MeshConvert, TheUpAxisAColladaFileDeclares)
{
    std::string tool = std::string("'") + MIRVO_CONVERT_TOOL + "' --data '" + generated_data_dir() + "' '" +
                       MIRVO_SAMPLES_DIR + "/alien_bot1.dae' ";
    for (std::string run : {"declared.hol", "--up +z named.hol", "--up +y turned.hol"}) {
        CommandRun r = run_command(tool + run);
        ASSERT_EQ(r.status, 0) << run << ": " << r.output;
    }
    std::vector<unsigned char> declared = read_file(dir + "/declared.hol");
    ASSERT_EQ(declared.size(), static_cast<size_t>(volume_size));
    EXPECT_GT(volume_size - std::count(declared.begin(), declared.end(), 0), 1000);
    EXPECT_EQ(read_file(dir + "/named.hol"), declared);
    EXPECT_NE(read_file(dir + "/turned.hol"), declared);
}

}  // namespace
