// The geometry and palette files: their little-endian layouts, what short and
// long files give, the messages of missing files, and the load-time checks
// that refuse tables drawing or editing would read outside of, while taking
// everything the formats allow.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "data/tables.h"
#include "frame/files.h"
#include "frame/framebuffer.h"
#include "tests/unit/support.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;
using Pixels = std::map<int, std::vector<std::pair<int, int>>>;  // screen-post -> (x, view row)

constexpr size_t radials_at = 0, starts_at = 51200, screens_at = 53250;

void put16(Bytes &bytes, size_t offset, int value)
{
    if (bytes.size() < offset + 2) bytes.resize(offset + 2);
    bytes[offset] = static_cast<unsigned char>(value & 0xFF);
    bytes[offset + 1] = static_cast<unsigned char>((value >> 8) & 0xFF);
}

Bytes words(const std::vector<int> &values)
{
    Bytes bytes;
    for (size_t i = 0; i < values.size(); i++) put16(bytes, 2 * i, values[i]);
    return bytes;
}

// RADIALS.DAT laid out by hand: the radials entry of top-view pixel (x, v)
// at byte 2 * (160 * x + v), then screen_starts, then the pixel lists.
Bytes radials_file(const Pixels &pixels_of)
{
    Bytes bytes(screens_at, 0xFF);  // every radials entry -1 to begin with
    size_t n = 0;
    for (int sp = 0; sp < 1024; sp++) {
        put16(bytes, starts_at + 2 * sp, static_cast<int>(n));
        auto found = pixels_of.find(sp);
        if (found != pixels_of.end())
            for (auto [x, v] : found->second) {
                put16(bytes, radials_at + 2 * (160 * x + v), sp);
                put16(bytes, screens_at + 2 * n++, (v + 16) * 320 + x);
            }
        put16(bytes, screens_at + 2 * n++, 0);
    }
    put16(bytes, starts_at + 2 * 1024, static_cast<int>(n));
    return bytes;
}

// Screen-post 0 at one pixel, 258 (bytes 02 01) at two, 1023 in the corner.
const Pixels tiny = {{0, {{1, 2}}}, {258, {{3, 100}, {4, 100}}}, {1023, {{159, 159}}}};

Bytes startlist_file(int (*start_of)(int slice), int slices = 128)
{
    Bytes bytes;
    for (int s = 0; s < slices; s++) put16(bytes, 2 * s, start_of(s));
    return bytes;
}

const std::vector<int> tiny_lists = {258, 5, -1, -7, 2000, -1};
int alternating(int slice) { return slice % 2 ? 0 : 3; }  // lists out of slice order, shared

Bytes palette_file(size_t length)
{
    Bytes bytes(length);
    for (size_t i = 0; i < length; i++) bytes[i] = static_cast<unsigned char>((i * 5) % 64);
    return bytes;
}

// A pattern that matches `message` and nothing else.
std::string exactly(const std::string &message)
{
    std::string pattern = "^";
    for (char c : message) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) pattern += '\\';
        pattern += c;
    }
    return pattern + "$";
}

void write_valid_files()
{
    write_file("RADIALS.DAT", radials_file(tiny));
    write_file("POSTLST.DAT", words(tiny_lists));
    write_file("STARTLST.DAT", startlist_file(alternating));
    write_file("palette.dat", palette_file(768));
}

// The static tables as they are when the program starts.
void zero_tables()
{
    memset(radials, 0, sizeof radials);
    memset(screen_starts, 0, sizeof screen_starts);
    memset(startlist, 0, sizeof startlist);
}

struct TableFiles : testing::Test {
    std::string scratch;
    size_t free_before = 0;
    void SetUp() override
    {
        reset_program_state();
        zero_tables();
        scratch = enter_scratch_dir();
        write_valid_files();
        free_before = free_slots.size();
    }
    void TearDown() override
    {
        EXPECT_EQ(free_slots.size(), free_before) << "a loader kept its slot";
        leave_scratch_dir();
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
        open_test_window();  // the test palette back for whoever follows
    }
};
using TableFilesDeathTest = TableFiles;

}  // namespace

TEST_F(TableFiles, RadialsAreLittleEndianAndColumnMajor)
{
    ASSERT_EQ(read_radials(), "");
    EXPECT_EQ(radials[1 * 160 + 2], 0);
    EXPECT_EQ(radials[2 * 160 + 1], -1);
    EXPECT_EQ(radials[3 * 160 + 100], 258);
    EXPECT_EQ(radials[4 * 160 + 100], 258);
    EXPECT_EQ(radials[100 * 160 + 3], -1);
    EXPECT_EQ(radials[159 * 160 + 159], 1023);
    int listed = 0;
    for (int16_t r : radials) listed += r != -1;
    EXPECT_EQ(listed, 4);

    // Lists 0, 258 and 1023 hold 1, 2 and 1 pixels, the rest are empty.
    EXPECT_EQ(screen_starts[0], 0);
    EXPECT_EQ(screen_starts[1], 2);
    EXPECT_EQ(screen_starts[258], 259);
    EXPECT_EQ(screen_starts[259], 262);
    EXPECT_EQ(screen_starts[1023], 1026);
    EXPECT_EQ(screen_starts[1024], 1028);
    EXPECT_EQ(postscreens[0], 18 * 320 + 1);
    EXPECT_EQ(postscreens[1], 0);
    EXPECT_EQ(postscreens[259], 37123);  // 116 * 320 + 3, bytes 03 91
    EXPECT_EQ(postscreens[260], 37124);
    EXPECT_EQ(postscreens[261], 0);
    EXPECT_EQ(postscreens[1026], 175 * 320 + 159);
    EXPECT_EQ(postscreens[1027], 0);
}

TEST_F(TableFiles, PostscreensAreTheTwoNBytesFromByte53250)
{
    struct Case {
        const char *name;
        Pixels pixels;
        size_t trailing_bytes;
    } cases[] = {
        {"tiny arrangement", tiny, 0},
        {"bytes after the layout", tiny, 7},
        {"every list empty", {}, 0},
        {"every list empty, bytes after", {}, 2},
    };
    uint16_t *earlier_block = nullptr;  // each read allocates anew, as start-up does once
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = radials_file(c.pixels);
        size_t n = (file.size() - screens_at) / 2;
        file.resize(file.size() + c.trailing_bytes, 0x21);  // would be a pixel, not an end
        write_file("RADIALS.DAT", file);
        zero_tables();
        ASSERT_EQ(read_radials(), "");
        free(earlier_block);
        earlier_block = postscreens;
        ASSERT_EQ(screen_starts[1024], n);
        for (size_t i = 0; i < n; i++)
            ASSERT_EQ(postscreens[i], file[screens_at + 2 * i] | file[screens_at + 2 * i + 1] << 8) << "element " << i;
    }
}

TEST_F(TableFiles, PostlistsHoldTheWholeFileAndStartlistItsOffsets)
{
    Bytes lists = words({258, 5, -1, -7, 2000, -1, -32768, 1023, -1});
    lists.push_back(0x44);  // an odd byte makes no element
    write_file("POSTLST.DAT", lists);
    ASSERT_EQ(read_postlists(), "");
    ASSERT_EQ(postlists_count, lists.size() / 2);
    std::vector<int> loaded(postlists, postlists + postlists_count);
    EXPECT_EQ(loaded, (std::vector<int>{258, 5, -1, -7, 2000, -1, -32768, 1023, -1}));
    for (int s = 0; s < 128; s++) EXPECT_EQ(startlist[s], alternating(s)) << "slice " << s;
}

TEST_F(TableFiles, StartlistEntriesAShortFileDoesNotReachStayZero)
{
    write_file("STARTLST.DAT", startlist_file([](int) { return 3; }, 100));
    ASSERT_EQ(read_postlists(), "");
    for (int s = 0; s < 128; s++) EXPECT_EQ(startlist[s], s < 100 ? 3 : 0) << "slice " << s;
}

TEST_F(TableFiles, PaletteBytesAreRedGreenBlueInIndexOrder)
{
    struct Case {
        const char *name;
        size_t length;
    } cases[] = {{"whole", 768}, {"bytes after", 800}, {"short, ending in entry 100", 301}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        open_test_window();  // no entry black to begin with
        write_file("palette.dat", palette_file(c.length));
        load_palette();
        Bytes file = palette_file(768);
        for (size_t i = c.length; i < 768; i++) file[i] = 0;  // not reached: black
        for (int k = 0; k < 256; k++) {
            uint32_t expected = file[3 * k] * 4u << 16 | file[3 * k + 1] * 4u << 8 | file[3 * k + 2] * 4u;
            ASSERT_EQ(palette_pixels[k], expected) << "index " << k;
        }
    }
    EXPECT_EQ(palette_pixels[1], 0x3C5064u);    // bytes 15, 20, 25
    EXPECT_EQ(palette_pixels[100], 0x700000u);  // byte 300 (red 28) is the last one
    EXPECT_EQ(palette_pixels[101], 0u);
}

TEST_F(TableFilesDeathTest, MissingFileEndsWithItsName)
{
    struct Case {
        const char *file;
        void (*loader)();
        const char *message;
    } cases[] = {
        {"POSTLST.DAT", load_postlists, "^Couldn't open POSTLST\\.DAT$"},
        {"STARTLST.DAT", load_postlists, "^Couldn't open STARTLST\\.DAT$"},
        {"palette.dat", load_palette, "^Couldn't open palette\\.dat$"},
        {"RADIALS.DAT", load_radials, "^Couldn't open RADIALS\\.DAT$"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        write_valid_files();
        fs::remove(c.file);
        EXPECT_EXIT(c.loader(), testing::ExitedWithCode(1), c.message);
        // A folder of that name has no bytes to read: the same ending.
        fs::create_directory(c.file);
        EXPECT_EXIT(c.loader(), testing::ExitedWithCode(1), c.message);
        fs::remove(c.file);
    }
}

TEST_F(TableFilesDeathTest, MalformedFileIsRefusedWithItsFault)
{
    Bytes good_radials = radials_file(tiny);
    struct Case {
        const char *name;
        const char *file;
        Bytes bytes;
        void (*loader)();
        const char *message;  // the whole of standard error
    } cases[] = {
        {"fewer than 1024 lists", "RADIALS.DAT",
         [] {
             Bytes b = radials_file({});
             put16(b, starts_at + 2048, 1023);
             return Bytes(b.begin(), b.end() - 2);
         }(),
         load_radials, "RADIALS.DAT: screen_starts[1024] is 1023, fewer than 1024 lists need"},
        {"file ends inside postscreens", "RADIALS.DAT", Bytes(good_radials.begin(), good_radials.end() - 2),
         load_radials, "RADIALS.DAT: the file ends inside postscreens (1027 of 1028 entries)"},
        {"file ends inside screen_starts", "RADIALS.DAT", Bytes(good_radials.begin(), good_radials.begin() + 52000),
         load_radials, "RADIALS.DAT: screen_starts[1024] is 0, fewer than 1024 lists need"},
        {"last list runs past the end", "RADIALS.DAT",
         [&] {
             Bytes b = good_radials;
             put16(b, b.size() - 2, 5000);
             return b;
         }(),
         load_radials, "RADIALS.DAT: the list of screen-post 1023 runs past the end of postscreens"},
        {"screen_starts disagree with the walk", "RADIALS.DAT",
         [&] {
             Bytes b = good_radials;
             put16(b, starts_at + 2 * 1, 1);
             return b;
         }(),
         load_radials, "RADIALS.DAT: screen_starts[1] is 1, but list 1 begins at entry 2"},
        {"postscreens longer than its 1024 lists", "RADIALS.DAT",
         [&] {
             Bytes b = good_radials;
             put16(b, starts_at + 2048, 1029);
             put16(b, b.size(), 0);
             return b;
         }(),
         load_radials, "RADIALS.DAT: screen_starts[1024] is 1029, but the lists end at entry 1028"},
        {"radials value 1024", "RADIALS.DAT",
         [&] {
             Bytes b = good_radials;
             put16(b, 2 * (160 * 10 + 20), 1024);
             return b;
         }(),
         load_radials, "RADIALS.DAT: the entry of top-view pixel (10, 20) is 1024, not -1..1023"},
        {"radials value -2", "RADIALS.DAT",
         [&] {
             Bytes b = good_radials;
             put16(b, 2 * (160 * 159 + 0), -2);
             return b;
         }(),
         load_radials, "RADIALS.DAT: the entry of top-view pixel (159, 0) is -2, not -1..1023"},
        {"POSTLST.DAT empty", "POSTLST.DAT", {}, load_postlists, "POSTLST.DAT: the file holds no list"},
        {"a slice starts past the lists", "STARTLST.DAT", startlist_file([](int s) { return s == 127 ? 6 : 0; }),
         load_postlists, "STARTLST.DAT: slice 127 begins at entry 6, outside the 6 entries of POSTLST.DAT"},
        {"a slice starts before the lists", "STARTLST.DAT", startlist_file([](int s) { return s == 5 ? -1 : 0; }),
         load_postlists, "STARTLST.DAT: slice 5 begins at entry -1, outside the 6 entries of POSTLST.DAT"},
        {"a slice list without -1", "POSTLST.DAT", words({258, 5, -1, -7, 2000, 3}), load_postlists,
         "POSTLST.DAT: the list of slice 0 has no -1 before the end of the file"},
        {"a slice list of 4097 entries", "POSTLST.DAT",
         [] {
             std::vector<int> lists(4097, 3);
             lists.push_back(-1);
             return words(lists);
         }(),
         load_postlists, "POSTLST.DAT: the list of slice 1 is longer than 4096 entries"},
        {"longer than any list table", "POSTLST.DAT", Bytes(2 * (32768 + 4096) + 2, 0xFF), load_postlists,
         "POSTLST.DAT: the file is 73730 bytes long, more than any list table needs (73729 bytes)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        write_valid_files();
        write_file(c.file, c.bytes);
        zero_tables();
        EXPECT_EXIT(c.loader(), testing::ExitedWithCode(1), exactly(c.message));
    }
}

TEST(TableFaults, ListsTheFormatAllowsAreAccepted)
{
    std::vector<int16_t> starts(128, 0);
    struct Case {
        const char *name;
        std::vector<int16_t> lists;
        int (*start_of)(int slice);
    } cases[] = {
        {"every slice shares one list", {7, -1}, [](int) { return 0; }},
        {"an empty list", {-1}, [](int) { return 0; }},
        {"lists in any order", {1, -1, 2, -1, 3, -1}, [](int s) { return 4 - 2 * (s % 3); }},
        {"entries negative or above 1023", {-2, -32768, 1024, 32767, -1}, [](int) { return 0; }},
        {"a list ending on the last element", {5, 6, -1}, [](int s) { return s % 2 ? 1 : 2; }},
        {"elements after the last list", {-1, 9, 9}, [](int) { return 0; }},
    };
    for (const Case &c : cases) {
        for (int s = 0; s < 128; s++) starts[s] = static_cast<int16_t>(c.start_of(s));
        EXPECT_EQ(postlists_fault(c.lists.data(), c.lists.size(), starts.data()), "") << c.name;
    }

    // A slice may begin at the highest offset a signed entry can name.
    std::vector<int16_t> long_lists(32769, 1);
    long_lists[32768] = -1;
    for (int s = 0; s < 128; s++) starts[s] = 32767;
    EXPECT_EQ(postlists_fault(long_lists.data(), long_lists.size(), starts.data()), "");
    long_lists[32768] = 0;
    EXPECT_NE(postlists_fault(long_lists.data(), long_lists.size(), starts.data()), "");

    // The longest list taken, beginning there: 4096 entries and its -1. One
    // entry more in the table is more than any list can reach.
    std::vector<int16_t> longest(32767 + 4097, 1);
    longest.back() = -1;
    EXPECT_EQ(postlists_fault(longest.data(), longest.size(), starts.data()), "");
    longest.push_back(-1);
    EXPECT_EQ(postlists_fault(longest.data(), longest.size(), starts.data()),
              "POSTLST.DAT: the file holds 36865 entries, more than any list table needs (36864)");
}

TEST_F(TableFilesDeathTest, APostlstPastFourGibibytesIsRefusedNotReadAsItsFirstBytes)
{
    write_valid_files();
    write_file("POSTLST.DAT", words({-1}));                         // alone, a good list for every slice
    ASSERT_EQ(truncate("POSTLST.DAT", (int64_t{1} << 32) + 2), 0);  // sparse
    zero_tables();
    EXPECT_EXIT(load_postlists(), testing::ExitedWithCode(1),
                "^POSTLST\\.DAT: the file is 4294967298 bytes long[^\n]+$");
}

// The largest POSTLST.DAT there can be: the last list begins at entry 32,767
// and takes slice_list_max entries and its -1, and an odd byte follows. That
// size is read; one byte more is refused before anything is read.
TEST_F(TableFiles, APostlstOfTheLargestSizeIsReadAndOneByteMoreRefused)
{
    constexpr int last_start = 32767;
    std::vector<int> lists(last_start, -1);
    lists[0] = 7;
    lists[1] = -1;
    lists.insert(lists.end(), slice_list_max, 5);
    lists.push_back(-1);
    Bytes largest = words(lists);
    largest.push_back(0x42);
    ASSERT_EQ(largest.size(), static_cast<size_t>(postlst_max_bytes));
    write_file("STARTLST.DAT", startlist_file([](int s) { return s == 0 ? last_start : 0; }));

    write_file("POSTLST.DAT", largest);
    EXPECT_EQ(read_postlists(), "");
    EXPECT_EQ(postlists_count, lists.size());
    EXPECT_EQ(postlists[last_start + slice_list_max - 1], 5);

    largest.push_back(0x42);
    write_file("POSTLST.DAT", largest);
    EXPECT_EQ(read_postlists(), "POSTLST.DAT: the file is " + std::to_string(largest.size()) +
                                    " bytes long, more than any list table needs (" +
                                    std::to_string(largest.size() - 1) + " bytes)");
}
