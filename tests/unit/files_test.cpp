// File slots: which number each open gets, what happens when none is free or
// an open fails, sizes and reads, truncation, and the two openers that end
// the program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <list>
#include <string>
#include <vector>

#include "frame/files.h"
#include "tests/unit/support.h"

namespace {

class FileSlots : public ::testing::Test {
protected:
    std::string dir;

    void SetUp() override
    {
        open_test_window();
        restart_slots();
        dir = enter_scratch_dir();
        write_file("TEN.DAT", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
        write_file("EMPTY.DAT", {});
    }
    void TearDown() override
    {
        std::list<int> open_slots = busy_slots;
        for (int n : open_slots)
            if (slot_streams[n]) close_slot(n);
        restart_slots();
        leave_scratch_dir();
        std::filesystem::remove_all(dir);
    }
    // The slot lists as start-up leaves them.
    static void restart_slots()
    {
        free_slots.clear();
        busy_slots.clear();
        make_slots_free();
    }
};

int open_read(const char *path)
{
    int slot = -1;
    EXPECT_EQ(open_slot_read(path, &slot), 0) << path;
    return slot;
}

}  // namespace

TEST_F(FileSlots, TheMostRecentlyFreedNumberIsHandedOutNext)
{
    ASSERT_EQ(open_read("TEN.DAT"), 15);
    EXPECT_EQ(close_slot(15), 0);
    ASSERT_EQ(open_read("TEN.DAT"), 15);

    ASSERT_EQ(open_read("EMPTY.DAT"), 14);
    close_slot(15);
    ASSERT_EQ(open_read("EMPTY.DAT"), 15);
    close_slot(15);
    close_slot(14);
    ASSERT_EQ(open_read("TEN.DAT"), 14);
    close_slot(14);

    // 15 was freed before 14, so 14 comes first, then 15, then the untouched ones.
    std::vector<int> numbers;
    for (int i = 0; i < 16; i++) numbers.push_back(open_read("TEN.DAT"));
    EXPECT_EQ(numbers, (std::vector<int>{14, 15, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
    EXPECT_TRUE(free_slots.empty());
}

TEST_F(FileSlots, AFailedOpenGivesItsSlotBack)
{
    int slot = -1;
    EXPECT_NE(open_slot_read("MISSING.HOL", &slot), 0);
    EXPECT_NE(open_slot_write("no-such-folder/OUTPUT.HOL", &slot), 0);
    std::filesystem::create_directory("INPUT.HOL");
    EXPECT_NE(open_slot_read("INPUT.HOL", &slot), 0);  // a folder is no file
    EXPECT_TRUE(busy_slots.empty());
    EXPECT_EQ(free_slots.size(), 16u);
    EXPECT_EQ(open_read("TEN.DAT"), 15);
}

TEST_F(FileSlots, NoFreeSlotEndsTheProgramSilentlyWithStatusTwo)
{
    EXPECT_EXIT(
        {
            int slot;
            for (int i = 0; i < 16; i++)
                if (open_slot_read("TEN.DAT", &slot) != 0) exit(3);
            open_slot_read("TEN.DAT", &slot);
        },
        ::testing::ExitedWithCode(2), "^$");
}

TEST_F(FileSlots, SizeLeavesThePositionAndReadsCountWhatMoved)
{
    int slot = open_read("TEN.DAT");
    EXPECT_EQ(slot_size(slot), 10);
    unsigned char bytes[16];
    memset(bytes, 0xAA, sizeof bytes);
    int count = -1;
    EXPECT_EQ(slot_read(slot, bytes, 4, &count), 0);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(slot_size(slot), 10);
    EXPECT_EQ(slot_read(slot, bytes + 4, 12, &count), 0);
    EXPECT_EQ(count, 6);
    EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 16),
              (std::vector<unsigned char>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA,
                                          0xAA}));
    EXPECT_EQ(slot_read(slot, bytes, 4, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(bytes[0], 0);  // a read at the end leaves the destination as it was
    close_slot(slot);

    slot = open_read("EMPTY.DAT");
    EXPECT_EQ(slot_size(slot), 0);
    EXPECT_EQ(slot_read(slot, bytes, 4, &count), 0);
    EXPECT_EQ(count, 0);
    close_slot(slot);
}

TEST_F(FileSlots, OpeningForWritingTruncatesAndWritesBytesExactly)
{
    int slot = -1;
    ASSERT_EQ(open_slot_write("TEN.DAT", &slot), 0);
    EXPECT_EQ(slot, 15);
    close_slot(slot);
    EXPECT_TRUE(read_file("TEN.DAT").empty());

    ASSERT_EQ(open_slot_write("NEW.DAT", &slot), 0);
    const unsigned char bytes[] = {'\n', 0, '\r', 255, 26};
    int count = -1;
    EXPECT_EQ(slot_write(slot, bytes, 5, &count), 0);
    EXPECT_EQ(count, 5);
    close_slot(slot);
    EXPECT_EQ(read_file("NEW.DAT"), (std::vector<unsigned char>{'\n', 0, '\r', 255, 26}));
}

TEST_F(FileSlots, SyncedCloseReportsWhetherTheDataReachedTheFile)
{
    int slot = -1;
    ASSERT_EQ(open_slot_write("NEW.DAT", &slot), 0);
    int count;
    slot_write(slot, "abc", 3, &count);
    EXPECT_EQ(close_slot_synced(slot), 0);
    EXPECT_EQ(read_file("NEW.DAT"), (std::vector<unsigned char>{'a', 'b', 'c'}));
    EXPECT_TRUE(busy_slots.empty());

    if (open_slot_write("/dev/full", &slot) != 0) GTEST_SKIP() << "no /dev/full here";
    slot_write(slot, "abc", 3, &count);  // buffered; the flush finds the device full
    EXPECT_NE(close_slot_synced(slot), 0);
    EXPECT_TRUE(busy_slots.empty());
    EXPECT_EQ(free_slots.size(), 16u);
}

TEST_F(FileSlots, OpenersThatEndTheProgramSayWhichFileExactly)
{
    int slot = open_or_die("TEN.DAT");
    EXPECT_EQ(slot, 15);
    close_slot(slot);
    EXPECT_EXIT(open_or_die("NOPE.DAT"), ::testing::ExitedWithCode(1), "^Couldn't open NOPE\\.DAT$");
    EXPECT_EXIT(create_or_die("no-such-folder/OUTPUT.HOL"), ::testing::ExitedWithCode(1),
                "^Couldn't create no-such-folder/OUTPUT\\.HOL$");
    slot = create_or_die("OUTPUT.HOL");
    EXPECT_EQ(slot, 15);
    close_slot(slot);
    EXPECT_TRUE(read_file("OUTPUT.HOL").empty());
}
