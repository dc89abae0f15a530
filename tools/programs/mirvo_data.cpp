// mirvo-data: writes the data files that the editor reads (RADIALS.DAT,
// POSTLST.DAT, STARTLST.DAT, palette.dat), optionally a demo INPUT.HOL, and
// checks a folder of such files.
//   mirvo-data DIR          write the four files into DIR
//   mirvo-data --demo DIR   also write INPUT.HOL
//   mirvo-data --check DIR  check the four files in DIR (exit 0 when sound)
#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "data/constants.h"
#include "frame/ending.h"
#include "frame/files.h"
#include "tools/common/out_file.h"
#include "tools/common/tool_args.h"
#include "tools/layout/data_files.h"

static const char usage[] =
    "usage: mirvo-data DIR          write RADIALS.DAT, POSTLST.DAT, STARTLST.DAT and palette.dat into DIR\n"
    "       mirvo-data --demo DIR   the same, and a demo INPUT.HOL\n"
    "       mirvo-data --check DIR  check the four files in DIR\n"
    "       mirvo-data --help       print this\n";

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
    // All the files change together, each as the editor saves: a run that
    // fails or is killed half-way leaves the folder as it was.
    make_slots_free();
    OutputGroup group;
    std::string written = add_output(&group, dir + "/" + radials_file_name, radials_file(tables));
    if (written.empty()) written = add_output(&group, dir + "/" + postlists_file_name, postlst_file(tables));
    if (written.empty()) written = add_output(&group, dir + "/" + startlist_file_name, startlst_file(tables));
    if (written.empty()) written = add_output(&group, dir + "/" + palette_file_name, build_palette());
    if (written.empty() && demo) written = add_output(&group, dir + "/" + input_file_name, build_demo_volume());
    if (written.empty()) written = commit_outputs(&group);
    if (written.empty()) return 0;
    fprintf(stderr, "mirvo-data: %s\n", written.c_str());
    return 1;
}

// Options and the folder in any order.
int main(int argc, char **argv)
{
    static const option options[] = {
        {"demo", no_argument, nullptr, 'd'},
        {"check", no_argument, nullptr, 'c'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    message_tool_name = "mirvo-data";
    bool demo = false, check = false;
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, "h", options, nullptr)) != -1;) {
        if (c == 'h') {
            fputs(usage, stdout);
            return 0;
        }
        if (c == 'd') demo = true;
        else if (c == 'c') check = true;
        else tool_fail_usage(std::string("unknown option ") + argv[optind - 1]);
    }
    if (demo && check) tool_fail_usage("--demo and --check do not go together");
    if (argc - optind != 1) tool_fail_usage("give one folder");
    const char *dir = argv[optind];
    return check ? check_data_dir(dir) : write_data_dir(dir, demo);
}
