// The safe replacement with its calls made to fail one at a time through the
// file module's table of calls: what is left on disk and the status, and a
// file or a link planted at the very name the replacement is about to pick.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "frame/files.h"
#include "tests/unit/support.h"

namespace {

// Which call fails, on which of its uses (1 the first), with which error.
struct PlantedFault {
    const char *call;
    int use;
    int error;
};
PlantedFault fault;
int uses;
unsigned random_byte;  // the byte every fake random draw fills with, then one more

bool fails_now(const char *call)
{
    if (strcmp(fault.call, call) != 0 || ++uses != fault.use) return false;
    errno = fault.error;
    return true;
}

size_t failing_fwrite(const void *data, size_t size, size_t count, FILE *stream)
{
    return fails_now("write") ? 0 : fwrite(data, size, count, stream);
}
int failing_fsync(int fd) { return fails_now("fsync") ? -1 : fsync(fd); }
int failing_fchmod(int fd, mode_t mode) { return fails_now("fchmod") ? -1 : fchmod(fd, mode); }
int failing_rename(const char *from, const char *to) { return fails_now("rename") ? -1 : rename(from, to); }
ssize_t counting_random(void *buffer, size_t length, unsigned)
{
    memset(buffer, static_cast<int>(random_byte++), length);
    return static_cast<ssize_t>(length);
}

class Replacement : public ::testing::Test {
protected:
    std::string dir;
    FileCalls kept = file_calls;

    void SetUp() override
    {
        free_slots.clear();
        busy_slots.clear();
        make_slots_free();
        dir = enter_scratch_dir();
        fault = {"", 0, 0};
        uses = 0;
        random_byte = 0;
        file_calls = {failing_fwrite, failing_fsync, failing_fchmod, failing_rename, counting_random};
        write_file("OUTPUT.HOL", bytes("old"));
        chmod("OUTPUT.HOL", 0640);
    }
    void TearDown() override
    {
        file_calls = kept;
        leave_scratch_dir();
        std::filesystem::remove_all(dir);
    }
    static std::vector<unsigned char> bytes(const std::string &text) { return {text.begin(), text.end()}; }
    static std::set<std::string> entries()
    {
        std::set<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator("."))
            names.insert(entry.path().filename().string());
        return names;
    }
};

}  // namespace

TEST_F(Replacement, EachFailingCallLeavesTheOldFileOrTheWholeNewOneAndNoTemporary)
{
    struct FaultCase {
        PlantedFault fault;
        int status;
        const char *content;
        mode_t mode;
    };
    const FaultCase cases[] = {
        {{"write", 1, ENOSPC}, ENOSPC, "old", 0640},
        {{"fsync", 1, EIO}, EIO, "old", 0640},  // the new file's data
        {{"rename", 1, EXDEV}, EXDEV, "old", 0640},
        {{"fsync", 2, EIO}, EIO, "new", 0640},   // the folder, after the rename
        {{"fchmod", 1, EPERM}, 0, "new", 0600},  // the mode is never wider than the owner's
        {{"none", 0, 0}, 0, "new", 0640},
    };
    for (const FaultCase &c : cases) {
        SCOPED_TRACE(std::string(c.fault.call) + " use " + std::to_string(c.fault.use));
        write_file("OUTPUT.HOL", bytes("old"));
        chmod("OUTPUT.HOL", 0640);
        fault = c.fault;
        uses = 0;
        EXPECT_EQ(replace_file("OUTPUT.HOL", "new", 3), c.status);
        EXPECT_EQ(read_file("OUTPUT.HOL"), bytes(c.content));
        struct stat status;
        ASSERT_EQ(stat("OUTPUT.HOL", &status), 0);
        EXPECT_EQ(status.st_mode & 07777, c.mode);
        EXPECT_EQ(entries(), (std::set<std::string>{"OUTPUT.HOL"}));
        EXPECT_TRUE(busy_slots.empty());
    }
}

// The first name drawn is OUTPUT.HOL.tmp-aaaaaa (random bytes 0), the next
// OUTPUT.HOL.tmp-bbbbbb. Whatever waits at the first is passed over untouched.
TEST_F(Replacement, AFileOrALinkAtTheTemporaryNameIsNeitherFollowedNorTruncated)
{
    const std::string planted = "OUTPUT.HOL.tmp-aaaaaa";
    struct PlantCase {
        const char *what;
        bool link;
        bool victim_exists;
    };
    const PlantCase cases[] = {
        {"a file", false, false},
        {"a link to a file", true, true},
        {"a link to no file", true, false},
    };
    for (const PlantCase &c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string &name : entries()) std::filesystem::remove(name);
        write_file("OUTPUT.HOL", bytes("old"));
        if (c.victim_exists) write_file("victim", bytes("victim's"));
        if (c.link) ASSERT_EQ(symlink("victim", planted.c_str()), 0);
        else write_file(planted, bytes("planted"));
        random_byte = 0;

        EXPECT_EQ(replace_file("OUTPUT.HOL", "new", 3), 0);
        EXPECT_EQ(read_file("OUTPUT.HOL"), bytes("new"));
        EXPECT_EQ(std::filesystem::is_symlink(planted), c.link);
        if (!c.link) {
            EXPECT_EQ(read_file(planted), bytes("planted"));
        }
        EXPECT_EQ(std::filesystem::exists("victim"), c.victim_exists);
        if (c.victim_exists) {
            EXPECT_EQ(read_file("victim"), bytes("victim's"));
        }
        std::set<std::string> want = {"OUTPUT.HOL", planted};
        if (c.victim_exists) want.insert("victim");
        EXPECT_EQ(entries(), want);
    }
}
