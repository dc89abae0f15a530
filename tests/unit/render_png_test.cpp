// PNG in and out through libpng, damaged and hostile PNG files, and the
// palette's other forms: 8-bit colours, GIMP palettes and swatch sheets.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tools/formats/colors.h"
#include "tools/formats/gpl.h"
#include "tools/formats/png_io.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t crc32_of(const uint8_t *data, size_t size)
{
    uint32_t crc = 0xffffffffu;
    for (size_t i = 0; i < size; i++) {
        crc ^= data[i];
        for (int b = 0; b < 8; b++) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

void put32be(Bytes &b, uint32_t v)
{
    for (int i = 3; i >= 0; i--) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void add_chunk(Bytes &png, const char *type, const Bytes &data)
{
    put32be(png, static_cast<uint32_t>(data.size()));
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    png.insert(png.end(), body.begin(), body.end());
    put32be(png, crc32_of(body.data(), body.size()));
}

// A PNG made by hand: 8-bit indexed or RGB rows, stored without compression.
Bytes hand_png(uint32_t width, uint32_t height, int color_type, const Bytes &plte, const Bytes &rows)
{
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes ihdr;
    put32be(ihdr, width);
    put32be(ihdr, height);
    ihdr.insert(ihdr.end(), {8, static_cast<uint8_t>(color_type), 0, 0, 0});
    add_chunk(png, "IHDR", ihdr);
    if (!plte.empty()) add_chunk(png, "PLTE", plte);
    Bytes z = {0x78,
               0x01,
               0x01,
               static_cast<uint8_t>(rows.size()),
               static_cast<uint8_t>(rows.size() >> 8),
               static_cast<uint8_t>(~rows.size()),
               static_cast<uint8_t>(~rows.size() >> 8)};
    z.insert(z.end(), rows.begin(), rows.end());
    uint32_t a = 1, b = 0;
    for (uint8_t byte : rows) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    put32be(z, b << 16 | a);
    add_chunk(png, "IDAT", z);
    add_chunk(png, "IEND", {});
    return png;
}

TEST(Png, TrueColourAndIndexedPicturesReadBackAsWritten)
{
    std::vector<uint8_t> rgb(5 * 3 * 3);
    for (size_t i = 0; i < rgb.size(); i++) rgb[i] = static_cast<uint8_t>(i * 37);
    Bytes png;
    ASSERT_EQ(encode_png_rgb(5, 3, rgb, &png), "");
    Picture p;
    ASSERT_EQ(decode_png(png, &p), "");
    EXPECT_EQ(p.width, 5);
    EXPECT_EQ(p.height, 3);
    EXPECT_FALSE(p.indexed);
    for (int i = 0; i < 15; i++) {
        EXPECT_EQ(p.rgba[4 * i], rgb[3 * i]);
        EXPECT_EQ(p.rgba[4 * i + 2], rgb[3 * i + 2]);
        EXPECT_EQ(p.rgba[4 * i + 3], 255);
    }

    uint8_t palette[256][4];
    for (int k = 0; k < 256; k++) {
        palette[k][0] = static_cast<uint8_t>(k);
        palette[k][1] = static_cast<uint8_t>(255 - k);
        palette[k][2] = 9;
        palette[k][3] = k == 0 ? 0 : 255;
    }
    std::vector<uint8_t> indices = {0, 1, 200, 255, 7, 7};
    ASSERT_EQ(encode_png_indexed(3, 2, indices, palette, &png), "");
    ASSERT_EQ(decode_png(png, &p), "");
    ASSERT_TRUE(p.indexed);
    EXPECT_EQ(p.palette_size, 256);
    EXPECT_EQ(p.indices, indices);
    EXPECT_EQ(p.rgba[3], 0) << "index 0 is transparent";
    EXPECT_EQ(p.rgba[4 * 2 + 0], 200);
    EXPECT_EQ(p.rgba[4 * 2 + 1], 55);
    EXPECT_EQ(p.rgba[4 * 2 + 3], 255);

    EXPECT_NE(encode_png_rgb(5, 4, rgb, &png), "") << "pixels that do not fill the size";
}

TEST(Png, DamagedAndHostileFilesAreRefusedWithAMessage)
{
    Bytes rows = {0, 1, 0, 1, 0, 0, 1, 0};  // 3 x 2 indexed, each row a filter byte first
    Bytes good = hand_png(3, 2, 3, {10, 20, 30, 40, 50, 60}, rows);
    Picture p;
    ASSERT_EQ(decode_png(good, &p), "") << "the hand-made PNG itself is sound";
    EXPECT_EQ(p.rgba[0], 40);
    EXPECT_EQ(p.rgba[4], 10);
    for (size_t n = 0; n < good.size() - 12; n++) {  // the IEND chunk may go
        Bytes cut(good.begin(), good.begin() + static_cast<long>(n));
        EXPECT_NE(decode_png(cut, &p), "") << "cut to " << n << " bytes";
        EXPECT_TRUE(p.rgba.empty() && p.width == 0);
    }
    Bytes flipped = good;
    flipped[good.size() - 20] ^= 0x40;  // inside IDAT: its CRC no longer holds

    Bytes index_beyond = hand_png(3, 2, 3, {10, 20, 30, 40, 50, 60}, {0, 0, 1, 2, 0, 0, 0, 0});
    struct Case {
        const char *what;
        Bytes file;
    } cases[] = {
        {"not a PNG", Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}},
        {"empty", Bytes{}},
        {"a damaged IDAT", flipped},
        {"an index beyond the palette", index_beyond},
        {"100000 pixels wide", hand_png(100000, 1, 2, {}, {0, 1, 2, 3})},
        {"zero height", hand_png(3, 0, 2, {}, {})},
        {"indexed without a palette", hand_png(3, 2, 3, {}, rows)},
    };
    for (const Case &c : cases) {
        std::string error = decode_png(c.file, &p);
        EXPECT_NE(error, "") << c.what;
        EXPECT_TRUE(p.rgba.empty()) << c.what;
    }
}

TEST(PaletteColours, SixBitValuesScaleSoThat63Gives255AndComeBack)
{
    EXPECT_EQ(to_8bit(0), 0);
    EXPECT_EQ(to_8bit(63), 255);
    EXPECT_EQ(to_8bit(32), 130);  // 129.52 rounded
    for (int v = 0; v < 64; v++) {
        EXPECT_EQ(to_6bit(to_8bit(static_cast<uint8_t>(v))), v);
        if (v > 0) {
            EXPECT_GT(to_8bit(static_cast<uint8_t>(v)), to_8bit(static_cast<uint8_t>(v - 1)));
        }
    }
    EXPECT_EQ(to_6bit(252), 62) << "the window's 63 * 4 is nearer to 62 * 255 / 63";
    EXPECT_NE(set_palette_6bit(Bytes(767, 0), "short.dat").find("short.dat: 767 bytes, a palette has 768"),
              std::string::npos);
    Bytes high(768, 0);
    high[100] = 64;
    EXPECT_NE(set_palette_6bit(high, "high.dat").find("byte 100 is 64"), std::string::npos);
}

Bytes every_value_palette()
{
    Bytes p6(768);
    for (int i = 0; i < 768; i++) p6[i] = static_cast<uint8_t>((i * 7 + i / 3) % 64);
    return p6;
}

TEST(GimpPalette, PaletteDatToGplAndBackIsTheIdentity)
{
    Bytes p6 = every_value_palette();
    std::string text = gpl_text(p6.data());
    EXPECT_EQ(text.rfind("GIMP Palette\n", 0), 0u);
    // Index 5: 6-bit (35, 41, 47) as 8-bit values.
    char line[64];
    snprintf(line, sizeof line, "\n%3d %3d %3d\tIndex 5\n", to_8bit(p6[15]), to_8bit(p6[16]), to_8bit(p6[17]));
    EXPECT_NE(text.find(line), std::string::npos) << text.substr(0, 200);
    Bytes back;
    int colors = 0;
    ASSERT_EQ(parse_gpl(text, Bytes(768, 0), &back, &colors, "p.gpl"), "");
    EXPECT_EQ(colors, 256);
    EXPECT_EQ(back, p6);
}

TEST(GimpPalette, ReadsWhatOtherToolsWriteAndRefusesWhatIsNotAPalette)
{
    std::string colours;
    for (int k = 0; k < 256; k++) colours += std::to_string(k) + "\t0 255 some name " + std::to_string(k) + "\r\n";
    std::string gimp = "GIMP Palette\r\nName: Test\r\nColumns: 8\r\n# a comment\r\n\r\n" + colours;
    Bytes p6, base(768, 9);
    int count = 0;
    ASSERT_EQ(parse_gpl(gimp, base, &p6, &count, "t.gpl"), "");
    EXPECT_EQ(p6[3 * 200], to_6bit(200));
    EXPECT_EQ(p6[3 * 200 + 2], 63);

    // Fewer colours: the rest of the entries keep the base palette's.
    std::string short_list = colours.substr(0, colours.rfind("255\t"));
    ASSERT_EQ(parse_gpl("GIMP Palette\n" + short_list, base, &p6, &count, "t.gpl"), "");
    EXPECT_EQ(count, 255);
    EXPECT_EQ(p6[3 * 254], to_6bit(254));
    EXPECT_EQ((Bytes(p6.begin() + 765, p6.end())), (Bytes{9, 9, 9}));
    struct Case {
        std::string text, fault;
    } cases[] = {
        {"JASC-PAL\n" + colours, "t.gpl: not a GIMP palette"},
        {"GIMP Palette\nName: empty\n", "t.gpl: no colours"},
        {"GIMP Palette\n" + colours + "1 2 3\n", "t.gpl: more than 256 colours"},
        {"GIMP Palette\n256 0 0\n" + colours, "t.gpl: line 2 is not three values 0..255"},
        {"GIMP Palette\n" + colours + "-1 0 0\n", "line 258 is not three values"},
        {"GIMP Palette\n" + colours.substr(0, colours.find('\n') + 1) + "red green blue\n", "is not three values"},
    };
    for (const Case &c : cases) {
        std::string error = parse_gpl(c.text, base, &p6, &count, "t.gpl");
        EXPECT_NE(error.find(c.fault), std::string::npos) << "expected \"" << c.fault << "\", got \"" << error << "\"";
        EXPECT_TRUE(p6.empty());
    }
}

TEST(SwatchSheet, SixteenBySixteenSwatchesInIndexOrderAndBack)
{
    Bytes p6 = every_value_palette();
    Bytes png;
    ASSERT_EQ(encode_png_rgb(swatch_sheet_side, swatch_sheet_side, swatch_sheet_rgb(p6.data()), &png), "");
    Picture sheet;
    ASSERT_EQ(decode_png(png, &sheet), "");
    ASSERT_EQ(sheet.width, 256);
    // Index 37 is swatch column 5, row 2: every pixel of it, and none beside it.
    for (int y = 32; y < 48; y++)
        for (int x = 80; x < 96; x++)
            for (int c = 0; c < 3; c++)
                ASSERT_EQ(sheet.rgba[4 * (y * 256 + x) + c], to_8bit(p6[3 * 37 + c])) << x << ", " << y;
    EXPECT_EQ(sheet.rgba[4 * (32 * 256 + 96)], to_8bit(p6[3 * 38]));
    Bytes back;
    ASSERT_EQ(swatches_to_palette(sheet, &back, "s.png"), "");
    EXPECT_EQ(back, p6);

    sheet.width = 255;
    EXPECT_NE(
        swatches_to_palette(sheet, &back, "s.png").find("s.png: the picture is 255x256, a swatch sheet is 256x256"),
        std::string::npos);
}

}  // namespace
