// Start-up and the ways the program ends: the frame that start-up prepares,
// the input files read in order (the first missing one is named), the
// editor reached once every file is there, and exit_with_message.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <list>
#include <set>
#include <string>
#include <vector>

#include "editor/launch.h"
#include "frame/ending.h"
#include "frame/files.h"
#include "frame/framebuffer.h"
#include "frame/input.h"
#include "frame/startup.h"
#include "tests/unit/support.h"

namespace {

using Bytes = std::vector<unsigned char>;

void put_u16(Bytes &bytes, unsigned value)
{
    bytes.push_back(static_cast<unsigned char>(value & 255));
    bytes.push_back(static_cast<unsigned char>(value >> 8));
}

// The smallest geometry the loaders accept: every slice an empty list, every
// screen-post an empty pixel list, no top-view pixel on a post.
Bytes postlst_file() { return {0xFF, 0xFF}; }
Bytes startlst_file() { return Bytes(256, 0); }
Bytes palette_file()
{
    Bytes bytes;
    for (int i = 0; i < 768; i++) bytes.push_back(static_cast<unsigned char>(i % 64));
    return bytes;
}
Bytes radials_file()
{
    Bytes bytes(51200, 0xFF);
    for (unsigned i = 0; i <= 1024; i++) put_u16(bytes, i);
    bytes.resize(bytes.size() + 2 * 1024, 0);
    return bytes;
}
Bytes input_hol_file()
{
    Bytes bytes(65536);
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<unsigned char>((i * 7 + i / 64) % 251);
    return bytes;
}

const char *const input_names[] = {"INPUT.HOL", "POSTLST.DAT", "STARTLST.DAT", "palette.dat", "RADIALS.DAT"};

void lay_out_files(const std::set<std::string> &present)
{
    for (const char *name : input_names) std::filesystem::remove(name);
    std::filesystem::remove("OUTPUT.HOL");
    if (present.count("INPUT.HOL")) write_file("INPUT.HOL", input_hol_file());
    if (present.count("POSTLST.DAT")) write_file("POSTLST.DAT", postlst_file());
    if (present.count("STARTLST.DAT")) write_file("STARTLST.DAT", startlst_file());
    if (present.count("palette.dat")) write_file("palette.dat", palette_file());
    if (present.count("RADIALS.DAT")) write_file("RADIALS.DAT", radials_file());
}

void push_key_down(SDLKey sym)
{
    SDL_Event event = {};
    event.type = SDL_KEYDOWN;
    event.key.type = SDL_KEYDOWN;
    event.key.state = SDL_PRESSED;
    event.key.keysym.sym = sym;
    SDL_PushEvent(&event);
}

class LoadSequence : public ::testing::Test {
protected:
    std::string dir;

    void SetUp() override
    {
        reset_program_state();
        free_slots.clear();
        busy_slots.clear();
        make_slots_free();
        dir = enter_scratch_dir();
    }
    void TearDown() override
    {
        leave_scratch_dir();
        std::filesystem::remove_all(dir);
        reset_program_state();
    }
};

// Runs a death test in a freshly started copy of the test program, so that
// start_frame meets a process in which SDL has never run.
class FreshProcess : public ::testing::Test {
protected:
    std::string style;
    void SetUp() override
    {
        style = GTEST_FLAG_GET(death_test_style);
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
    void TearDown() override { GTEST_FLAG_SET(death_test_style, style); }
};

// Writes to standard error what start_frame left wrong; nothing when all is right.
void report_frame_faults()
{
    if (!screen || screen->w != 640 || screen->h != 400 || screen->format->BitsPerPixel != 32)
        fprintf(stderr, "no 640 x 400 32-bit window;");
    if (SDL_WasInit(SDL_INIT_TIMER | SDL_INIT_VIDEO) != (SDL_INIT_TIMER | SDL_INIT_VIDEO))
        fprintf(stderr, "timer and video not both started;");
    char *title = nullptr, *icon = nullptr;
    SDL_WM_GetCaption(&title, &icon);
    if (!title || strcmp(title, "MIRVO 0.2 by Velmaro.") != 0) fprintf(stderr, "caption %s;", title);
    if (icon) fprintf(stderr, "an icon title is set;");
    if (key_map.size() != 70 || key_map[27] != 1 || key_map[122] != 44) fprintf(stderr, "key map;");
    if (free_slots != std::list<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15} || !busy_slots.empty())
        fprintf(stderr, "slot lists;");
    if (scale != 2 || screen_width != 640 || screen_height != 400) fprintf(stderr, "scale;");
}

}  // namespace

TEST_F(FreshProcess, StartFrameOpensTheWindowAndPreparesTheTables)
{
    EXPECT_EXIT(
        {
            setenv("SDL_VIDEODRIVER", "dummy", 1);
            if (!start_frame()) {
                fprintf(stderr, "start_frame failed");
                exit(1);
            }
            report_frame_faults();
            exit(0);
        },
        ::testing::ExitedWithCode(0), "^$");
}

TEST_F(FreshProcess, StartFrameFailsSilentlyWithoutVideo)
{
    EXPECT_EXIT(
        {
            setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
            exit(start_frame() ? 3 : 0);
        },
        ::testing::ExitedWithCode(0), "^$");
}

TEST_F(LoadSequence, TheFirstMissingFileInLoadOrderEndsTheProgram)
{
    struct MissingCase {
        std::set<std::string> present;
        const char *message;
    };
    const MissingCase cases[] = {
        {{}, "^Couldn't open POSTLST\\.DAT$"},
        {{"INPUT.HOL"}, "^Couldn't open POSTLST\\.DAT$"},
        {{"STARTLST.DAT", "palette.dat", "RADIALS.DAT"}, "^Couldn't open POSTLST\\.DAT$"},
        {{"POSTLST.DAT"}, "^Couldn't open STARTLST\\.DAT$"},
        {{"POSTLST.DAT", "palette.dat", "RADIALS.DAT"}, "^Couldn't open STARTLST\\.DAT$"},
        {{"POSTLST.DAT", "STARTLST.DAT"}, "^Couldn't open palette\\.dat$"},
        {{"INPUT.HOL", "POSTLST.DAT", "STARTLST.DAT", "RADIALS.DAT"}, "^Couldn't open palette\\.dat$"},
        {{"INPUT.HOL", "POSTLST.DAT", "STARTLST.DAT", "palette.dat"}, "^Couldn't open RADIALS\\.DAT$"},
        {{"POSTLST.DAT", "STARTLST.DAT", "palette.dat"}, "^Couldn't open RADIALS\\.DAT$"},
    };
    for (const MissingCase &c : cases) {
        lay_out_files(c.present);
        std::string files;
        for (const std::string &name : c.present) files += name + " ";
        EXPECT_EXIT(load_and_run(), ::testing::ExitedWithCode(1), c.message) << "present: " << files;
    }
}

// Starts the editor with S and then Escape pressed: it saves and ends with
// status 0, saying nothing.
static void expect_save_then_quiet_escape()
{
    EXPECT_EXIT(
        {
            alarm(60);  // an editor that misses Escape must not hang the run
            push_key_down(SDLK_ESCAPE);
            push_key_down(SDLK_s);
            load_and_run();
        },
        ::testing::ExitedWithCode(0), "^$");
}

// With every file there the editor runs: S saves the volume read from
// INPUT.HOL (keys are taken newest first, so S before the earlier Escape).
TEST_F(LoadSequence, WithEveryFileTheEditorRunsOnTheVolumeRead)
{
    lay_out_files({"INPUT.HOL", "POSTLST.DAT", "STARTLST.DAT", "palette.dat", "RADIALS.DAT"});
    expect_save_then_quiet_escape();
    EXPECT_EQ(read_file("OUTPUT.HOL"), input_hol_file());

    lay_out_files({"POSTLST.DAT", "STARTLST.DAT", "palette.dat", "RADIALS.DAT"});
    expect_save_then_quiet_escape();
    EXPECT_EQ(read_file("OUTPUT.HOL"), Bytes(65536, 0));
}

TEST(ExitWithMessage, EndsSilentlyWithoutAMessageAndWithStatusOneWithOne)
{
    EXPECT_EXIT(exit_with_message(nullptr), ::testing::ExitedWithCode(0), "^$");
    EXPECT_EXIT(exit_with_message(""), ::testing::ExitedWithCode(0), "^$");
    EXPECT_EXIT(exit_with_message("Couldn't open %s", "palette.dat"), ::testing::ExitedWithCode(1),
                "^Couldn't open palette\\.dat$");
    EXPECT_EXIT(exit_with_message("%d%% of %s", 50, "100%s"), ::testing::ExitedWithCode(1), "^50% of 100%s$");
    EXPECT_EXIT(exit_with_message("No mouse!"), ::testing::ExitedWithCode(1), "^No mouse!$");
}
