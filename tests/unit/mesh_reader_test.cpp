// The mesh reader's child process as the conversion drives it: the work the
// conversion gives it to do meanwhile runs once, in this process, while the
// child parses, whatever becomes of the child; and the tools that convert
// load no SDL, whose libraries every fork of the reader would copy.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>

#include "tests/unit/support.h"
#include "tools/import/mesh_reader.h"

namespace {

class MeshReader : public testing::Test {
protected:
    void SetUp() override { dir = enter_scratch_dir(); }
    void TearDown() override { leave_scratch_dir(); }
    std::string dir;
};

// In the child: waits for the file the parent writes meanwhile and answers
// with its contents, so that it answers only if the parent's work ran while
// it waited.
std::string answer_with_mark(const std::string &mark)
{
    for (int tries = 0; tries < 2000; tries++) {
        std::ifstream in(mark);
        std::string text;
        if (in && std::getline(in, text) && !text.empty()) return "mark " + text;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return "no mark";
}

TEST_F(MeshReader, WorkGivenMeanwhileRunsOnceHereWhileTheChildParses)
{
    const std::string mark = dir + "/mark";
    struct Case {
        const char *name;
        std::function<std::string(MeshSoup *)> parse;
        std::string says;  // the reader's error, or the start of it
    } cases[] = {
        {"a child that waits for the parent's work", [&](MeshSoup *) { return answer_with_mark(mark); },
         "mark " + std::to_string(getpid())},
        {"a child that crashes",
         [](MeshSoup *) {
             raise(SIGSEGV);
             return std::string("not crashed");
         },
         "the mesh reader crashed on model.ply"},
    };
    for (const Case &c : cases) {
        unlink(mark.c_str());
        MeshReaderLimits limits;
        limits.seconds = 20;
        int runs = 0;
        pid_t ran_in = 0;
        MeshSoup soup;
        auto start = std::chrono::steady_clock::now();
        std::string error = run_mesh_reader("model.ply", limits, c.parse, &soup, [&] {
            runs++;
            ran_in = getpid();
            std::ofstream(mark) << getpid() << "\n";
        });
        reap_mesh_reader();
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(error.substr(0, c.says.size()), c.says) << c.name;
        EXPECT_EQ(runs, 1) << c.name;
        EXPECT_EQ(ran_in, getpid()) << c.name;
        EXPECT_LT(seconds, 5) << c.name;
    }
}

// The converting tools are linked with the libraries their code calls and
// no others: no SDL, which only drawing needs.
TEST(ToolLinks, TheToolsThatDrawNothingLoadNoSdl)
{
    struct Case {
        const char *tool, *needs;  // a library the tool does load, so that the listing is real
    } cases[] = {{MIRVO_CONVERT_TOOL, "libassimp"}, {MIRVO_DATA_TOOL, "libc."}};
    for (const Case &c : cases) {
        CommandRun listing = run_command(std::string("ldd '") + c.tool + "'");
        ASSERT_EQ(listing.status, 0) << listing.output;
        EXPECT_NE(listing.output.find(c.needs), std::string::npos) << c.tool << ":\n" << listing.output;
        EXPECT_EQ(listing.output.find("libSDL"), std::string::npos) << c.tool << ":\n" << listing.output;
    }
}

}  // namespace
