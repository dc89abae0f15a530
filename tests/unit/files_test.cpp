// File slots: which number each open gets, what happens when none is free or
// an open fails, sizes and reads, truncation, and the two openers that end
// the program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <list>
#include <string>
#include <vector>

#include "frame/files.h"
#include "tests/unit/support.h"

namespace {

// These tests drive the slot layer against real files in a scratch folder that SetUp fills and
// enters, so plain relative names work. Opens, closes and reads share the global free_slots,
// busy_slots and slot_streams, and the fixture restarts the two lists around each test, which is
// why a first open can be expected to give 15. Cases that end the program run inside EXPECT_EXIT,
// in a child process, so the slots they use leave the parent's lists alone. The later tests write
// whole files through a replacement: a temporary file is opened, filled, closed with a sync, and
// then installed or discarded.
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
        // A copy, because close_slot takes the number out of busy_slots and would invalidate an
        // iterator over the live list.
        std::list<int> open_slots = busy_slots;
        for (int n : open_slots)
            if (slot_streams[n]) close_slot(n);
        restart_slots();
        // The working folder is left before it is deleted, so that the process never sits in a
        // removed directory.
        leave_scratch_dir();
        std::filesystem::remove_all(dir);
    }
    // The slot lists as start-up leaves them.
    static void restart_slots()
    {
        // Both lists are emptied first so that no number from an earlier test stays behind in
        // either.
        free_slots.clear();
        busy_slots.clear();
        make_slots_free();
    }
};

int open_read(const char *path)
{
    // Stays -1 if the open fails without setting it. The check is an EXPECT because ASSERT can't
    // be used in a function that returns a value.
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

    // With 15 busy the next number is 14. Closing 15 puts it ahead of 13, so the following open
    // gets 15 again.
    ASSERT_EQ(open_read("EMPTY.DAT"), 14);
    close_slot(15);
    ASSERT_EQ(open_read("EMPTY.DAT"), 15);
    close_slot(15);
    close_slot(14);
    ASSERT_EQ(open_read("TEN.DAT"), 14);
    close_slot(14);

    // 15 was freed before 14, so 14 comes first, then 15, then the untouched ones.
    std::vector<int> numbers;
    // Takes all sixteen numbers and leaves them open; TearDown closes them.
    for (int i = 0; i < 16; i++) numbers.push_back(open_read("TEN.DAT"));
    EXPECT_EQ(numbers, (std::vector<int>{14, 15, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
    EXPECT_TRUE(free_slots.empty());
}

TEST_F(FileSlots, AFailedOpenGivesItsSlotBack)
{
    int slot = -1;
    EXPECT_NE(open_slot_read("MISSING.HOL", &slot), 0);
    EXPECT_NE(open_slot_write("no-such-folder/OUTPUT.HOL", &slot), 0);
    // On Linux fopen can open a folder for reading, so the refusal has to come from a check of the
    // file's type.
    std::filesystem::create_directory("INPUT.HOL");
    EXPECT_NE(open_slot_read("INPUT.HOL", &slot), 0);  // a folder is no file
    EXPECT_TRUE(busy_slots.empty());
    EXPECT_EQ(free_slots.size(), 16u);
    // The failed opens also left the order alone: 15 is still the first number out.
    EXPECT_EQ(open_read("TEN.DAT"), 15);
}

TEST_F(FileSlots, NoFreeSlotEndsTheProgramSilentlyWithStatusTwo)
{
    // Sixteen opens use up the slots and the seventeenth must exit. Status 3 marks an earlier open
    // that failed, so it can't pass for the expected 2, and "^$" demands that nothing reaches
    // stderr.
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
    // The filler shows which bytes a read did not touch.
    memset(bytes, 0xAA, sizeof bytes);
    int count = -1;
    EXPECT_EQ(slot_read(slot, bytes, 4, &count), 0);
    EXPECT_EQ(count, 4);
    // Asked again in mid-file: had the size query moved the position, the next read would not go
    // on at byte 4.
    EXPECT_EQ(slot_size(slot), 10);
    // Twelve bytes are asked for but only 10 - 4 = 6 remain. A short read still returns 0, so
    // callers must look at the count.
    EXPECT_EQ(slot_read(slot, bytes + 4, 12, &count), 0);
    EXPECT_EQ(count, 6);
    EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 16),
              (std::vector<unsigned char>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}));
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
    // Nothing is written here, so the ten old bytes must vanish through the open alone.
    ASSERT_EQ(open_slot_write("TEN.DAT", &slot), 0);
    EXPECT_EQ(slot, 15);
    close_slot(slot);
    EXPECT_TRUE(read_file("TEN.DAT").empty());

    ASSERT_EQ(open_slot_write("NEW.DAT", &slot), 0);
    // Bytes that text handling could change: line ends, 26, and a zero that would end a C string.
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

    // The skip comes after the ordinary file has been checked, so a system without this device
    // still tests that half.
    if (open_slot_write("/dev/full", &slot) != 0) GTEST_SKIP() << "no /dev/full here";
    slot_write(slot, "abc", 3, &count);  // buffered; the flush finds the device full
    // The slot is given back even when the close reports an error; the two checks below hold that.
    EXPECT_NE(close_slot_synced(slot), 0);
    EXPECT_TRUE(busy_slots.empty());
    EXPECT_EQ(free_slots.size(), 16u);
}

TEST_F(FileSlots, OpenersThatEndTheProgramSayWhichFileExactly)
{
    int slot = open_or_die("TEN.DAT");
    EXPECT_EQ(slot, 15);
    close_slot(slot);
    // The anchors make this the whole of stderr, with no newline after the name.
    EXPECT_EXIT(open_or_die("NOPE.DAT"), ::testing::ExitedWithCode(1), "^Couldn't open NOPE\\.DAT$");
    EXPECT_EXIT(create_or_die("no-such-folder/OUTPUT.HOL"), ::testing::ExitedWithCode(1),
                "^Couldn't create no-such-folder/OUTPUT\\.HOL$");
    slot = create_or_die("OUTPUT.HOL");
    EXPECT_EQ(slot, 15);
    close_slot(slot);
    EXPECT_TRUE(read_file("OUTPUT.HOL").empty());
}

namespace {

// Every entry of the working folder, sorted.
std::vector<std::string> folder_entries(const std::string &folder = ".")
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // directory_iterator promises no order, so sorting is what makes the lists comparable.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<unsigned char> bytes_of(const std::string &text) { return {text.begin(), text.end()}; }

// Writes `text` through a replacement of `path` and installs it.
int replace_with(const char *path, const std::string &text) { return replace_file(path, text.data(), text.size()); }

}  // namespace

TEST_F(FileSlots, ReplacementsInFlightTogetherEachInstallOneWholeFile)
{
    write_file("OUTPUT.HOL", bytes_of("old"));
    std::string temporary_a, target_a, temporary_b, target_b;
    int a, b;
    ASSERT_EQ(open_replacement("OUTPUT.HOL", &a, &temporary_a, &target_a), 0);
    ASSERT_EQ(slot_write_all(a, "AAAA", 4), 0);
    // If both replacements shared one temporary file, opening B's would disturb these four bytes.
    ASSERT_EQ(fflush(slot_streams[a]), 0);  // A's first part is on disk before B starts
    ASSERT_EQ(open_replacement("OUTPUT.HOL", &b, &temporary_b, &target_b), 0);
    EXPECT_NE(temporary_a, temporary_b);
    EXPECT_EQ(target_a, "OUTPUT.HOL");
    ASSERT_EQ(slot_write_all(b, "BBBBbbbb", 8), 0);
    ASSERT_EQ(close_slot_synced(b), 0);
    ASSERT_EQ(install_replacement(temporary_b, target_b), 0);
    EXPECT_EQ(read_file("OUTPUT.HOL"), bytes_of("BBBBbbbb"));

    // A goes on writing after B has been installed. The last install wins, and its content must be
    // A's two parts with nothing of B's between them.
    ASSERT_EQ(slot_write_all(a, "aaaa", 4), 0);
    ASSERT_EQ(close_slot_synced(a), 0);
    ASSERT_EQ(install_replacement(temporary_a, target_a), 0);
    EXPECT_EQ(read_file("OUTPUT.HOL"), bytes_of("AAAAaaaa"));
    // Both temporary files must be gone once installed.
    EXPECT_EQ(folder_entries(), (std::vector<std::string>{"EMPTY.DAT", "OUTPUT.HOL", "TEN.DAT"}));
    EXPECT_TRUE(busy_slots.empty());
}

TEST_F(FileSlots, ADiscardedReplacementLeavesTheOldFileAndNoTemporary)
{
    write_file("OUTPUT.HOL", bytes_of("old"));
    std::string temporary, target;
    int slot;
    ASSERT_EQ(open_replacement("OUTPUT.HOL", &slot, &temporary, &target), 0);
    // The temporary file exists from the open on, so the folder listing below proves that the
    // discard removed it.
    EXPECT_TRUE(std::filesystem::is_regular_file(temporary));
    ASSERT_EQ(slot_write_all(slot, "new", 3), 0);
    ASSERT_EQ(close_slot_synced(slot), 0);
    discard_replacement(temporary);
    EXPECT_EQ(read_file("OUTPUT.HOL"), bytes_of("old"));
    EXPECT_EQ(folder_entries(), (std::vector<std::string>{"EMPTY.DAT", "OUTPUT.HOL", "TEN.DAT"}));

    // A failed rename (a folder in the way) removes the temporary file itself.
    std::filesystem::create_directory("SHEET");
    write_file("SHEET/keep", bytes_of("k"));
    // A plain file can't be renamed over a folder, and the errno value comes back as the result.
    EXPECT_EQ(replace_with("SHEET", "x"), EISDIR);
    EXPECT_EQ(read_file("SHEET/keep"), bytes_of("k"));
    EXPECT_EQ(folder_entries(), (std::vector<std::string>{"EMPTY.DAT", "OUTPUT.HOL", "SHEET", "TEN.DAT"}));
    // Here it fails earlier: the temporary file has no folder to be made in.
    EXPECT_EQ(replace_with("no-such-folder/OUT", "x"), ENOENT);
    EXPECT_TRUE(busy_slots.empty());
}

TEST_F(FileSlots, AReplacedFileKeepsItsModeAndGroupAndANewOneTakesTheUmask)
{
    namespace fs = std::filesystem;
    write_file("KEPT.DAT", bytes_of("old"));
    // A mode that the umask below would change: 0604 without the 027 bits is 0600, so a kept 0604
    // can't come from ordinary creation.
    ASSERT_EQ(chmod("KEPT.DAT", 0604), 0);
    bool root = geteuid() == 0;
    const gid_t other_group = 4242;
    // Only root may give a file to an arbitrary group; the -1 leaves the owner as it is.
    if (root) {
        ASSERT_EQ(chown("KEPT.DAT", static_cast<uid_t>(-1), other_group), 0);
    }
    mode_t before = umask(027);
    int replaced = replace_with("KEPT.DAT", "new");
    int created = replace_with("NEW.DAT", "new");
    // The umask belongs to the whole process, so it is restored before any ASSERT can leave the
    // test.
    umask(before);
    ASSERT_EQ(replaced, 0);
    ASSERT_EQ(created, 0);
    struct stat kept, made;
    ASSERT_EQ(stat("KEPT.DAT", &kept), 0);
    ASSERT_EQ(stat("NEW.DAT", &made), 0);
    EXPECT_EQ(kept.st_mode & 07777, 0604u);
    if (root) {
        EXPECT_EQ(kept.st_gid, other_group);
    }
    // 0666 without the 027 bits is 0640.
    EXPECT_EQ(made.st_mode & 07777, 0640u);
    EXPECT_EQ(read_file("KEPT.DAT"), bytes_of("new"));
    EXPECT_EQ(read_file("NEW.DAT"), bytes_of("new"));
}

TEST_F(FileSlots, AFolderThatTakesNoNewFileGetsTheFileWrittenInPlace)
{
    // The folder and OUTPUT.HOL belong to nobody, who may write the file;
    // the folder is closed to new files.
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    std::filesystem::create_directory("shut");
    write_file("shut/OUTPUT.HOL", bytes_of("old contents"));
    write_file("shut/LOCKED.HOL", bytes_of("locked"));
    if (geteuid() == 0) {
        ASSERT_EQ(chown("shut/OUTPUT.HOL", 65534, 65534), 0);
        ASSERT_EQ(chown("shut/LOCKED.HOL", 65534, 65534), 0);
    }
    ASSERT_EQ(chmod("shut/OUTPUT.HOL", 0600), 0);
    ASSERT_EQ(chmod("shut/LOCKED.HOL", 0400), 0);
    // Closed last, since the files above had to be created in it first.
    ASSERT_EQ(chmod("shut", 0555), 0);
    struct stat before;
    ASSERT_EQ(stat("shut/OUTPUT.HOL", &before), 0);
    // Runs in a child because dropped privileges would otherwise stay dropped for later tests. The
    // three results are printed to stderr as text: the writable file succeeds, the 0400 file is
    // refused, and a missing file can't be created in the closed folder.
    EXPECT_EXIT(
        {
            drop_privileges();
            int written = replace_with("shut/OUTPUT.HOL", "new");
            int locked = replace_with("shut/LOCKED.HOL", "new");
            int missing = replace_with("shut/NEW.HOL", "new");
            fprintf(stderr, "%s|%s|%s", strerror(written), strerror(locked), strerror(missing));
            exit(0);
        },
        ::testing::ExitedWithCode(0), "^Success\\|Permission denied\\|Permission denied$");
    struct stat after;
    ASSERT_EQ(stat("shut/OUTPUT.HOL", &after), 0);
    // The same inode shows that the file was rewritten in place; a rename would have brought a new
    // one.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(read_file("shut/OUTPUT.HOL"), bytes_of("new"));
    EXPECT_EQ(read_file("shut/LOCKED.HOL"), bytes_of("locked"));
    EXPECT_EQ(folder_entries("shut"), (std::vector<std::string>{"LOCKED.HOL", "OUTPUT.HOL"}));
    // Removing entries needs write permission on their folder, so it is reopened for TearDown.
    chmod("shut", 0755);
}

TEST_F(FileSlots, ReadingRefusesWhatIsNoRegularFileWithoutWaiting)
{
    // A plain blocking open of a pipe for reading waits until a writer appears, and this one has
    // none.
    ASSERT_EQ(mkfifo("PIPE.DAT", 0644), 0);
    std::filesystem::create_symlink("/dev/zero", "ZERO.DAT");
    // Links are followed: this one leads to a regular file and opens, while the one to /dev/zero
    // is refused for what it leads to.
    std::filesystem::create_symlink("TEN.DAT", "LINK.DAT");
    struct Case {
        const char *name;
        int status;
    } cases[] = {
        {"PIPE.DAT", not_regular_file}, {"ZERO.DAT", not_regular_file}, {"MISSING.DAT", ENOENT}, {"LINK.DAT", 0}};
    alarm(20);  // an open that waits for a writer must not hang the run
    for (const Case &c : cases) {
        int slot = -1;
        EXPECT_EQ(open_slot_read(c.name, &slot), c.status) << c.name;
        if (c.status == 0) {
            EXPECT_EQ(slot_size(slot), 10);
            close_slot(slot);
            continue;
        }
        EXPECT_EXIT(open_or_die(c.name), ::testing::ExitedWithCode(1), "^Couldn't open " + std::string(c.name) + "$")
            << c.name;
    }
    // Cancels the pending alarm, which would otherwise kill the process during a later test.
    alarm(0);
    EXPECT_TRUE(busy_slots.empty());
}

TEST_F(FileSlots, SizesPastFourGibibytesAreTold)
{
    // Cut to 32 bits this length would read as 10, the size TEN.DAT had before.
    const int64_t length = (int64_t{1} << 32) + 10;  // sparse: takes no room
    ASSERT_EQ(truncate("TEN.DAT", length), 0);
    int slot = open_read("TEN.DAT");
    EXPECT_EQ(slot_size(slot), length);
    close_slot(slot);
}

TEST_F(FileSlots, ADeviceALinkLeadsToIsWrittenNotReplaced)
{
    std::filesystem::create_symlink("/dev/null", "OUT.DAT");
    EXPECT_EQ(replace_with("OUT.DAT", "bytes"), 0);
    // Renaming over OUT.DAT would have turned the link into a regular file.
    EXPECT_TRUE(std::filesystem::is_symlink("OUT.DAT"));
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
    // rfind with position 0 matches only at the start of the name, so this looks for temporary
    // files left beside the device.
    for (const std::string &name : folder_entries("/dev")) EXPECT_NE(name.rfind("null.tmp-", 0), 0u) << name;
    std::filesystem::create_symlink("/dev/full", "FULL.DAT");
    // ENOSPC shows that the bytes went to the device itself and that its error reached the caller.
    EXPECT_EQ(replace_with("FULL.DAT", "bytes"), ENOSPC);
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
}
