// The .vox reader trusts no size in the file: every chunk must lie within its
// parent, and every count and string within its chunk.
#include "tools/formats/vox.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

// Little-endian whatever the host's byte order: 96 00 00 00 (hex) gives 150. The casts come before
// the shifts so that a top byte of 0x80 or more is not shifted into an int's sign bit.
static uint32_t read32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// The reverse of read32, lowest byte first.
static void put32(std::vector<uint8_t> *out, uint32_t v)
{
    for (int i = 0; i < 4; i++) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Writes exactly four characters and no terminator, so id must have at least four.
static void put_id(std::vector<uint8_t> *out, const char *id)
{
    for (int i = 0; i < 4; i++) out->push_back(static_cast<uint8_t>(id[i]));
}

// Reads four bytes of p unchecked; callers make sure that many are there.
static bool is_id(const uint8_t *p, const char *id) { return memcmp(p, id, 4) == 0; }

// The backslash is escaped as well, so a \x in the result can only come from an escape. The bytes
// 'n', 'T', 0, '\' print as nT\x00\x5c.
std::string printable_id(const uint8_t *id)
{
    std::string text;
    for (int i = 0; i < 4; i++) {
        if (id[i] >= ' ' && id[i] <= '~' && id[i] != '\\') {
            text += static_cast<char>(id[i]);
        } else {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\x%02x", id[i]);
            text += escaped;
        }
    }
    return text;
}

// ---- the content of one chunk, read from the front

struct Cursor {
    // The next unread byte; every step forward is taken off left as well, so the two always
    // describe the rest of the chunk.
    const uint8_t *p;
    size_t left;
    // Once false it stays false. Takes after a failure may still return numbers, but meaningless
    // ones, so a reader tests this before it stores its result.
    bool ok = true;
};

// Returns 0 when fewer than four bytes are left, which looks like a real 0 unless ok is tested.
static int32_t take32(Cursor *c)
{
    if (c->left < 4) {
        c->ok = false;
        return 0;
    }
    int32_t v = static_cast<int32_t>(read32(c->p));
    c->p += 4;
    c->left -= 4;
    return v;
}

static std::string take_string(Cursor *c)
{
    int32_t length = take32(c);
    // Testing ok matters here: a failed take32 returns 0, which would otherwise pass for an empty
    // string. The negative test precedes the cast to an unsigned size.
    if (!c->ok || length < 0 || static_cast<size_t>(length) > c->left) {
        c->ok = false;
        return "";
    }
    std::string s(reinterpret_cast<const char *>(c->p), static_cast<size_t>(length));
    c->p += length;
    c->left -= static_cast<size_t>(length);
    return s;
}

// Reads a pair count, then a key and a value string for each pair. When a key occurs twice the
// later value wins.
static std::map<std::string, std::string> take_dict(Cursor *c)
{
    std::map<std::string, std::string> dict;
    int32_t pairs = take32(c);
    // A pair takes at least 8 bytes, the two string lengths, so 20 bytes left can hold 2 pairs at
    // most. A larger count is refused before the loop starts.
    if (pairs < 0 || static_cast<size_t>(pairs) > c->left / 8) c->ok = false;
    for (int32_t i = 0; c->ok && i < pairs; i++) {
        // The key is read in a statement of its own because it comes first in the file, and a
        // single assignment would not promise to read it before the value.
        std::string key = take_string(c);
        dict[key] = take_string(c);
    }
    return dict;
}

// Whole-string integers of a dictionary value, separated by spaces.
static bool dict_ints(const std::string &text, int count, long *values)
{
    const char *s = text.c_str();
    for (int i = 0; i < count; i++) {
        char *end;
        // strtol skips the spaces in front of a number and leaves end at s when it finds no
        // digits. With count 3, "1 -2 3" passes, "1 2" fails on the third round, and "1 2 3 4"
        // fails at the final test for the end of the text.
        values[i] = strtol(s, &end, 10);
        // The limit of 2^30 either way lets callers cast to int32_t without loss, and also catches
        // the extreme values strtol returns on overflow.
        if (end == s || values[i] < -(1L << 30) || values[i] > (1L << 30)) return false;
        s = end;
    }
    while (*s == ' ') s++;
    return *s == '\0';
}

// ---- chunks

static std::string read_size(const uint8_t *content, size_t length, VoxFile *file)
{
    if (length < 12) return "SIZE chunk shorter than 12 bytes";
    uint32_t x = read32(content), y = read32(content + 4), z = read32(content + 8);
    // A voxel coordinate is one byte, 0..255, so 256 is the largest usable side. The test runs on
    // the unsigned values, before the casts to int.
    if (x < 1 || x > 256 || y < 1 || y > 256 || z < 1 || z > 256)
        return "model size " + std::to_string(x) + "x" + std::to_string(y) + "x" + std::to_string(z) +
               " outside 1..256";
    VoxModel model;
    model.size_x = static_cast<int>(x);
    model.size_y = static_cast<int>(y);
    model.size_z = static_cast<int>(z);
    // The new model is now the last one, which is where read_children sends the next XYZI chunk.
    file->models.push_back(std::move(model));
    return "";
}

static std::string read_voxels(const uint8_t *content, size_t length, VoxModel *model)
{
    if (length < 4) return "XYZI chunk shorter than its count";
    uint32_t count = read32(content);
    // Dividing the room instead of multiplying the count keeps a huge count from overflowing. A
    // chunk of 20 bytes has room for (20 - 4) / 4 = 4 voxels, so a count of 5 stops here, before
    // the resize allocates anything.
    if (count > (length - 4) / 4)
        return "XYZI chunk claims " + std::to_string(count) + " voxels but holds " + std::to_string((length - 4) / 4);
    model->voxels.resize(count);
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t *v = content + 4 + 4 * static_cast<size_t>(i);
        // Coordinates start at 0, so a side of 160 admits 0..159. Two voxels at the same place are
        // not looked for; both stay in the list.
        if (v[0] >= model->size_x || v[1] >= model->size_y || v[2] >= model->size_z)
            return "voxel " + std::to_string(i) + " at (" + std::to_string(v[0]) + ", " + std::to_string(v[1]) + ", " +
                   std::to_string(v[2]) + ") lies outside the model";
        if (v[3] == 0) return "voxel " + std::to_string(i) + " has colour index 0, which means empty";
        model->voxels[i] = {v[0], v[1], v[2], v[3]};
    }
    return "";
}

static std::string read_palette(const uint8_t *content, size_t length, VoxFile *file)
{
    if (length < 1024) return "RGBA chunk shorter than 1024 bytes";
    // Index 0 is left as it was and the last four bytes are not used. A second RGBA chunk would
    // overwrite the first.
    for (int i = 0; i < 255; i++) memcpy(file->palette[i + 1], content + 4 * i, 4);
    file->has_palette = true;
    return "";
}

// Without a _name the name stays empty, and only the exact text "1" hides a node.
static void node_attributes(const std::map<std::string, std::string> &dict, VoxNode *node)
{
    auto name = dict.find("_name");
    if (name != dict.end()) node->name = name->second;
    auto hidden = dict.find("_hidden");
    node->hidden = hidden != dict.end() && hidden->second == "1";
}

// A transform's keyframe from its dictionary: _f the frame, _r the rotation
// byte, _t the translation.
static std::string read_keyframe(std::map<std::string, std::string> dict, const std::string &where, VoxKeyframe *key)
{
    // Each key is optional, and one that is absent leaves the default of VoxKeyframe: frame 0, the
    // identity rotation, no translation.
    long values[3];
    if (dict.count("_f")) {
        if (!dict_ints(dict["_f"], 1, values) || values[0] < 0)
            return where + ": frame index '" + dict["_f"] + "' is not a number";
        key->frame = static_cast<int>(values[0]);
    }
    if (dict.count("_r")) {
        int r[3][3];
        // The range is tested before the cast to a byte; otherwise 260 would wrap to 4 and pass as
        // the identity.
        if (!dict_ints(dict["_r"], 1, values) || values[0] < 0 || values[0] > 255 ||
            !vox_rotation(static_cast<uint8_t>(values[0]), r))
            return where + ": rotation '" + dict["_r"] + "' is not a rotation byte";
        key->rotation = static_cast<uint8_t>(values[0]);
    }
    if (dict.count("_t")) {
        if (!dict_ints(dict["_t"], 3, values)) return where + ": translation '" + dict["_t"] + "' is not three numbers";
        for (int i = 0; i < 3; i++) key->translation[i] = static_cast<int32_t>(values[i]);
    }
    return "";
}

// Every node starts with an id and a dictionary; the rest depends on the kind. The caller passes
// only nTRN, nGRP and nSHP, so the last branch can take a shape for granted.
static std::string read_node(const uint8_t *id, const uint8_t *content, size_t length, VoxFile *file)
{
    Cursor c{content, length};
    VoxNode node;
    node.id = take32(&c);
    node_attributes(take_dict(&c), &node);
    std::string where = printable_id(id) + " node " + std::to_string(node.id);
    if (is_id(id, "nTRN")) {
        node.kind = VoxNode::transform;
        node.children.push_back(take32(&c));
        take32(&c);  // reserved
        node.layer = take32(&c);
        int32_t frames = take32(&c);
        // A frame is a dictionary, at least its 4-byte pair count, hence left / 4 as the ceiling.
        // ok comes first so that a truncated chunk is reported as cut off and not as having 0
        // frames.
        if (c.ok && (frames < 1 || static_cast<size_t>(frames) > c.left / 4))
            return where + ": " + std::to_string(frames) + " frames";
        for (int32_t f = 0; c.ok && f < frames; f++) {
            VoxKeyframe key;
            std::string error = read_keyframe(take_dict(&c), where, &key);
            if (!error.empty()) return error;
            node.frames.push_back(key);
        }
    } else if (is_id(id, "nGRP")) {
        node.kind = VoxNode::group;
        int32_t children = take32(&c);
        // Unlike frames and models, a count of 0 is accepted: a group may be empty.
        if (c.ok && (children < 0 || static_cast<size_t>(children) > c.left / 4))
            return where + ": " + std::to_string(children) + " children";
        for (int32_t i = 0; c.ok && i < children; i++) node.children.push_back(take32(&c));
    } else {
        node.kind = VoxNode::shape;
        int32_t models = take32(&c);
        // Each model takes at least 8 bytes, its id and the pair count of its dictionary.
        if (c.ok && (models < 1 || static_cast<size_t>(models) > c.left / 8))
            return where + ": " + std::to_string(models) + " models";
        for (int32_t i = 0; c.ok && i < models; i++) {
            node.models.push_back(take32(&c));
            std::map<std::string, std::string> dict = take_dict(&c);
            long frame[1] = {0};
            if (dict.count("_f") && (!dict_ints(dict["_f"], 1, frame) || frame[0] < 0))
                return where + ": frame index '" + dict["_f"] + "' is not a number";
            // Pushed once for each model id, 0 when there is no _f, so models and model_frames
            // stay parallel.
            node.model_frames.push_back(static_cast<int>(frame[0]));
        }
    }
    // One test covers all the takes above, and the node joins the file only after it.
    if (!c.ok) return where + ": the chunk is cut off";
    file->nodes.push_back(std::move(node));
    return "";
}

// The same attributes as a node's, but tested for truncation before they are used.
static std::string read_layer(const uint8_t *content, size_t length, VoxFile *file)
{
    Cursor c{content, length};
    VoxLayer layer;
    layer.id = take32(&c);
    std::map<std::string, std::string> dict = take_dict(&c);
    if (!c.ok) return "LAYR chunk is cut off";
    layer.name = dict.count("_name") ? dict["_name"] : "";
    layer.hidden = dict.count("_hidden") && dict["_hidden"] == "1";
    file->layers.push_back(layer);
    return "";
}

// Walks the chunks lying side by side in MAIN and hands each to its reader; the first error ends
// the walk. SIZE and XYZI must alternate, which voxels_read keeps track of.
static std::string read_children(const uint8_t *p, size_t length, VoxFile *file)
{
    std::vector<bool> voxels_read;  // by model: its XYZI seen
    while (length > 0) {
        if (length < 12) return "a chunk header is cut off";
        uint32_t content = read32(p + 4), children = read32(p + 8);
        // Added in 64 bits, since 0xffffffff + 1 would wrap to 0 in 32 and pass. The header's 12
        // bytes are known to be there, so the subtraction cannot go below 0.
        if (static_cast<uint64_t>(content) + children > length - 12)
            return "chunk " + printable_id(p) + " runs past the end of its parent";
        const uint8_t *body = p + 12;
        std::string error;
        if (is_id(p, "SIZE")) {
            // A new SIZE closes the model before it, which must have had its voxels by now.
            if (!voxels_read.empty() && !voxels_read.back())
                error = "model " + std::to_string(voxels_read.size() - 1) + " has no XYZI chunk";
            else error = read_size(body, content, file);
            // One entry for each SIZE, in step with file->models, so back() speaks of the newest
            // model.
            voxels_read.push_back(false);
        } else if (is_id(p, "XYZI")) {
            if (file->models.empty()) error = "XYZI chunk before any SIZE chunk";
            else if (voxels_read.back()) error = "two XYZI chunks after one SIZE chunk";
            else error = read_voxels(body, content, &file->models.back());
            if (!voxels_read.empty()) voxels_read.back() = true;
        } else if (is_id(p, "RGBA")) {
            error = read_palette(body, content, file);
        } else if (is_id(p, "nTRN") || is_id(p, "nGRP") || is_id(p, "nSHP")) {
            error = read_node(p, body, content, file);
        } else if (is_id(p, "LAYR")) {
            error = read_layer(body, content, file);
        }
        if (!error.empty()) return error;
        // Steps over the chunk's own children unread, and over chunks no branch took. The step is
        // at least 12 and at most length, so the loop always ends.
        size_t step = 12 + static_cast<size_t>(content) + children;
        p += step;
        length -= step;
    }
    if (file->models.empty()) return "no model (no SIZE chunk)";
    // No further SIZE comes to check the last model, so it is done here. A model exists at this
    // point, so voxels_read is not empty.
    if (!voxels_read.back())
        return file->models.size() == 1 ? "the model has no XYZI chunk"
                                        : "model " + std::to_string(file->models.size() - 1) + " has no XYZI chunk";
    return "";
}

std::string parse_vox_file(const uint8_t *data, size_t size, VoxFile *file)
{
    *file = VoxFile();
    std::string error;
    // Only the id is compared; the version in bytes 4 to 7 is not looked at. The 20 below is this
    // 8-byte header plus MAIN's 12-byte chunk header.
    if (size < 8 || !is_id(data, "VOX ")) error = "not a .vox file (no \"VOX \" at its start)";
    else if (size < 20 || !is_id(data + 8, "MAIN")) error = "no MAIN chunk after the header";
    else {
        uint32_t content = read32(data + 12), children = read32(data + 16);
        size_t rest = size - 20;
        // Bytes after the end of MAIN are allowed and ignored.
        if (static_cast<uint64_t>(content) + children > rest) error = "MAIN chunk runs past the end of the file";
        else error = read_children(data + 20 + content, children, file);
    }
    // A reader may have failed halfway, with models or nodes already stored, so the partial result
    // is cleared.
    if (!error.empty()) *file = VoxFile();
    return error;
}

std::string parse_vox(const uint8_t *data, size_t size, VoxModel *model)
{
    *model = VoxModel();
    VoxFile file;
    std::string error = parse_vox_file(data, size, &file);
    if (!error.empty()) return error;
    // read_children already refuses a file with no model, so any other count is more than one.
    if (file.models.size() != 1) return "more than one model (" + std::to_string(file.models.size()) + ")";
    *model = std::move(file.models[0]);
    // Has to follow the move, which overwrites the model's palette fields with the unused ones of
    // file.models[0].
    model->has_palette = file.has_palette;
    memcpy(model->palette, file.palette, sizeof model->palette);
    return "";
}

bool vox_rotation(uint8_t byte, int r[3][3])
{
    int first = byte & 3, second = (byte >> 2) & 3;
    if (first > 2 || second > 2 || first == second) return false;
    // The three columns are 0, 1 and 2 in some order and add up to 3, so the third follows from
    // the other two. Byte 4 gives columns 0, 1, 2, the identity; byte 17 gives 1, 0, 2 with row 0
    // negative: (0, -1, 0), (1, 0, 0), (0, 0, 1). Bit 7 is ignored.
    int third = 3 - first - second;
    int column[3] = {first, second, third};
    for (int row = 0; row < 3; row++) {
        for (int j = 0; j < 3; j++) r[row][j] = 0;
        r[row][column[row]] = (byte >> (4 + row)) & 1 ? -1 : 1;
    }
    return true;
}

void vox_default_palette(uint8_t palette[256][4])
{
    // 0xAABBGGRR by colour index, as the format document gives it.
    static const uint32_t table[256] = {
        0x00000000, 0xffffffff, 0xffccffff, 0xff99ffff, 0xff66ffff, 0xff33ffff, 0xff00ffff, 0xffffccff, 0xffccccff,
        0xff99ccff, 0xff66ccff, 0xff33ccff, 0xff00ccff, 0xffff99ff, 0xffcc99ff, 0xff9999ff, 0xff6699ff, 0xff3399ff,
        0xff0099ff, 0xffff66ff, 0xffcc66ff, 0xff9966ff, 0xff6666ff, 0xff3366ff, 0xff0066ff, 0xffff33ff, 0xffcc33ff,
        0xff9933ff, 0xff6633ff, 0xff3333ff, 0xff0033ff, 0xffff00ff, 0xffcc00ff, 0xff9900ff, 0xff6600ff, 0xff3300ff,
        0xff0000ff, 0xffffffcc, 0xffccffcc, 0xff99ffcc, 0xff66ffcc, 0xff33ffcc, 0xff00ffcc, 0xffffcccc, 0xffcccccc,
        0xff99cccc, 0xff66cccc, 0xff33cccc, 0xff00cccc, 0xffff99cc, 0xffcc99cc, 0xff9999cc, 0xff6699cc, 0xff3399cc,
        0xff0099cc, 0xffff66cc, 0xffcc66cc, 0xff9966cc, 0xff6666cc, 0xff3366cc, 0xff0066cc, 0xffff33cc, 0xffcc33cc,
        0xff9933cc, 0xff6633cc, 0xff3333cc, 0xff0033cc, 0xffff00cc, 0xffcc00cc, 0xff9900cc, 0xff6600cc, 0xff3300cc,
        0xff0000cc, 0xffffff99, 0xffccff99, 0xff99ff99, 0xff66ff99, 0xff33ff99, 0xff00ff99, 0xffffcc99, 0xffcccc99,
        0xff99cc99, 0xff66cc99, 0xff33cc99, 0xff00cc99, 0xffff9999, 0xffcc9999, 0xff999999, 0xff669999, 0xff339999,
        0xff009999, 0xffff6699, 0xffcc6699, 0xff996699, 0xff666699, 0xff336699, 0xff006699, 0xffff3399, 0xffcc3399,
        0xff993399, 0xff663399, 0xff333399, 0xff003399, 0xffff0099, 0xffcc0099, 0xff990099, 0xff660099, 0xff330099,
        0xff000099, 0xffffff66, 0xffccff66, 0xff99ff66, 0xff66ff66, 0xff33ff66, 0xff00ff66, 0xffffcc66, 0xffcccc66,
        0xff99cc66, 0xff66cc66, 0xff33cc66, 0xff00cc66, 0xffff9966, 0xffcc9966, 0xff999966, 0xff669966, 0xff339966,
        0xff009966, 0xffff6666, 0xffcc6666, 0xff996666, 0xff666666, 0xff336666, 0xff006666, 0xffff3366, 0xffcc3366,
        0xff993366, 0xff663366, 0xff333366, 0xff003366, 0xffff0066, 0xffcc0066, 0xff990066, 0xff660066, 0xff330066,
        0xff000066, 0xffffff33, 0xffccff33, 0xff99ff33, 0xff66ff33, 0xff33ff33, 0xff00ff33, 0xffffcc33, 0xffcccc33,
        0xff99cc33, 0xff66cc33, 0xff33cc33, 0xff00cc33, 0xffff9933, 0xffcc9933, 0xff999933, 0xff669933, 0xff339933,
        0xff009933, 0xffff6633, 0xffcc6633, 0xff996633, 0xff666633, 0xff336633, 0xff006633, 0xffff3333, 0xffcc3333,
        0xff993333, 0xff663333, 0xff333333, 0xff003333, 0xffff0033, 0xffcc0033, 0xff990033, 0xff660033, 0xff330033,
        0xff000033, 0xffffff00, 0xffccff00, 0xff99ff00, 0xff66ff00, 0xff33ff00, 0xff00ff00, 0xffffcc00, 0xffcccc00,
        0xff99cc00, 0xff66cc00, 0xff33cc00, 0xff00cc00, 0xffff9900, 0xffcc9900, 0xff999900, 0xff669900, 0xff339900,
        0xff009900, 0xffff6600, 0xffcc6600, 0xff996600, 0xff666600, 0xff336600, 0xff006600, 0xffff3300, 0xffcc3300,
        0xff993300, 0xff663300, 0xff333300, 0xff003300, 0xffff0000, 0xffcc0000, 0xff990000, 0xff660000, 0xff330000,
        0xff0000ee, 0xff0000dd, 0xff0000bb, 0xff0000aa, 0xff000088, 0xff000077, 0xff000055, 0xff000044, 0xff000022,
        0xff000011, 0xff00ee00, 0xff00dd00, 0xff00bb00, 0xff00aa00, 0xff008800, 0xff007700, 0xff005500, 0xff004400,
        0xff002200, 0xff001100, 0xffee0000, 0xffdd0000, 0xffbb0000, 0xffaa0000, 0xff880000, 0xff770000, 0xff550000,
        0xff440000, 0xff220000, 0xff110000, 0xffeeeeee, 0xffdddddd, 0xffbbbbbb, 0xffaaaaaa, 0xff888888, 0xff777777,
        0xff555555, 0xff444444, 0xff222222, 0xff111111,
    };
    // The lowest byte is red: 0xffccffff at index 2 becomes ff, ff, cc, ff in the order R, G, B,
    // A.
    for (int k = 0; k < 256; k++)
        for (int c = 0; c < 4; c++) palette[k][c] = static_cast<uint8_t>(table[k] >> (8 * c));
}

// The children's size is written as 0, so this serves only chunks without children; encode_vox
// writes MAIN by hand.
static void put_chunk(std::vector<uint8_t> *out, const char *id, const std::vector<uint8_t> &content)
{
    put_id(out, id);
    put32(out, static_cast<uint32_t>(content.size()));
    put32(out, 0);
    out->insert(out->end(), content.begin(), content.end());
}

// Writes one model without scene chunks, SIZE before XYZI as read_children demands. Nothing is
// checked: voxels outside the size or with colour 0 are written as they are, and parse_vox would
// then refuse the file.
std::vector<uint8_t> encode_vox(const VoxModel &model)
{
    std::vector<uint8_t> children, content;
    put32(&content, model.size_x);
    put32(&content, model.size_y);
    put32(&content, model.size_z);
    put_chunk(&children, "SIZE", content);
    content.clear();
    put32(&content, static_cast<uint32_t>(model.voxels.size()));
    for (const VoxVoxel &v : model.voxels) content.insert(content.end(), {v.x, v.y, v.z, v.color});
    put_chunk(&children, "XYZI", content);
    if (model.has_palette) {
        content.clear();
        for (int i = 0; i < 255; i++) content.insert(content.end(), model.palette[i + 1], model.palette[i + 1] + 4);
        // Fills the 256th entry, which belongs to no index, to reach the 1024 bytes read_palette
        // requires.
        content.insert(content.end(), 4, 0);
        put_chunk(&children, "RGBA", content);
    }
    std::vector<uint8_t> out;
    put_id(&out, "VOX ");
    put32(&out, vox_version);
    put_id(&out, "MAIN");
    put32(&out, 0);
    // The size stands in front of the children, which is why they are built first. One voxel and
    // no palette makes 24 bytes of SIZE and 20 of XYZI, so 44 here and a file of 64 bytes.
    put32(&out, static_cast<uint32_t>(children.size()));
    out.insert(out.end(), children.begin(), children.end());
    return out;
}
