// Inputs of the fuzz targets of the editor's data replayed in-process through
// the targets' own paths: each file of a loader target is written in place of
// its data file beside the generated ones, loaded as start-up loads it and,
// once the loaders accept it, drawn in both views; each editing script is
// played on the generated files, and what its frames leave must be what a
// full redraw paints. The inputs are the hand-made seeds in
// tests/fuzz/corpus/TARGET/ and the minimal file of every fault fuzzing found,
// in tests/fuzz_cases/TARGET/ (TARGET hol, radials, postlists, palette or
// edit). A file whose name begins "refused-" is one the loaders must refuse;
// every other one they must accept.
#include "tests/fuzz/fuzz_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "data/volume.h"
#include "frame/framebuffer.h"
#include "tests/unit/support.h"

namespace fs = std::filesystem;

namespace {

struct Target {
    const char *name;
    FuzzedFile file;  // for a loader target
};

const Target targets[] = {
    {"edit", fuzzed_hol},        {"hol", fuzzed_hol}, {"radials", fuzzed_radials}, {"postlists", fuzzed_postlists},
    {"palette", fuzzed_palette},
};

const fs::path source_root = fs::absolute(__FILE__).parent_path().parent_path().parent_path();

std::vector<fs::path> inputs_of(const char *target)
{
    std::vector<fs::path> files;
    for (const fs::path &dir :
         {source_root / "tests" / "fuzz" / "corpus" / target, source_root / "tests" / "fuzz_cases" / target})
        if (fs::is_directory(dir))
            for (const fs::directory_entry &entry : fs::directory_iterator(dir))
                if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// Whether every logical pixel of the rectangle shows palette entry k.
bool region_shows(int x0, int y0, int width, int height, int k)
{
    for (int y = y0; y < y0 + height; y++)
        for (int x = x0; x < x0 + width; x++)
            if (window_pixel(x * scale, y * scale) != palette_pixels[k]) return false;
    return true;
}

std::vector<uint32_t> logical_picture()
{
    std::vector<uint32_t> pixels;
    for (int y = 0; y < 200; y++)
        for (int x = 0; x < 320; x++) pixels.push_back(window_pixel(x * scale, y * scale));
    return pixels;
}

// The regions that no table can make the views paint: the top strip (no
// save is made), the layer band column and the panel below it, and the top
// view's corner pixel, which the generated lists leave out.
void expect_layout_kept(const std::string &what)
{
    EXPECT_TRUE(region_shows(0, 0, 320, 16, 32)) << what << ": the top strip";
    EXPECT_TRUE(region_shows(160, 16, 32, 128, 8)) << what << ": the layer band column";
    EXPECT_TRUE(region_shows(160, 144, 160, 32, 32)) << what << ": the panel below the side view";
    EXPECT_TRUE(region_shows(0, 16, 1, 1, 5)) << what << ": the top view's corner";
}

class FuzzRegression : public testing::Test {
protected:
    void SetUp() override
    {
        reset_program_state();
        dir = enter_scratch_dir();
        ASSERT_TRUE(copy_valid_data(generated_data_dir()));
    }
    void TearDown() override
    {
        release_fuzzed_tables();
        leave_scratch_dir();
        fs::remove_all(dir);
    }
    std::string dir;
};

TEST_F(FuzzRegression, EveryInputIsRefusedOrDrawnAndEditedCleanly)
{
    run_edit_script(nullptr, 0);
    std::vector<uint32_t> start = logical_picture();
    int replayed = 0;
    for (const Target &target : targets) {
        std::vector<fs::path> files = inputs_of(target.name);
        for (const fs::path &file : files) {
            std::string what = std::string(target.name) + "/" + file.filename().string();
            SCOPED_TRACE(what);
            std::vector<unsigned char> bytes = read_file(file.string());
            replayed++;
            if (std::string(target.name) == "edit") {
                run_edit_script(bytes.data(), bytes.size());
                expect_layout_kept(what);
                EXPECT_TRUE(logical_picture() != start) << "the script changed nothing on the screen";
                continue;
            }
            bool refused = file.filename().string().rfind("refused-", 0) == 0;
            bool accepted = run_fuzzed_input(target.file, bytes.data(), bytes.size());
            EXPECT_EQ(accepted, !refused) << "fault: " << last_fault;
            if (accepted && target.file != fuzzed_radials) expect_layout_kept(what);
            // The next input begins from valid files again.
            ASSERT_TRUE(copy_valid_data(generated_data_dir()));
        }
    }
    EXPECT_GT(replayed, 0);
}

// RADIALS.DAT cannot be small, so its edge cases are made here: no list
// names a pixel, or every top-view pixel names a screen-post whose one pixel
// lies below the logical screen. Both are accepted, every click lands on a
// post or on none, and the top view keeps its background throughout.
TEST_F(FuzzRegression, RadialsWhoseListsPaintNothingAreDrawnAndEdited)
{
    auto radials_bytes = [](bool below_screen) {
        std::vector<uint16_t> words;
        for (int i = 0; i < 25600; i++) words.push_back(below_screen ? static_cast<uint16_t>(i & 1023) : 0xFFFF);
        for (int sp = 0; sp <= 1024; sp++) words.push_back(static_cast<uint16_t>(below_screen ? 2 * sp : sp));
        for (int sp = 0; sp < 1024; sp++) {
            if (below_screen) words.push_back(static_cast<uint16_t>(64000 + sp));  // rows 200..203
            words.push_back(0);
        }
        std::vector<unsigned char> bytes;
        for (uint16_t w : words) {
            bytes.push_back(static_cast<unsigned char>(w & 0xFF));
            bytes.push_back(static_cast<unsigned char>(w >> 8));
        }
        return bytes;
    };
    for (bool below_screen : {false, true}) {
        SCOPED_TRACE(below_screen ? "pixels below the screen" : "empty lists");
        std::vector<unsigned char> bytes = radials_bytes(below_screen);
        ASSERT_TRUE(run_fuzzed_input(fuzzed_radials, bytes.data(), bytes.size())) << last_fault;
        EXPECT_TRUE(region_shows(0, 16, 160, 160, 5));
        expect_layout_kept("radials");
        // The editing scripts on these tables (the folder's RADIALS.DAT).
        for (const fs::path &file : inputs_of("edit")) {
            std::vector<unsigned char> script = read_file(file.string());
            run_edit_script(script.data(), script.size());
            EXPECT_TRUE(region_shows(0, 16, 160, 160, 5)) << file.filename();
        }
    }
}

// The same input gives the same picture and volume whatever ran before it:
// the pointer positions come from the input alone, and a short STARTLST.DAT
// leaves its unread entries at 0 as at start-up, not as the last run had them.
TEST_F(FuzzRegression, AnInputReplaysToTheSamePictureAndVolume)
{
    std::vector<unsigned char> bytes =
        read_file((source_root / "tests" / "fuzz" / "corpus" / "postlists" / "negative-posts-short-startlst").string());
    ASSERT_FALSE(bytes.empty());
    auto picture = logical_picture;
    ASSERT_TRUE(run_fuzzed_input(fuzzed_postlists, bytes.data(), bytes.size())) << last_fault;
    std::vector<uint32_t> first = picture();
    std::vector<uint8_t> first_volume(volume, volume + volume_size);

    ASSERT_TRUE(copy_valid_data(generated_data_dir()));
    std::vector<unsigned char> generated = read_file(generated_data_dir() + "/palette.dat");
    ASSERT_TRUE(run_fuzzed_input(fuzzed_palette, generated.data(), generated.size()));
    ASSERT_TRUE(run_fuzzed_input(fuzzed_postlists, bytes.data(), bytes.size())) << last_fault;
    EXPECT_TRUE(picture() == first);
    EXPECT_TRUE(std::equal(first_volume.begin(), first_volume.end(), volume));
}

}  // namespace
