// mirvo-edit: edits a HOL file of one's own with mirvo, which reads only
// INPUT.HOL and writes only OUTPUT.HOL in its working folder.
//
//   mirvo-edit FILE.hol [--data DIR]
//
// Makes a private work folder, puts the four data files into it (from DIR,
// else the installed share/mirvo beside this program's bin/, else the
// build's data/ beside this program) and FILE as INPUT.HOL (a FILE that does
// not exist yet, or is empty, starts an empty volume), and runs mirvo there.
// Every save that mirvo completes (OUTPUT.HOL renamed into place) is
// installed over FILE at once, through a temporary file beside FILE and a
// rename, FILE's mode kept and the version before kept as FILE~; a refused
// save leaves no OUTPUT.HOL behind and installs nothing. When mirvo ends the
// work folder is removed and mirvo's exit status is this program's.
#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "data/constants.h"
#include "frame/files.h"

namespace fs = std::filesystem;

static const char usage[] =
    "usage: mirvo-edit FILE.hol [--data DIR]\n"
    "  Edits FILE.hol with mirvo: every save (key S) is written to FILE.hol at\n"
    "  once, the version before kept as FILE.hol~. A FILE.hol that does not\n"
    "  exist yet starts an empty volume.\n"
    "  --data DIR  the folder of RADIALS.DAT, POSTLST.DAT, STARTLST.DAT and\n"
    "              palette.dat (default: the installed ones, else the build's)\n";

[[noreturn]] static void fail(const std::string &why)
{
    fprintf(stderr, "mirvo-edit: %s\n", why.c_str());
    exit(1);
}

[[noreturn]] static void fail_usage(const std::string &why)
{
    fprintf(stderr, "mirvo-edit: %s\n%s", why.c_str(), usage);
    exit(2);
}

static std::string own_folder()
{
    std::error_code error;
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error) fail("cannot find where mirvo-edit is: " + error.message());
    return self.parent_path().string();
}

// The first of the data files that `dir` lacks, or "" when it has all four.
static std::string missing_data_file(const std::string &dir)
{
    for (const char *name : data_file_names)
        if (!fs::is_regular_file(dir + "/" + name)) return name;
    return "";
}

static std::string find_data_dir(const std::string &given, const std::string &self)
{
    if (!given.empty()) {
        std::string missing = missing_data_file(given);
        if (!missing.empty()) fail("the data folder " + given + " has no " + missing);
        return fs::absolute(given).string();
    }
    for (const std::string &dir : {self + "/../share/mirvo", self + "/data"})
        if (missing_data_file(dir).empty()) return fs::weakly_canonical(dir).string();
    fail("no data folder: neither " + self + "/../share/mirvo nor " + self +
         "/data has the four data files; give one with --data DIR");
}

// FILE must be a HOL file, empty, or not there yet in a folder that is.
static void check_file(const std::string &file)
{
    struct stat st;
    if (stat(file.c_str(), &st) != 0) {
        if (errno != ENOENT) fail("cannot read " + file + ": " + strerror(errno));
        fs::path folder = fs::absolute(file).parent_path();
        if (!fs::is_directory(folder)) fail("the folder " + folder.string() + " of " + file + " does not exist");
        return;
    }
    if (S_ISDIR(st.st_mode)) fail(file + " is a folder, not a HOL file");
    if (!S_ISREG(st.st_mode)) fail(file + " is not a regular file");
    if (st.st_size != 0 && st.st_size != volume_size)
        fail(file + " holds " + std::to_string(st.st_size) + " bytes; a HOL file holds " + std::to_string(volume_size));
    if (access(file.c_str(), R_OK) != 0) fail("cannot read " + file + ": " + strerror(errno));
}

static bool copy_into(const std::string &from, const std::string &to, std::string *why)
{
    std::error_code error;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
    if (error) *why = "cannot copy " + from + " into the work folder: " + error.message();
    return !error;
}

static std::string make_work_folder(const std::string &data, const std::string &file)
{
    std::string pattern = (fs::temp_directory_path() / "mirvo-edit.XXXXXX").string();
    if (!mkdtemp(pattern.data())) fail(std::string("cannot make a work folder: ") + strerror(errno));
    std::string why;
    bool copied = true;
    for (const char *name : data_file_names)
        copied = copied && copy_into(data + "/" + name, pattern + "/" + name, &why);
    if (copied && fs::exists(file)) copied = copy_into(file, pattern + "/" + input_file_name, &why);
    if (!copied) {
        fs::remove_all(pattern);
        fail(why);
    }
    return pattern;
}

static pid_t start_mirvo(const std::string &program, const std::string &work)
{
    pid_t pid = fork();
    if (pid < 0) fail(std::string("cannot start mirvo: ") + strerror(errno));
    if (pid == 0) {
        signal(SIGINT, SIG_DFL);  // mirvo decides itself what these do
        signal(SIGTERM, SIG_DFL);
        if (chdir(work.c_str()) != 0) _exit(127);
        execl(program.c_str(), program.c_str(), static_cast<char *>(nullptr));
        fprintf(stderr, "mirvo-edit: cannot run %s: %s\n", program.c_str(), strerror(errno));
        _exit(127);
    }
    return pid;
}

// The whole content of the open file `fd`; false on a read error.
static bool read_whole(int fd, std::string *bytes)
{
    char buffer[8192];
    bytes->clear();
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got == 0) return true;
        if (got < 0 && errno != EINTR) return false;
        if (got > 0) bytes->append(buffer, static_cast<size_t>(got));
    }
}

static bool read_file(const std::string &path, std::string *bytes)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool read = read_whole(fd, bytes);
    close(fd);
    return read;
}

// Installs the work folder's OUTPUT.HOL over FILE, FILE's version before
// going to FILE~ first. False, with a message, when FILE could not take it;
// FILE is then as it was.
static bool install_save(const std::string &work, const std::string &file)
{
    // One save can give two events (its close and its rename): each file
    // that mirvo renamed into place is installed once.
    static struct stat installed;
    std::string output = work + "/" + output_file_name, save, before;
    int fd = open(output.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    struct stat st;
    bool fresh =
        fstat(fd, &st) == 0 && (st.st_ino != installed.st_ino || st.st_mtim.tv_sec != installed.st_mtim.tv_sec ||
                                st.st_mtim.tv_nsec != installed.st_mtim.tv_nsec);
    bool whole = fresh && read_whole(fd, &save) && save.size() == volume_size;
    close(fd);
    if (!whole) return true;
    std::string backup = file + "~";
    int status = 0;
    if (fs::exists(file)) {
        if (!read_file(file, &before)) status = errno ? errno : EIO;
        else status = replace_file(backup.c_str(), before.data(), before.size());
        if (status != 0) {
            fprintf(stderr, "mirvo-edit: could not keep %s as %s (%s); %s is unchanged\n", file.c_str(), backup.c_str(),
                    strerror(status), file.c_str());
            return false;
        }
    }
    status = replace_file(file.c_str(), save.data(), save.size());
    if (status != 0) {
        fprintf(stderr, "mirvo-edit: could not write the save to %s: %s\n", file.c_str(), strerror(status));
        return false;
    }
    installed = st;
    return true;
}

// Drains the watch; true when an event names OUTPUT.HOL.
static bool saw_save(int watch)
{
    alignas(inotify_event) char buffer[4096];
    bool saved = false;
    for (;;) {
        ssize_t got = read(watch, buffer, sizeof buffer);
        if (got <= 0) return saved;
        for (char *at = buffer; at < buffer + got;) {
            auto *event = reinterpret_cast<inotify_event *>(at);
            if (event->len > 0 && strcmp(event->name, output_file_name) == 0) saved = true;
            at += sizeof(inotify_event) + event->len;
        }
    }
}

int main(int argc, char **argv)
{
    static const option options[] = {
        {"data", required_argument, nullptr, 'd'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    std::string data_option;
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, ":h", options, nullptr)) != -1;) {
        switch (c) {
        case 'h': fputs(usage, stdout); return 0;
        case 'd': data_option = optarg; break;
        case ':': fail_usage(std::string(argv[optind - 1]) + " needs a value");
        default: fail_usage("unknown option " + std::string(argv[optind - 1]));
        }
    }
    if (argc - optind != 1) fail_usage(argc == optind ? "give the HOL file to edit" : "give one HOL file");
    std::string file = argv[optind];
    if (file.empty()) fail_usage("the file name is empty");

    check_file(file);
    make_slots_free();
    std::string self = own_folder();
    std::string data = find_data_dir(data_option, self);
    std::string program = self + "/mirvo";
    if (access(program.c_str(), X_OK) != 0) fail("cannot run " + program + ": " + strerror(errno));

    std::string work = make_work_folder(data, file);
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0 || inotify_add_watch(watch, work.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
        fs::remove_all(work);
        fail(std::string("cannot watch the work folder: ") + strerror(errno));
    }
    // The editor runs frugally under mirvo-edit unless the user chose.
    setenv("MIRVO_FRUGAL", "1", 0);
    // A Ctrl-C in the terminal goes to mirvo too, which ignores it; this
    // program must stay to install the saves still to come.
    signal(SIGINT, SIG_IGN);
    signal(SIGTERM, SIG_IGN);
    pid_t pid = start_mirvo(program, work);
    int ended = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));

    bool unsaved = false;  // the newest save could not be installed
    int status = 0;
    for (;;) {
        pollfd fds[2] = {{watch, POLLIN, 0}, {ended, POLLIN, 0}};
        // Without a pidfd the end of mirvo is checked every 100 ms.
        poll(fds, ended >= 0 ? 2 : 1, ended >= 0 ? -1 : 100);
        if (saw_save(watch)) unsaved = !install_save(work, file);
        if (waitpid(pid, &status, WNOHANG) == pid) break;
    }
    // A save made just before mirvo ended.
    if (saw_save(watch)) unsaved = !install_save(work, file);

    if (unsaved) fprintf(stderr, "mirvo-edit: the last save stays in %s/%s\n", work.c_str(), output_file_name);
    else fs::remove_all(work);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}
