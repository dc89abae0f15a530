// libFuzzer target of GIMP palettes (.gpl): any text gives a palette of
// 6-bit values or a message, and a palette read is written back as a .gpl
// that reads back to the same palette.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/formats/gpl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static std::vector<uint8_t> base;
    for (int i = static_cast<int>(base.size()); i < 768; i++) base.push_back(static_cast<uint8_t>(i * 7 % 64));
    std::string text(reinterpret_cast<const char *>(data), size);
    std::vector<uint8_t> palette;
    int colors = 0;
    if (!parse_gpl(text, base, &palette, &colors, "f.gpl").empty()) return 0;
    if (palette.size() != 768 || colors < 1 || colors > 256) abort();
    for (size_t i = 0; i < 768; i++)
        if (palette[i] > 63 || (i >= static_cast<size_t>(colors) * 3 && palette[i] != base[i])) abort();
    std::vector<uint8_t> again;
    int count = 0;
    if (!parse_gpl(gpl_text(palette.data()), base, &again, &count, "again.gpl").empty()) abort();
    if (again != palette || count != 256) abort();
    return 0;
}
