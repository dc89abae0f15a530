// The .vox reader and writer: files made byte by byte here (so the chunk
// layout is checked against the format, not against the writer), the colour
// index rule of the RGBA chunk, and hostile or truncated files, which give a
// message and an empty model.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/unit/vox_bytes.h"
#include "tools/formats/vox.h"

namespace {

using namespace vox_bytes;

// RGBA entry i gets (i, 255 - i, 7, 255).
Bytes rgba_chunk(size_t length = 1024)
{
    // Entry i is (i, 255 - i, 7, 255), so the red and green values read back show which entry a
    // colour came from.
    std::vector<std::vector<uint8_t>> entries;
    for (int i = 0; i < 256; i++) entries.push_back({static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), 7, 255});
    // The qualification is needed: an unqualified call would find only this function, which hides
    // the helper of the same name. A length under 1024 gives the short chunk used among the
    // refused files.
    return vox_bytes::rgba_chunk(entries, length);
}

// Each is x, y, z, colour index. The largest coordinates, 3, 4 and 1, touch the last cell of a 4
// by 5 by 2 model, and the colours include both ends of 1..255.
const std::vector<VoxVoxel> some_voxels = {{0, 0, 0, 1}, {3, 2, 1, 200}, {3, 4, 1, 255}};

Bytes valid_file() { return file_of({size_chunk(4, 5, 2), xyzi_chunk(some_voxels), rgba_chunk()}); }

// An empty string means the file was accepted; otherwise it is the error message.
std::string parse(const Bytes &b, VoxModel *model) { return parse_vox(b.data(), b.size(), model); }

TEST(Vox, ReadsAFileMadeByHandWithRgbaEntryIAsColourIndexIPlusOne)
{
    // These stand ahead of SIZE, so the reader has to step over both the content and the children
    // to reach the model.
    Bytes nested = chunk("MATL", {1, 2, 3}, chunk("rOBJ", {9}));  // unknown chunks, with children
    Bytes b = file_of({nested, size_chunk(4, 5, 2), xyzi_chunk(some_voxels), rgba_chunk()});
    VoxModel m;
    ASSERT_EQ(parse(b, &m), "");
    EXPECT_EQ(m.size_x, 4);
    EXPECT_EQ(m.size_y, 5);
    EXPECT_EQ(m.size_z, 2);
    // Stops the test here on a wrong count, since the lines below index into the voxels.
    ASSERT_EQ(m.voxels.size(), 3u);
    EXPECT_EQ(m.voxels[1].x, 3);
    EXPECT_EQ(m.voxels[1].y, 2);
    EXPECT_EQ(m.voxels[1].z, 1);
    EXPECT_EQ(m.voxels[1].color, 200);
    ASSERT_TRUE(m.has_palette);
    for (int c : {1, 200, 255}) {
        EXPECT_EQ(m.palette[c][0], c - 1) << "colour index " << c << " is RGBA entry " << c - 1;
        // Green of entry c - 1 is 255 - (c - 1), so index 200 reads entry 199: red 199, green 56.
        EXPECT_EQ(m.palette[c][1], 256 - c);
    }
}

TEST(Vox, WrittenFilesHaveTheChunkLayoutAndReadBack)
{
    VoxModel m;
    m.size_x = 160;
    m.size_y = 160;
    m.size_z = 64;
    // Both voxels lie on the outer faces of the model, at the highest coordinates the sizes allow.
    m.voxels = {{159, 0, 63, 9}, {0, 159, 0, 255}};
    m.has_palette = true;
    m.palette[1][0] = 11;    // entry 0 of the chunk
    m.palette[255][2] = 99;  // entry 254
    Bytes b = encode_vox(m);
    Bytes expected = file_of({size_chunk(160, 160, 64), xyzi_chunk(m.voxels)});
    // Every palette byte not set above is expected to be written as zero, so this relies on a new
    // VoxModel having a zeroed palette.
    Bytes rgba(1024, 0);
    rgba[0] = 11;
    // Colour index c starts at byte (c - 1) * 4, so channel 2 of index 255 is byte 1018.
    rgba[254 * 4 + 2] = 99;
    Bytes rgba_part = chunk("RGBA", rgba);
    // Same header and SIZE/XYZI bytes; MAIN's children size covers RGBA too.
    ASSERT_EQ(b.size(), expected.size() + rgba_part.size());
    // Byte 20 is the first after the 8-byte file header and MAIN's 12-byte chunk header. The
    // children size in bytes 16 to 19 differs, as the expected file has no RGBA chunk.
    EXPECT_TRUE(std::equal(b.begin() + 20, b.begin() + static_cast<long>(expected.size()), expected.begin() + 20));
    EXPECT_TRUE(std::equal(rgba_part.begin(), rgba_part.end(), b.end() - static_cast<long>(rgba_part.size())));
    VoxModel back;
    ASSERT_EQ(parse(b, &back), "");
    ASSERT_EQ(back.voxels.size(), 2u);
    EXPECT_EQ(back.voxels[0].x, 159);
    EXPECT_EQ(back.voxels[1].color, 255);
    EXPECT_EQ(back.palette[1][0], 11);
    EXPECT_EQ(back.palette[255][2], 99);
}

TEST(Vox, EveryTruncationIsRefusedWithAMessage)
{
    Bytes whole = valid_file();
    // Stops one byte short of the whole file, which is valid. A cut just after XYZI leaves
    // complete chunks, so only MAIN's children size reveals it.
    for (size_t n = 0; n < whole.size(); n++) {
        Bytes cut(whole.begin(), whole.begin() + static_cast<long>(n));
        VoxModel m;
        std::string error = parse(cut, &m);
        EXPECT_NE(error, "") << "a file cut to " << n << " bytes was accepted";
        EXPECT_TRUE(m.voxels.empty() && m.size_x == 0);
    }
}

TEST(Vox, HostileFilesAreRefusedWithTheirFault)
{
    Bytes past_main = valid_file();
    // This is the low byte of a little-endian size: 1088 (0x440) becomes 1279 (0x4ff), while only
    // 1088 bytes follow.
    past_main[16] = 0xff;  // MAIN's children size far beyond the file
    Bytes past_parent = file_of({size_chunk(4, 5, 2), xyzi_chunk(some_voxels)});
    // SIZE starts at byte 20 and its content size follows the 4-byte id. MAIN's children take 52
    // bytes in all, so 200 cannot fit.
    past_parent[20 + 4] = 200;  // SIZE's content size beyond MAIN's children
    struct Case {
        const char *what;
        Bytes file;
        const char *fault;
    } cases[] = {
        {"no magic", Bytes{'V', 'O', 'Y', ' ', 150, 0, 0, 0}, "not a .vox"},
        {"no MAIN", file_of({}) /* replaced below */, "MAIN"},
        {"MAIN past the end", past_main, "MAIN chunk runs past"},
        {"chunk past its parent", past_parent, "runs past the end of its parent"},
        {"count beyond the chunk", file_of({size_chunk(4, 5, 2), xyzi_chunk(some_voxels, 1000000)}), "claims 1000000"},
        {"voxel outside", file_of({size_chunk(4, 5, 2), xyzi_chunk({{4, 0, 0, 1}})}), "outside the model"},
        {"colour 0", file_of({size_chunk(4, 5, 2), xyzi_chunk({{1, 1, 1, 0}})}), "colour index 0"},
        {"size 0", file_of({size_chunk(0, 5, 2), xyzi_chunk({})}), "outside 1..256"},
        {"size 257", file_of({size_chunk(257, 5, 2), xyzi_chunk({})}), "outside 1..256"},
        {"huge size", file_of({size_chunk(0xffffffff, 5, 2), xyzi_chunk({})}), "outside 1..256"},
        {"XYZI first", file_of({xyzi_chunk({}), size_chunk(4, 5, 2)}), "before any SIZE"},
        {"two models", file_of({size_chunk(4, 5, 2), xyzi_chunk({}), size_chunk(4, 5, 2), xyzi_chunk({})}),
         "more than one model"},
        {"SIZE without XYZI", file_of({size_chunk(4, 5, 2), size_chunk(4, 5, 2), xyzi_chunk({})}),
         "model 0 has no XYZI chunk"},
        {"no SIZE", file_of({rgba_chunk()}), "no model"},
        {"no XYZI", file_of({size_chunk(4, 5, 2)}), "no XYZI"},
        {"short RGBA", file_of({size_chunk(4, 5, 2), xyzi_chunk({}), rgba_chunk(1000)}), "RGBA chunk shorter"},
    };
    // Goes by position, so the "no MAIN" case must stay second in the table. The chunk header is
    // complete at 12 bytes; only its id is wrong.
    cases[1].file = {'V', 'O', 'X', ' ', 150, 0, 0, 0, 'M', 'A', 'I', 'X', 0, 0, 0, 0, 0, 0, 0, 0};
    for (const Case &c : cases) {
        VoxModel m;
        std::string error = parse(c.file, &m);
        // Only a part of the message has to match. An accepted file gives an empty string, which
        // contains none of these parts, and so fails too.
        EXPECT_NE(error.find(c.fault), std::string::npos) << c.what << ": got \"" << error << "\"";
        EXPECT_TRUE(m.voxels.empty() && m.size_x == 0) << c.what;
    }
}

}  // namespace
