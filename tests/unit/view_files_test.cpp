// mirvo-view's names: which files a name or pattern stands for, and which
// frame a name in the watched folder is.
#include <gtest/gtest.h>

#include <string>

#include "tools/view/view_files.h"

namespace {

TEST(ViewFiles, NamesAndPatternsGiveTheFileOrTheSequence)
{
    struct Case {
        const char *given, *stem, *name;
        int first;
    };
    const Case cases[] = {
        {"/d/walk-0003.hol", "walk", "walk-0003.hol", 3},
        {"/d/walk-%04d.hol", "walk", "walk-%04d.hol", 0},
        {"/d/walk-####.hol", "walk", "walk-####.hol", 0},
        {"/d/a-b-0000.HOL", "a-b", "a-b-0000.HOL", 0},
        {"/d/plain.hol", "", "plain.hol", 0},
        {"/d/walk-003.hol", "", "walk-003.hol", 0},
        {"/d/walk0003.hol", "", "walk0003.hol", 0},
        {"/d/-0001.hol", "", "-0001.hol", 0},
    };
    for (const Case &c : cases) {
        ViewSource s;
        ASSERT_EQ(parse_view_source(c.given, &s), "") << c.given;
        EXPECT_EQ(s.folder, "/d") << c.given;
        EXPECT_EQ(s.stem, c.stem) << c.given;
        EXPECT_EQ(s.name, c.name) << c.given;
        EXPECT_EQ(s.first, c.first) << c.given;
    }
    ViewSource s;
    ASSERT_EQ(parse_view_source("/d/RUN-0001.HOL", &s), "");
    EXPECT_EQ(frame_path(s, 1), "/d/RUN-0002.HOL");
    EXPECT_EQ(frame_of_name(s, "RUN-0002.HOL"), 1);
    EXPECT_EQ(parse_view_source("/d/walk.vox", &s), "/d/walk.vox: not a HOL file (the name should end in .hol)");
}

TEST(ViewFiles, FramesAreCountedFromTheFirstFile)
{
    ViewSource s;
    ASSERT_EQ(parse_view_source("/d/walk-0003.hol", &s), "");
    EXPECT_EQ(frame_path(s, 0), "/d/walk-0003.hol");
    EXPECT_EQ(frame_path(s, 12), "/d/walk-0015.hol");
    const std::pair<const char *, int> names[] = {
        {"walk-0003.hol", 0},  {"walk-0005.hol", 2}, {"walk-0002.hol", -1},  {"walk-003.hol", -1},
        {"walkx0003.hol", -1}, {"run-0003.hol", -1}, {"walk-0003.hol~", -1}, {"walk-00a3.hol", -1},
    };
    for (const auto &[name, frame] : names) EXPECT_EQ(frame_of_name(s, name), frame) << name;
    ViewSource one;
    ASSERT_EQ(parse_view_source("/d/plain.hol", &one), "");
    EXPECT_EQ(frame_of_name(one, "plain.hol"), 0);
    EXPECT_EQ(frame_of_name(one, "plain.hol.tmp"), -1);
    EXPECT_EQ(frame_path(one, 0), "/d/plain.hol");
}

}  // namespace
