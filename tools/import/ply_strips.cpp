/*
 * Turns the triangle strips of a PLY file's `tristrips` element into a plain list of vertex index
 * triples. The header is parsed first into elements and their properties, in file order, because
 * the data that follows has no offsets: the place of an element is known only by consuming the
 * ones before it. One reader, holding the position in the bytes, is passed through skipping and
 * reading, and both advance it value by value. Reading stops after the first `tristrips` element,
 * and a failure at any step leaves the output empty.
 */
#include "tools/import/ply_strips.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <utility>

enum class PlyFormat { ascii, little, big };

// Once parse_property has succeeded, size is 1, 2, 4 or 8, never 0; skip_element relies on this
// when it divides by it.
struct PlyProperty {
    int size = 0;  // bytes of the value (of the items, for a list)
    bool integer = true, is_signed = true;
    int count_size = 0;  // a list: bytes of its count; 0 for a single value
    bool count_signed = false;
};

struct PlyElement {
    std::string name;
    uint64_t count = 0;
    std::vector<PlyProperty> properties;
};

// A scalar type's size and kind by either of its PLY names; false for none.
static bool ply_type(const std::string &name, int *size, bool *integer, bool *is_signed)
{
    static const struct {
        const char *a, *b;
        int size;
        bool integer, is_signed;
    } types[] = {{"char", "int8", 1, true, true},      {"uchar", "uint8", 1, true, false},
                 {"short", "int16", 2, true, true},    {"ushort", "uint16", 2, true, false},
                 {"int", "int32", 4, true, true},      {"uint", "uint32", 4, true, false},
                 {"float", "float32", 4, false, true}, {"double", "float64", 8, false, true}};
    for (const auto &t : types)
        if (name == t.a || name == t.b) {
            *size = t.size, *integer = t.integer, *is_signed = t.is_signed;
            return true;
        }
    return false;
}

// Takes the rest of a `property` line after that word: either TYPE, or `list` COUNT_TYPE
// ITEM_TYPE. The name that follows is not read, since lists are told apart by position. A list
// whose count is a float type is refused.
static bool parse_property(std::istringstream &line, PlyProperty *p)
{
    std::string type;
    line >> type;
    if (type == "list") {
        std::string count_type, item_type;
        line >> count_type >> item_type;
        bool integer;
        if (!ply_type(count_type, &p->count_size, &integer, &p->count_signed) || !integer) return false;
        return ply_type(item_type, &p->size, &p->integer, &p->is_signed);
    }
    return ply_type(type, &p->size, &p->integer, &p->is_signed);
}

// The header's format and elements, and where the data starts.
static bool parse_header(const std::vector<uint8_t> &bytes, PlyFormat *format, std::vector<PlyElement> *elements,
                         size_t *data_at)
{
    const char *start = reinterpret_cast<const char *>(bytes.data());
    const char *end_mark = "end_header";
    size_t at = 0;
    bool seen_format = false;
    while (at < bytes.size()) {
        const void *newline = memchr(start + at, '\n', bytes.size() - at);
        if (!newline) return false;
        size_t next = static_cast<size_t>(static_cast<const char *>(newline) - start) + 1;
        // Extraction skips whitespace, so the \r of a CRLF line ending does no harm; lines with
        // other first words, such as `ply` or `comment`, fall through unused.
        std::istringstream line(std::string(start + at, next - 1 - at));
        at = next;
        std::string word;
        line >> word;
        if (word == "format") {
            std::string kind;
            line >> kind;
            if (kind == "ascii") *format = PlyFormat::ascii;
            else if (kind == "binary_little_endian") *format = PlyFormat::little;
            else if (kind == "binary_big_endian") *format = PlyFormat::big;
            else return false;
            seen_format = true;
        } else if (word == "element") {
            PlyElement e;
            line >> e.name >> e.count;
            if (!line) return false;
            elements->push_back(e);
        } else if (word == "property") {
            // A property belongs to the element declared last, so one before any element makes the
            // header invalid.
            if (elements->empty()) return false;
            PlyProperty p;
            if (!parse_property(line, &p)) return false;
            elements->back().properties.push_back(p);
        } else if (word == end_mark) {
            *data_at = at;
            return seen_format && bytes.size() >= 3 && memcmp(start, "ply", 3) == 0;
        }
    }
    return false;
}

// Reads the values of the file's data one after the other.
struct PlyReader {
    const std::vector<uint8_t> &bytes;
    // Never beyond bytes.size(), so that the subtractions from the size below cannot wrap.
    size_t at;
    PlyFormat format;
};

// The next value as a whole number (floats are cut); false at the end.
static bool next_value(PlyReader *r, int size, bool integer, bool is_signed, int64_t *value)
{
    // Text values ignore the declared size and type: a token such as 3.7 gives 3. The range test
    // is written so that NaN fails it too, and its bounds lie inside int64_t, which keeps the cast
    // defined.
    if (r->format == PlyFormat::ascii) {
        while (r->at < r->bytes.size() && isspace(r->bytes[r->at])) r->at++;
        size_t from = r->at;
        while (r->at < r->bytes.size() && !isspace(r->bytes[r->at])) r->at++;
        if (from == r->at) return false;
        std::string token(r->bytes.begin() + static_cast<long>(from), r->bytes.begin() + static_cast<long>(r->at));
        char *end = nullptr;
        double d = strtod(token.c_str(), &end);
        if (*end != '\0' || !(d > -9.2e18 && d < 9.2e18)) return false;
        *value = static_cast<int64_t>(d);
        return true;
    }
    if (r->bytes.size() - r->at < static_cast<size_t>(size)) return false;
    uint8_t raw[8];
    // raw ends up with the lowest byte first whatever the file's order: big-endian 00 00 01 02
    // becomes 02 01 00 00, which the next loop assembles to 258.
    for (int i = 0; i < size; i++)
        raw[i] = r->bytes[r->at + static_cast<size_t>(r->format == PlyFormat::little ? i : size - 1 - i)];
    r->at += static_cast<size_t>(size);
    uint64_t u = 0;
    for (int i = size - 1; i >= 0; i--) u = u << 8 | raw[i];
    // The bits are reinterpreted as a float or double. A value too large for int64_t, or NaN,
    // becomes 0. For signed integers the bits above the value are filled with ones: the single
    // byte FF gives 255, then -1.
    if (!integer) {
        double d;
        if (size == 4) {
            float f;
            uint32_t u32 = static_cast<uint32_t>(u);
            memcpy(&f, &u32, 4);
            d = f;
        } else {
            memcpy(&d, &u, 8);
        }
        *value = d > -9.2e18 && d < 9.2e18 ? static_cast<int64_t>(d) : 0;
    } else if (is_signed && size < 8 && (u >> (8 * size - 1)) & 1) {
        *value = static_cast<int64_t>(u | ~((uint64_t{1} << (8 * size)) - 1));
    } else {
        *value = static_cast<int64_t>(u);
    }
    return true;
}

// One strip's triangles onto `triangles`.
static void add_strip(const std::vector<int64_t> &strip, std::vector<uint32_t> *triangles)
{
    // Strip 0 1 2 3 gives (0, 1, 2) and, with k = 3 swapped, (2, 1, 3). Triangles left out still
    // advance k, so the winding after a join stays right. Fewer than three indices give nothing.
    for (size_t k = 2; k < strip.size(); k++) {
        int64_t a = strip[k - 2], b = strip[k - 1], c = strip[k];
        if (k % 2 == 1) std::swap(a, b);
        if (a == b || b == c || a == c) continue;
        triangles->insert(triangles->end(),
                          {static_cast<uint32_t>(a), static_cast<uint32_t>(b), static_cast<uint32_t>(c)});
    }
}

// Appends the triangles of every instance. On false, some may already have been appended; the
// caller clears them.
static bool read_strip_element(PlyReader *r, const PlyElement &e, std::vector<uint32_t> *triangles)
{
    bool strip_list = false;  // the element's first list holds the strips
    std::vector<int64_t> strip;
    for (uint64_t i = 0; i < e.count; i++) {
        strip_list = false;
        for (const PlyProperty &p : e.properties) {
            int64_t count = 1, value;
            bool is_list = p.count_size > 0;
            if (is_list && !next_value(r, p.count_size, true, p.count_signed, &count)) return false;
            if (count < 0) return false;
            // Only the first list of each instance is taken as strips; other properties are still
            // read, to keep the position right.
            bool strips = is_list && !strip_list;
            strip_list = strip_list || is_list;
            for (int64_t j = 0; j < count; j++) {
                if (!next_value(r, p.size, p.integer, p.is_signed, &value)) return false;
                if (!strips) continue;
                // A restart ends the current strip, and the next one begins with its own k, so its
                // first triangle is not turned. The test also keeps the casts in add_strip within
                // range.
                if (value < 0 || value > UINT32_MAX) {
                    add_strip(strip, triangles);
                    strip.clear();
                } else {
                    strip.push_back(value);
                }
            }
            if (strips) {
                add_strip(strip, triangles);
                strip.clear();
            }
        }
    }
    return true;
}

// Moves the reader past an element's data without keeping any of it.
static bool skip_element(PlyReader *r, const PlyElement &e)
{
    for (uint64_t i = 0; i < e.count; i++)
        for (const PlyProperty &p : e.properties) {
            int64_t count = 1, value;
            if (p.count_size > 0 && !next_value(r, p.count_size, true, p.count_signed, &count)) return false;
            if (count < 0) return false;
            if (r->format != PlyFormat::ascii) {
                // Dividing the bytes left avoids overflow in count * size: with 100 bytes left and
                // 4-byte items, 25 pass and 26 fail. Text has no fixed width, so there each value
                // must be read.
                if (static_cast<uint64_t>(count) > (r->bytes.size() - r->at) / static_cast<uint64_t>(p.size))
                    return false;
                r->at += static_cast<size_t>(count) * static_cast<size_t>(p.size);
                continue;
            }
            for (int64_t j = 0; j < count; j++)
                if (!next_value(r, p.size, p.integer, p.is_signed, &value)) return false;
        }
    return true;
}

bool read_ply_strips(const std::vector<uint8_t> &bytes, std::vector<uint32_t> *triangles)
{
    triangles->clear();
    PlyFormat format = PlyFormat::ascii;
    std::vector<PlyElement> elements;
    size_t data_at = 0;
    if (!parse_header(bytes, &format, &elements, &data_at)) return false;
    PlyReader r{bytes, data_at, format};
    for (const PlyElement &e : elements) {
        if (e.name == "tristrips") {
            // An element with no instances still counts as read: the result is true with no
            // triangles.
            bool whole = read_strip_element(&r, e, triangles);
            if (!whole) triangles->clear();
            return whole;
        }
        if (!skip_element(&r, e)) return false;
    }
    return false;
}
