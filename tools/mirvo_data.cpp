// mirvo-data: writes the data files that the editor reads (RADIALS.DAT,
// POSTLST.DAT, STARTLST.DAT, palette.dat), optionally a demo INPUT.HOL, and
// checks a folder of such files.
//   mirvo-data DIR          write the four files into DIR
//   mirvo-data --demo DIR   also write INPUT.HOL
//   mirvo-data --check DIR  check the four files in DIR (exit 0 when sound)
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "tools/data_files.h"

static const char usage[] =
    "usage: mirvo-data DIR          write RADIALS.DAT, POSTLST.DAT, STARTLST.DAT and palette.dat into DIR\n"
    "       mirvo-data --demo DIR   the same, and a demo INPUT.HOL\n"
    "       mirvo-data --check DIR  check the four files in DIR\n";

static bool write_bytes(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (out) return true;
    fprintf(stderr, "mirvo-data: cannot write %s\n", path.c_str());
    return false;
}

static int write_data_dir(const std::string &dir, bool demo)
{
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) {
        fprintf(stderr, "mirvo-data: cannot make folder %s: %s\n", dir.c_str(), error.message().c_str());
        return 1;
    }
    Tables tables;
    if (!build_tables(&tables)) {
        fprintf(stderr, "mirvo-data: a pixel lies too near a border between groups to place it reliably\n");
        return 1;
    }
    bool written = write_bytes(dir + "/RADIALS.DAT", radials_file(tables)) &&
                   write_bytes(dir + "/POSTLST.DAT", postlst_file(tables)) &&
                   write_bytes(dir + "/STARTLST.DAT", startlst_file(tables)) &&
                   write_bytes(dir + "/palette.dat", build_palette()) &&
                   (!demo || write_bytes(dir + "/INPUT.HOL", build_demo_volume()));
    return written ? 0 : 1;
}

int main(int argc, char **argv)
{
    if (argc == 2 && (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h"))) {
        fputs(usage, stdout);
        return 0;
    }
    if (argc == 2 && argv[1][0] != '-') return write_data_dir(argv[1], false);
    if (argc == 3 && !strcmp(argv[1], "--demo")) return write_data_dir(argv[2], true);
    if (argc == 3 && !strcmp(argv[1], "--check")) return check_data_dir(argv[2]);
    fputs(usage, stderr);
    return 2;
}
