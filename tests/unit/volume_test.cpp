// The volume, its fill counts and the HOL files: every write keeps post_fill
// exact, loads fill as far as the file reaches, saves replace OUTPUT.HOL
// whole or leave it alone and say why.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "data/volume.h"
#include "editor/editor_state.h"
#include "frame/files.h"
#include "frame/framebuffer.h"
#include "tests/unit/support.h"

namespace fs = std::filesystem;

namespace {

struct VolumeFiles : testing::Test {
    std::string scratch;
    void SetUp() override
    {
        reset_program_state();
        scratch = enter_scratch_dir();
    }
    void TearDown() override
    {
        leave_scratch_dir();
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
    }
};

// A HOL image with empty cells sprinkled among coloured ones.
std::vector<unsigned char> hol_pattern(size_t length)
{
    std::vector<unsigned char> bytes(length);
    for (size_t i = 0; i < length; i++) bytes[i] = i % 4 == 1 ? 0 : static_cast<unsigned char>(1 + (i * 7) % 250);
    return bytes;
}

std::vector<unsigned char> volume_image() { return std::vector<unsigned char>(volume, volume + volume_size); }

// Counts computed from the cells, to hold post_fill against.
std::vector<int> recount(const std::vector<unsigned char> &cells)
{
    std::vector<int> counts(post_count, 0);
    for (int i = 0; i < volume_size; i++) counts[i / layer_count] += cells[i] != 0;
    return counts;
}

std::vector<int> fill_counts() { return std::vector<int>(post_fill, post_fill + post_count); }

void scramble_volume()
{
    memset(volume, 0x55, sizeof volume);
    memset(post_fill, 9, sizeof post_fill);
}

// First pixel of rows y0..y1 (whole width) not showing `index`, or "".
std::string rows_not_showing(int y0, int y1, int index)
{
    for (int y = y0; y <= y1; y++)
        for (int x = 0; x < 320; x++)
            if (shown(x, y) != index) {
                char where[64];
                snprintf(where, sizeof where, "(%d, %d) shows %d", x, y, shown(x, y));
                return where;
            }
    return "";
}

bool slots_all_free() { return free_slots.size() == 16 && busy_slots.empty(); }

}  // namespace

TEST(PostFill, SetCellAdjustsTheCountOnlyWhenEmptinessChanges)
{
    struct Case {
        uint8_t before, color;
        int change;
    } cases[] = {{5, 0, -1}, {0, 5, +1}, {5, 9, 0}, {0, 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE("cell " + std::to_string(c.before) + " <- " + std::to_string(c.color));
        reset_program_state();
        for (int l = 0; l < 10; l++) set_cell(700, l, 3);
        set_cell(700, 20, c.before);
        for (int l = 0; l < layer_count; l++) set_cell(701, l, 8);
        int count_before = post_fill[700];
        set_cell(700, 20, c.color);
        EXPECT_EQ(cell(700, 20), c.color);
        EXPECT_EQ(post_fill[700], count_before + c.change);
        EXPECT_EQ(fill_counts(), recount(volume_image()));
    }
}

TEST(PostFill, FillPostRangeWritesLayerLoToLayerHiOnly)
{
    struct Case {
        uint32_t lo, hi;
        uint8_t color;
        int count_after;
    } cases[] = {
        {7, 7, 9, 33},    // one empty cell coloured
        {8, 8, 0, 31},    // one coloured cell cleared
        {0, 63, 9, 64},   // the whole post
        {0, 63, 0, 0},    // the whole post erased
        {62, 63, 0, 31},  // the post's last layers, next post untouched
        {10, 5, 9, 32},   // lo above hi writes nothing
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("layers " + std::to_string(c.lo) + ".." + std::to_string(c.hi) + " colour " +
                     std::to_string(c.color));
        reset_program_state();
        for (int l = 0; l < layer_count; l += 2) set_cell(300, l, 5);  // 32 cells
        for (int l = 0; l < layer_count; l++) {
            set_cell(299, l, 8);
            set_cell(301, l, 8);
        }
        fill_post_range(300, c.lo, c.hi, c.color);
        for (uint32_t l = 0; l < layer_count; l++) {
            uint8_t untouched = l % 2 == 0 ? 5 : 0;
            EXPECT_EQ(cell(300, l), l >= c.lo && l <= c.hi ? c.color : untouched) << "layer " << l;
        }
        EXPECT_EQ(post_fill[300], c.count_after);
        EXPECT_EQ(post_fill[299], 64);
        EXPECT_EQ(post_fill[301], 64);
        EXPECT_EQ(fill_counts(), recount(volume_image()));
    }
}

TEST_F(VolumeFiles, LoadFillsAsFarAsTheFileReachesAndRecountsFill)
{
    struct Case {
        const char *name;
        long file_length;  // -1: no file, -2: a folder named INPUT.HOL
        size_t reach;
    } cases[] = {
        {"missing", -1, 0},
        {"folder", -2, 0},
        {"100 bytes", 100, 100},
        {"exact", volume_size, volume_size},
        {"longer", volume_size + 1000, volume_size},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all("INPUT.HOL");
        if (c.file_length >= 0) write_file("INPUT.HOL", hol_pattern(c.file_length));
        if (c.file_length == -2) fs::create_directory("INPUT.HOL");
        scramble_volume();
        testing::internal::CaptureStderr();
        load_volume("INPUT.HOL");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

        std::vector<unsigned char> expected(volume_size, 0);
        std::vector<unsigned char> file = hol_pattern(c.reach);
        std::copy(file.begin(), file.end(), expected.begin());
        EXPECT_EQ(volume_image(), expected);
        EXPECT_EQ(fill_counts(), recount(expected));
        EXPECT_TRUE(slots_all_free());
    }
}

TEST_F(VolumeFiles, HundredByteFileFillsPostZeroAndLayersUpTo35OfPostOne)
{
    write_file("INPUT.HOL", hol_pattern(100));
    load_volume("INPUT.HOL");
    EXPECT_NE(cell(1, 35), 0);  // byte 99
    EXPECT_EQ(cell(1, 36), 0);
    EXPECT_EQ(post_fill[0], 48);  // every fourth byte of the pattern is empty
    EXPECT_EQ(post_fill[1], 27);  // 36 cells, 9 of them empty
    EXPECT_EQ(post_fill[2], 0);
}

TEST_F(VolumeFiles, SavedFileLoadsBackToTheSameVolumeAndCounts)
{
    for (int p = 0; p < post_count; p += 3) {
        fill_post_range(p, p % 64, (p * 5) % 64, static_cast<uint8_t>(p % 255 + 1));
    }
    set_cell(1023, 63, 255);
    std::vector<unsigned char> saved = volume_image();
    std::vector<int> counts = fill_counts();
    ASSERT_TRUE(save_volume("OUTPUT.HOL"));
    EXPECT_EQ(read_file("OUTPUT.HOL"), saved);
    scramble_volume();
    load_volume("OUTPUT.HOL");
    EXPECT_EQ(volume_image(), saved);
    EXPECT_EQ(fill_counts(), counts);
}

TEST_F(VolumeFiles, SaveRightAfterStartWritesAnEmptyVolume)
{
    scramble_volume();
    load_volume("INPUT.HOL");  // none here
    ASSERT_TRUE(save_volume("OUTPUT.HOL"));
    EXPECT_EQ(read_file("OUTPUT.HOL"), std::vector<unsigned char>(volume_size, 0));
}

TEST_F(VolumeFiles, EachSaveReplacesTheFileWhole)
{
    write_file("OUTPUT.HOL", std::vector<unsigned char>(volume_size + 4000, 0xEE));
    set_cell(3, 4, 5);
    ASSERT_TRUE(save_volume("OUTPUT.HOL"));
    EXPECT_EQ(read_file("OUTPUT.HOL"), volume_image());
    set_cell(3, 4, 0);
    set_cell(1000, 0, 7);
    ASSERT_TRUE(save_volume("OUTPUT.HOL"));
    EXPECT_EQ(read_file("OUTPUT.HOL"), volume_image());
    EXPECT_EQ(fs::file_size("OUTPUT.HOL"), static_cast<uintmax_t>(volume_size));
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1)
        << "no temporary file is left beside OUTPUT.HOL";
}

TEST_F(VolumeFiles, GoodSavePaintsTheSaveBarOverRowsZeroToSeven)
{
    fill_rect(0, 0, 320, 16, 77);
    fill_rect(0, 16, 320, 1, 78);
    ASSERT_TRUE(save_volume("OUTPUT.HOL"));
    EXPECT_EQ(rows_not_showing(0, 7, 0), "");
    EXPECT_EQ(rows_not_showing(8, 15, 77), "");
    EXPECT_EQ(rows_not_showing(16, 16, 78), "");
}

// Each obstacle makes one step of the save fail, also for root.
TEST_F(VolumeFiles, FailedSaveKeepsTheOldFileReportsAndRepaintsTheStrip)
{
    struct Case {
        const char *name;
        void (*obstruct)();
        const char *message;
        // What must still stand after the failed save: "" when it does.
        std::string (*left_as_it_was)(const std::vector<unsigned char> &previous);
    } cases[] = {
        {"OUTPUT.HOL is a folder that cannot be renamed over",
         [] {
             fs::remove("OUTPUT.HOL");
             fs::create_directory("OUTPUT.HOL");
             write_file("OUTPUT.HOL/keep", {1, 2, 3});
         },
         "Couldn't write OUTPUT.HOL: Is a directory\n",
         [](const std::vector<unsigned char> &) {
             return read_file("OUTPUT.HOL/keep") == std::vector<unsigned char>{1, 2, 3} ? std::string()
                                                                                        : "the folder's file changed";
         }},
        {"OUTPUT.HOL leads to the full device",
         [] {
             fs::remove("OUTPUT.HOL");
             fs::create_symlink("/dev/full", "OUTPUT.HOL");
         },
         "Couldn't write OUTPUT.HOL: No space left on device\n",
         [](const std::vector<unsigned char> &) {
             return fs::is_symlink("OUTPUT.HOL") && fs::is_character_file("/dev/full")
                        ? std::string()
                        : "the link or the device is gone";
         }},
        {"OUTPUT.HOL leads into a folder that is not there",
         [] {
             fs::rename("OUTPUT.HOL", "kept.hol");
             fs::create_symlink("gone/OUTPUT.HOL", "OUTPUT.HOL");
         },
         "Couldn't create OUTPUT.HOL: No such file or directory\n",
         [](const std::vector<unsigned char> &previous) {
             return fs::is_symlink("OUTPUT.HOL") && read_file("kept.hol") == previous
                        ? std::string()
                        : "the link or the earlier save changed";
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::path here = fs::path(scratch) / std::to_string(&c - cases);
        fs::create_directory(here);
        fs::current_path(here);
        reset_program_state();

        set_cell(10, 10, 10);
        fill_rect(0, 0, 320, 16, 77);
        ASSERT_TRUE(save_volume("OUTPUT.HOL"));  // paints the bar the failure must take back
        std::vector<unsigned char> previous = read_file("OUTPUT.HOL");
        ASSERT_EQ(previous.size(), static_cast<size_t>(volume_size));
        c.obstruct();
        std::vector<std::string> entries;
        for (const auto &entry : fs::directory_iterator(".")) entries.push_back(entry.path().string());
        set_cell(10, 10, 0);
        set_cell(20, 20, 20);
        std::vector<unsigned char> edited = volume_image();

        testing::internal::CaptureStderr();
        bool saved = save_volume("OUTPUT.HOL");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_FALSE(saved);
        EXPECT_EQ(rows_not_showing(0, 7, 32), "");
        EXPECT_EQ(rows_not_showing(8, 15, 77), "");
        EXPECT_EQ(c.left_as_it_was(previous), "");
        std::vector<std::string> entries_after;
        for (const auto &entry : fs::directory_iterator(".")) entries_after.push_back(entry.path().string());
        std::sort(entries.begin(), entries.end());
        std::sort(entries_after.begin(), entries_after.end());
        EXPECT_EQ(entries_after, entries);  // no temporary file is left
        EXPECT_EQ(volume_image(), edited);
        EXPECT_TRUE(slots_all_free());

        // The editor goes on: once the obstacle is gone the next save works.
        fs::remove_all("OUTPUT.HOL");
        EXPECT_TRUE(save_volume("OUTPUT.HOL"));
        EXPECT_EQ(read_file("OUTPUT.HOL"), edited);
        EXPECT_EQ(rows_not_showing(0, 7, 0), "");
        fs::current_path(scratch);
    }
}

TEST_F(VolumeFiles, NamesThatAreNoVolumeGiveAnEmptyOneWithoutWaiting)
{
    struct Case {
        const char *name;
        void (*make)();
    } cases[] = {
        {"a pipe", [] { ASSERT_EQ(mkfifo("INPUT.HOL", 0644), 0); }},
        {"a device", [] { fs::create_symlink("/dev/zero", "INPUT.HOL"); }},
        {"a link to nothing", [] { fs::create_symlink("gone.hol", "INPUT.HOL"); }},
    };
    alarm(20);  // a load that waits for a writer must not hang the run
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove("INPUT.HOL");
        c.make();
        scramble_volume();
        testing::internal::CaptureStderr();
        load_volume("INPUT.HOL");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(volume_image(), std::vector<unsigned char>(volume_size, 0));
        EXPECT_EQ(fill_counts(), std::vector<int>(post_count, 0));
        EXPECT_TRUE(slots_all_free());
    }
    alarm(0);
}

TEST_F(VolumeFiles, AnInputThatCannotBeReadEndsTheProgramBeforeAnythingUsesIt)
{
    ASSERT_EQ(chmod(scratch.c_str(), 0755), 0);
    write_file("locked.hol", hol_pattern(volume_size));
    ASSERT_EQ(chmod("locked.hol", 0), 0);
    // Reading /proc/self/mem from offset 0 fails with EIO: a read error after
    // a good open.
    fs::create_symlink("/proc/self/mem", "failing.hol");
    for (const char *name : {"locked.hol", "failing.hol"}) {
        SCOPED_TRACE(name);
        EXPECT_EXIT(
            {
                drop_privileges();
                load_volume(name);
                exit(0);
            },
            testing::ExitedWithCode(1), "^Couldn't read " + std::string(name) + "$");
    }
}

TEST_F(VolumeFiles, SaveReplacesWhatThePathLeadsToAndLeavesStrayNamesAlone)
{
    struct Case {
        const char *name;
        void (*lay_out)();
        const char *written;               // the file that must hold the volume afterwards
        std::vector<std::string> entries;  // the scratch folder afterwards
    } cases[] = {
        {"no OUTPUT.HOL yet", [] {}, "OUTPUT.HOL", {"OUTPUT.HOL"}},
        {"a stray OUTPUT.HOL.tmp file",
         [] {
             write_file("OUTPUT.HOL.tmp", {7, 7});
         },
         "OUTPUT.HOL",
         {"OUTPUT.HOL", "OUTPUT.HOL.tmp"}},
        {"a stray OUTPUT.HOL.tmp folder",
         [] { fs::create_directory("OUTPUT.HOL.tmp"); },
         "OUTPUT.HOL",
         {"OUTPUT.HOL", "OUTPUT.HOL.tmp"}},
        {"a planted link at OUTPUT.HOL.tmp",
         [] {
             write_file("victim", {7, 7});
             fs::create_symlink("victim", "OUTPUT.HOL.tmp");
         },
         "OUTPUT.HOL",
         {"OUTPUT.HOL", "OUTPUT.HOL.tmp", "victim"}},
        {"a dangling link at OUTPUT.HOL.tmp",
         [] { fs::create_symlink("made", "OUTPUT.HOL.tmp"); },
         "OUTPUT.HOL",
         {"OUTPUT.HOL", "OUTPUT.HOL.tmp"}},
        {"OUTPUT.HOL links into another folder",
         [] {
             fs::create_directory("keep");
             write_file("keep/mine.hol", {1});
             fs::create_symlink("keep/mine.hol", "OUTPUT.HOL");
         },
         "keep/mine.hol",
         {"OUTPUT.HOL", "keep"}},
        {"a chain of links",
         [] {
             fs::create_directory("keep");
             fs::create_symlink("mine.hol", "keep/link");
             fs::create_symlink("keep/link", "OUTPUT.HOL");
         },
         "keep/mine.hol",
         {"OUTPUT.HOL", "keep"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::path here = fs::path(scratch) / std::to_string(&c - cases);
        fs::create_directory(here);
        fs::current_path(here);
        c.lay_out();
        set_cell(static_cast<int>(&c - cases), 3, 9);
        ASSERT_TRUE(save_volume("OUTPUT.HOL"));
        EXPECT_EQ(read_file(c.written), volume_image());
        std::vector<std::string> entries;
        for (const auto &entry : fs::directory_iterator(".")) entries.push_back(entry.path().filename());
        std::sort(entries.begin(), entries.end());
        EXPECT_EQ(entries, c.entries);
        if (fs::is_directory("keep")) {
            std::vector<std::string> kept;
            for (const auto &entry : fs::directory_iterator("keep")) kept.push_back(entry.path().filename());
            std::sort(kept.begin(), kept.end());
            EXPECT_EQ(kept.size(), fs::is_symlink("keep/link") ? 2u : 1u) << "a temporary file was left";
            EXPECT_TRUE(fs::is_symlink("OUTPUT.HOL"));
        }
        // What stood at the stray names is as it was.
        if (fs::exists("victim")) {
            EXPECT_EQ(read_file("victim"), (std::vector<unsigned char>{7, 7}));
        }
        if (fs::is_regular_file(fs::symlink_status("OUTPUT.HOL.tmp"))) {
            EXPECT_EQ(read_file("OUTPUT.HOL.tmp"), (std::vector<unsigned char>{7, 7}));
        }
        if (fs::is_directory(fs::symlink_status("OUTPUT.HOL.tmp"))) {
            EXPECT_TRUE(fs::is_empty("OUTPUT.HOL.tmp"));
        }
        EXPECT_FALSE(fs::exists("made"));
        fs::current_path(scratch);
    }
}

TEST_F(VolumeFiles, SaveKeepsTheFilesModeAndWritesInPlaceWhereTheFolderTakesNoNewFile)
{
    write_file("OUTPUT.HOL", {1, 2, 3});
    ASSERT_EQ(chmod("OUTPUT.HOL", 0600), 0);
    set_cell(5, 5, 5);
    ASSERT_TRUE(save_volume("OUTPUT.HOL"));
    struct stat kept;
    ASSERT_EQ(stat("OUTPUT.HOL", &kept), 0);
    EXPECT_EQ(kept.st_mode & 07777, 0600u);
    EXPECT_EQ(read_file("OUTPUT.HOL"), volume_image());

    // A shut folder (nobody may not add files) with an OUTPUT.HOL nobody may
    // write, and one with none: the first save goes in place, the second fails.
    ASSERT_EQ(chmod(scratch.c_str(), 0755), 0);
    for (const char *folder : {"shut", "shut-empty"}) ASSERT_TRUE(fs::create_directory(folder));
    write_file("shut/OUTPUT.HOL", {9});
    if (geteuid() == 0) {
        ASSERT_EQ(chown("shut/OUTPUT.HOL", 65534, 65534), 0);
    }
    for (const char *folder : {"shut", "shut-empty"}) ASSERT_EQ(chmod(folder, 0555), 0);
    struct stat before;
    ASSERT_EQ(stat("shut/OUTPUT.HOL", &before), 0);
    EXPECT_EXIT(
        {
            drop_privileges();
            if (!save_volume("shut/OUTPUT.HOL")) exit(3);
            exit(save_volume("shut-empty/OUTPUT.HOL") ? 4 : 0);
        },
        testing::ExitedWithCode(0), "^Couldn't create shut-empty/OUTPUT\\.HOL: Permission denied\n$");
    struct stat after;
    ASSERT_EQ(stat("shut/OUTPUT.HOL", &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);  // the same file, written in place
    EXPECT_EQ(read_file("shut/OUTPUT.HOL"), volume_image());
    EXPECT_TRUE(fs::is_empty("shut-empty"));
    for (const char *folder : {"shut", "shut-empty"}) chmod(folder, 0755);
}
