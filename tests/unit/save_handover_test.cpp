// The editor handing each save over to the program that started it
// (MIRVO_SAVE_FD): the save bar shows only a save the taker took; a refusal
// leaves the words to the taker, a taker that is gone is reported.
#include "frame/save_handover.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "data/volume.h"
#include "frame/framebuffer.h"
#include "tests/unit/support.h"

namespace {

struct SaveHandover : testing::Test {
    void SetUp() override
    {
        reset_program_state();
        enter_scratch_dir();
    }
    void TearDown() override
    {
        unsetenv("MIRVO_SAVE_FD");
        leave_scratch_dir();
    }
};

// The palette indices of the top strip's first and last pixel of rows 0 and 7.
std::string bar_corners()
{
    std::string shown_at;
    for (int y : {0, 7})
        for (int x : {0, 319}) shown_at += std::to_string(shown(x, y)) + " ";
    return shown_at;
}

TEST_F(SaveHandover, TheBarShowsOnlyASaveTheTakerTook)
{
    struct Case {
        const char *name;
        const char *answer;  // queued for the editor; nullptr: the taker is gone
        bool saved;
        const char *message;
        const char *bar;
    } cases[] = {
        {"taken", "y", true, "", "0 0 0 0 "},
        {"refused", "n", false, "", "32 32 32 32 "},
        {"the taker gone", nullptr, false, "Couldn't hand over OUTPUT.HOL: Broken pipe\n", "32 32 32 32 "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        if (c.answer) ASSERT_EQ(write(ends[0], c.answer, 1), 1);
        else close(ends[0]);
        unsetenv("MIRVO_SAVE_FD");
        ASSERT_TRUE(save_volume("OUTPUT.HOL"));  // the bar that a failure must take back
        setenv("MIRVO_SAVE_FD", std::to_string(ends[1]).c_str(), 1);
        set_cell(3, 3, 7);

        testing::internal::CaptureStderr();
        bool saved = save_volume("OUTPUT.HOL");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_EQ(saved, c.saved);
        EXPECT_EQ(bar_corners(), c.bar);
        EXPECT_EQ(read_file("OUTPUT.HOL"), std::vector<unsigned char>(volume, volume + volume_size));
        if (c.answer) {
            char told = 0;
            EXPECT_EQ(read(ends[0], &told, 1), 1);
            EXPECT_EQ(told, 'S') << "the taker was not told of the save";
            close(ends[0]);
        }
        close(ends[1]);
    }
}

TEST_F(SaveHandover, ADescriptorThatIsNoSocketFailsTheSave)
{
    for (const char *named : {"x", "", "99999"}) {
        SCOPED_TRACE(named);
        setenv("MIRVO_SAVE_FD", named, 1);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(save_volume("OUTPUT.HOL"));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Couldn't hand over OUTPUT.HOL: Bad file descriptor\n");
        EXPECT_EQ(bar_corners(), "32 32 32 32 ");
    }
}

}  // namespace
