/*
 * Converts the 256-colour palette between 6-bit values and three outside forms: GIMP palette text,
 * a swatch sheet picture and a one-row strip. Writers widen each channel with to_8bit, and readers
 * narrow it with to_6bit. The readers clear their output vector first and return an error text
 * that is empty on success, so a refused input leaves the output empty. The picture readers look
 * at colour alone and ignore alpha.
 */
#include "tools/formats/gpl.h"

#include <cstdio>
#include <sstream>

#include "tools/formats/colors.h"

std::string gpl_text(const uint8_t palette6[768])
{
    std::string text = "GIMP Palette\nName: MIRVO palette.dat\nColumns: 16\n#\n";
    for (int k = 0; k < 256; k++) {
        char line[64];
        // The index goes in as the colour's name. color_line stops after three values, so
        // parse_gpl reads these lines back and ignores the name.
        snprintf(line, sizeof line, "%3d %3d %3d\tIndex %d\n", to_8bit(palette6[3 * k]), to_8bit(palette6[3 * k + 1]),
                 to_8bit(palette6[3 * k + 2]), k);
        text += line;
    }
    return text;
}

static bool header_line(const std::string &line)
{
    // parse_gpl strips leading blanks before calling this, so an indented # still counts as a
    // comment. The empty() test has to stand before line[0].
    return line.rfind("Name:", 0) == 0 || line.rfind("Columns:", 0) == 0 || line.empty() || line[0] == '#';
}

// The three values at the start of a colour line; false when it is not one.
static bool color_line(const std::string &line, int rgb[3])
{
    std::istringstream in(line);
    for (int c = 0; c < 3; c++) {
        std::string word;
        // The limit of three digits keeps std::stoi within range, and the digits-only test refuses
        // signs and fractions. "256" passes here and fails the 255 check below.
        if (!(in >> word) || word.size() > 3 || word.find_first_not_of("0123456789") != std::string::npos) return false;
        rgb[c] = std::stoi(word);
        if (rgb[c] > 255) return false;
    }
    return true;
}

std::string parse_gpl(const std::string &text, const std::vector<uint8_t> &base6, std::vector<uint8_t> *palette6,
                      int *colors, const std::string &name)
{
    // This clears the output before base6 is read, so base6 must not be the same vector as
    // *palette6.
    palette6->clear();
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line.rfind("GIMP Palette", 0) != 0)
        return name + ": not a GIMP palette (no \"GIMP Palette\" line first)";
    // The "GIMP Palette" line was number 1. Skipped lines are counted too, so an error names the
    // line as a text editor shows it.
    int number = 1;
    std::vector<uint8_t> values;
    while (std::getline(in, line)) {
        number++;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t start = line.find_first_not_of(" \t");
        std::string trimmed = start == std::string::npos ? "" : line.substr(start);
        if (header_line(trimmed)) continue;
        int rgb[3];
        if (!color_line(trimmed, rgb)) return name + ": line " + std::to_string(number) + " is not three values 0..255";
        // Tested only once a line has proved to be a colour, so comments and blank lines after the
        // 256th colour are still accepted.
        if (values.size() == 768) return name + ": more than 256 colours, palette.dat holds 256";
        for (int c = 0; c < 3; c++) values.push_back(to_6bit(static_cast<uint8_t>(rgb[c])));
    }
    if (values.empty()) return name + ": no colours";
    *colors = static_cast<int>(values.size() / 3);
    // The fill starts at the same offset in base6: a file of 10 colours gives 30 values, and
    // base6[30] to base6[767] follow. base6 must hold at least 768 values.
    values.insert(values.end(), base6.begin() + static_cast<long>(values.size()), base6.begin() + 768);
    *palette6 = values;
    return "";
}

std::vector<uint8_t> swatch_sheet_rgb(const uint8_t palette6[768])
{
    std::vector<uint8_t> rgb(static_cast<size_t>(swatch_sheet_side) * swatch_sheet_side * 3);
    for (int y = 0; y < swatch_sheet_side; y++)
        for (int x = 0; x < swatch_sheet_side; x++) {
            // Pixel x = 35, y = 20 lies in column 2, row 1, so it shows index 1 * 16 + 2 = 18.
            int k = (y / swatch_side) * 16 + x / swatch_side;
            for (int c = 0; c < 3; c++)
                rgb[(static_cast<size_t>(y) * swatch_sheet_side + x) * 3 + c] = to_8bit(palette6[3 * k + c]);
        }
    return rgb;
}

std::string strip_to_palette(const Picture &strip, std::vector<uint8_t> *palette6)
{
    palette6->clear();
    // Reads the first 256 pixels without looking at the picture's size, so the caller has to make
    // sure that rgba holds at least 1024 bytes.
    for (int k = 0; k < 256; k++)
        for (int c = 0; c < 3; c++) palette6->push_back(to_6bit(strip.rgba[4 * static_cast<size_t>(k) + c]));
    return "";
}

std::string palette_picture_size_error(int width, int height, const std::string &name)
{
    // Both accepted forms are 256 wide, so the height alone tells a strip (1) from a sheet (256).
    if (width == 256 && (height == 1 || height == swatch_sheet_side)) return "";
    return name + ": the picture is " + std::to_string(width) + "x" + std::to_string(height) +
           ", a swatch sheet is 256x256 and a strip 256x1";
}

std::string swatches_to_palette(const Picture &sheet, std::vector<uint8_t> *palette6, const std::string &name)
{
    palette6->clear();
    if (sheet.width != swatch_sheet_side || sheet.height != swatch_sheet_side)
        return name + ": the picture is " + std::to_string(sheet.width) + "x" + std::to_string(sheet.height) +
               ", a swatch sheet is 256x256";
    for (int k = 0; k < 256; k++) {
        // Index 18 is column 2, row 1, so its sample is at x = 2 * 16 + 8 = 40, y = 1 * 16 + 8 =
        // 24.
        int x = (k % 16) * swatch_side + swatch_side / 2, y = (k / 16) * swatch_side + swatch_side / 2;
        const uint8_t *rgba = &sheet.rgba[4 * (static_cast<size_t>(y) * swatch_sheet_side + x)];
        for (int c = 0; c < 3; c++) palette6->push_back(to_6bit(rgba[c]));
    }
    return "";
}
