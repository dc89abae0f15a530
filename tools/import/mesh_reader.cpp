#include "tools/import/mesh_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>
#include <type_traits>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MESH_READER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define MESH_READER_ASAN 1
#endif

#ifdef MESH_READER_ASAN
// The sanitizer runtime's allocation hooks (GCC ships no header for them).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *, size_t),
                                              void (*free_hook)(const volatile void *));
size_t __sanitizer_get_allocated_size(const volatile void *p);
}
#endif

// The child's exit statuses besides 0 (its answer is in the memory file).
constexpr int child_out_of_memory = 3;
constexpr int child_failed = 4;
constexpr uint32_t answer_magic = 0x4d455348;

// ---- the answer: a head, the soup's room (where the parse wrote its
// triangles), then the rest: the parse's error and the soup's other arrays,
// each as its length and its elements' bytes. The room and the rest start
// on pages of their own, so that each can be mapped alone.

struct AnswerHead {
    uint32_t magic;
    uint32_t uvs, colors;  // the room holds UV coordinates, corner colours
    uint64_t capacity, triangles, room_bytes, rest_offset, rest_bytes;
};

static size_t page_bytes() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }
static size_t room_offset() { return page_bytes(); }
static size_t whole_pages(size_t bytes) { return (bytes + page_bytes() - 1) / page_bytes() * page_bytes(); }

// One function writes the rest and measures it (with `out` null), so that
// the two cannot disagree.
static void put_bytes(uint8_t **out, size_t *size, const void *bytes, size_t n)
{
    if (*out) {
        if (n) memcpy(*out, bytes, n);
        *out += n;
    }
    *size += n;
}

// Each array starts at a multiple of 8 bytes, so that the reader can copy
// it out as its elements.
constexpr size_t answer_align = 8;

static void put_padding(uint8_t **out, size_t *size)
{
    static const uint8_t zeros[answer_align] = {};
    put_bytes(out, size, zeros, (answer_align - *size % answer_align) % answer_align);
}

template <typename T>
static void put_array(uint8_t **out, size_t *size, const T *items, uint64_t n)
{
    static_assert(std::is_trivially_copyable<T>::value, "plain elements only");
    put_padding(out, size);
    put_bytes(out, size, &n, sizeof n);
    put_bytes(out, size, items, n * sizeof(T));
}

static void put_string(uint8_t **out, size_t *size, const std::string &s) { put_array(out, size, s.data(), s.size()); }

template <typename T>
static void put_vector(uint8_t **out, size_t *size, const std::vector<T> &v)
{
    put_array(out, size, v.data(), v.size());
}

static size_t encode_rest(const MeshSoup &soup, const std::string &error, uint8_t *out)
{
    size_t size = 0;
    put_string(&out, &size, error);
    put_vector(&out, &size, soup.diffuse);
    put_vector(&out, &size, soup.texture_of);
    uint64_t textures = soup.textures.size();
    put_padding(&out, &size);
    put_bytes(&out, &size, &textures, sizeof textures);
    for (const Picture &p : soup.textures) {
        const int32_t sides[2] = {p.width, p.height};
        put_bytes(&out, &size, sides, sizeof sides);
        put_vector(&out, &size, p.rgba);
    }
    put_string(&out, &size, soup.up);
    uint64_t warnings = soup.warnings.size();
    put_padding(&out, &size);
    put_bytes(&out, &size, &warnings, sizeof warnings);
    for (const std::string &w : soup.warnings) put_string(&out, &size, w);
    return size;
}

// Reads back what encode_rest wrote; false when the bytes end early.
struct AnswerReader {
    const uint8_t *start, *at, *end;
};

static bool skip_padding(AnswerReader *r)
{
    size_t pad = (answer_align - static_cast<size_t>(r->at - r->start) % answer_align) % answer_align;
    if (static_cast<size_t>(r->end - r->at) < pad) return false;
    r->at += pad;
    return true;
}

static bool take_bytes(AnswerReader *r, void *bytes, size_t n)
{
    if (static_cast<size_t>(r->end - r->at) < n) return false;
    if (n) memcpy(bytes, r->at, n);
    r->at += n;
    return true;
}

static bool take_count(AnswerReader *r, size_t element, uint64_t *n)
{
    return skip_padding(r) && take_bytes(r, n, sizeof *n) && *n <= static_cast<size_t>(r->end - r->at) / element;
}

// One pass over the bytes: no zeroed vector first.
template <typename T>
static bool take_vector(AnswerReader *r, std::vector<T> *v)
{
    uint64_t n;
    if (!take_count(r, sizeof(T), &n)) return false;
    const T *items = reinterpret_cast<const T *>(r->at);
    v->assign(items, items + n);
    r->at += n * sizeof(T);
    return true;
}

static bool take_string(AnswerReader *r, std::string *s)
{
    uint64_t n;
    if (!take_count(r, 1, &n)) return false;
    s->assign(reinterpret_cast<const char *>(r->at), n);
    r->at += n;
    return true;
}

static bool decode_rest(const uint8_t *bytes, size_t size, MeshSoup *soup, std::string *error)
{
    AnswerReader r{bytes, bytes, bytes + size};
    bool whole = take_string(&r, error) && take_vector(&r, &soup->diffuse) && take_vector(&r, &soup->texture_of);
    uint64_t textures = 0, warnings = 0;
    whole = whole && take_count(&r, 2 * sizeof(int32_t) + sizeof(uint64_t), &textures);
    for (uint64_t i = 0; whole && i < textures; i++) {
        Picture p;
        int32_t sides[2] = {0, 0};
        whole = take_bytes(&r, sides, sizeof sides) && take_vector(&r, &p.rgba);
        p.width = sides[0], p.height = sides[1];
        whole = whole && p.width >= 0 && p.height >= 0 &&
                p.rgba.size() == 4 * static_cast<size_t>(p.width) * static_cast<size_t>(p.height);
        soup->textures.push_back(std::move(p));
    }
    whole = whole && take_string(&r, &soup->up) && take_count(&r, sizeof(uint64_t), &warnings);
    for (uint64_t i = 0; whole && i < warnings; i++) {
        soup->warnings.emplace_back();
        whole = take_string(&r, &soup->warnings.back());
    }
    return whole;
}

// The triangles must agree with the materials and textures, as the callers
// index them without checking.
static bool triangles_agree(const MeshSoup &soup)
{
    size_t materials = soup.texture_of.size();
    bool whole = soup.diffuse.size() == 3 * materials;
    for (size_t m = 0; whole && m < materials; m++)
        whole = soup.texture_of[m] >= -1 && soup.texture_of[m] < static_cast<int32_t>(soup.textures.size());
    for (size_t t = 0; whole && t < soup.triangle_count(); t++) {
        int32_t m = soup.material[t];
        MeshShade shade = soup.shade[t];
        whole = m >= 0 && size_t(m) < materials &&
                (shade == MeshShade::diffuse || (shade == MeshShade::vertex_colors && !soup.colors.empty()) ||
                 (shade == MeshShade::texture && !soup.uvs.empty() && soup.texture_of[m] >= 0));
    }
    return whole;
}

// ---- the child

static void set_limit(int resource, rlim_t soft, rlim_t hard)
{
    struct rlimit limit = {soft, hard};
    if (setrlimit(resource, &limit) != 0) _exit(child_failed);
}

#ifdef MESH_READER_ASAN
// AddressSanitizer reserves terabytes of address space before main and ends
// the process itself when a mapping fails, so under it the child counts the
// bytes it holds through the sanitizer's allocation hooks instead, and ends
// as out of memory when they pass the limit.
static size_t child_bytes, child_byte_limit;

static void count_allocation(const volatile void *, size_t size)
{
    child_bytes += size;
    if (child_bytes > child_byte_limit) _exit(child_out_of_memory);
}

static void count_release(const volatile void *pointer)
{
    size_t size = __sanitizer_get_allocated_size(pointer);
    child_bytes -= size < child_bytes ? size : child_bytes;
}
#endif

// The "Vm..." lines `fields` of this process's status into `kib`, in KiB,
// in one read (the system writes the whole status out for each); 0 for
// those that cannot be read.
static void status_kib(const std::initializer_list<const char *> &fields, unsigned long *kib)
{
    std::fill(kib, kib + fields.size(), 0);
    FILE *status = fopen("/proc/self/status", "r");
    if (!status) return;
    char line[256];
    while (fgets(line, sizeof line, status)) {
        size_t k = 0;
        for (const char *field : fields) {
            size_t n = strlen(field);
            if (strncmp(line, field, n) == 0 && line[n] == ':') sscanf(line + n + 1, "%lu", &kib[k]);
            k++;
        }
    }
    fclose(status);
}

bool memory_would_pass_peak(size_t bytes)
{
    unsigned long kib[2];
    status_kib({"VmRSS", "VmHWM"}, kib);
    return kib[1] == 0 || kib[0] + bytes / 1024 > kib[1];
}

#ifndef MESH_READER_ASAN
// The child's address space now (VmSize, the first field of statm, in
// pages): the memory limit is counted on top of what it inherits.
static rlim_t address_space_now()
{
    FILE *statm = fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    if (statm) {
        if (fscanf(statm, "%lu", &pages) != 1) pages = 0;
        fclose(statm);
    }
    return static_cast<rlim_t>(pages) * page_bytes();
}
#endif

static void limit_memory(long mib)
{
    rlim_t budget = static_cast<rlim_t>(mib) << 20;
#ifdef MESH_READER_ASAN
    child_byte_limit = budget;
    __sanitizer_install_malloc_and_free_hooks(count_allocation, count_release);
#else
    rlim_t memory = address_space_now() + budget;
    set_limit(RLIMIT_AS, memory, memory);
#endif
}

static void limit_child(const MeshReaderLimits &limits)
{
    // A crash ends the child with its signal for the parent to see, rather
    // than in a handler inherited from the parent (a sanitizer's, say).
    for (int s : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGXCPU, SIGPIPE}) signal(s, SIG_DFL);
    rlim_t seconds = static_cast<rlim_t>(limits.seconds);
    set_limit(RLIMIT_CPU, seconds, seconds + 1);
    rlim_t stack = static_cast<rlim_t>(mesh_reader_stack_mib) << 20;
    set_limit(RLIMIT_STACK, stack, stack);
    set_limit(RLIMIT_CORE, 0, 0);
    limit_memory(limits.memory_mib);
}

// In the child: the answer's memory file, and the room in it once the
// parse has asked for one.
static int child_answer_fd = -1;
static uint8_t *child_room = nullptr;
static size_t child_room_limit = 0;  // the memory limit: a room is memory like any other

static void no_free(uint8_t *) {}

bool in_mesh_reader_child() { return child_answer_fd >= 0; }

std::shared_ptr<uint8_t> mesh_reader_room(size_t bytes)
{
    if (child_answer_fd < 0) {
        void *memory = calloc(bytes ? bytes : 1, 1);
        return memory ? std::shared_ptr<uint8_t>(static_cast<uint8_t *>(memory), free) : nullptr;
    }
    if (child_room || bytes > child_room_limit) return nullptr;
    if (ftruncate(child_answer_fd, static_cast<off_t>(room_offset() + bytes)) != 0) return nullptr;
    // Pages come as the parse writes them, while the scene it reads from
    // gives its memory back.
    void *map = mmap(nullptr, bytes ? bytes : 1, PROT_READ | PROT_WRITE, MAP_SHARED, child_answer_fd,
                     static_cast<off_t>(room_offset()));
    if (map == MAP_FAILED) return nullptr;
    child_room = static_cast<uint8_t *>(map);
    // The mapping lasts as long as the child.
    return std::shared_ptr<uint8_t>(child_room, no_free);
}

// Writes the answer: the soup's room (copied in when the parse made its own),
// the rest after it, and the head. False when the memory file cannot grow.
static bool write_answer(const MeshSoup &soup, const std::string &error)
{
    AnswerHead head = {answer_magic, !soup.uvs.empty(), !soup.colors.empty(), 0, 0, 0, 0, 0};
    if (soup.room) {
        head.capacity = soup.capacity, head.triangles = soup.triangle_count();
        head.room_bytes = soup_room_bytes(soup.capacity, head.uvs, head.colors);
        if (soup.room.get() != child_room) {
            std::shared_ptr<uint8_t> room = mesh_reader_room(head.room_bytes);
            if (!room) return false;
            memcpy(room.get(), soup.room.get(), head.room_bytes);
        }
    }
    head.rest_offset = whole_pages(room_offset() + head.room_bytes);
    head.rest_bytes = encode_rest(soup, error, nullptr);
    if (ftruncate(child_answer_fd, static_cast<off_t>(head.rest_offset + head.rest_bytes)) != 0) return false;
    void *map = mmap(nullptr, head.rest_bytes, PROT_READ | PROT_WRITE, MAP_SHARED, child_answer_fd,
                     static_cast<off_t>(head.rest_offset));
    if (map == MAP_FAILED) return false;
    encode_rest(soup, error, static_cast<uint8_t *>(map));
    return pwrite(child_answer_fd, &head, sizeof head, 0) == static_cast<ssize_t>(sizeof head);
}

[[noreturn]] static void run_child(const MeshReaderLimits &limits, const std::function<std::string(MeshSoup *)> &parse,
                                   int answer_fd, int done_fd)
{
    limit_child(limits);
    child_answer_fd = answer_fd;
    child_room_limit = static_cast<size_t>(limits.memory_mib) << 20;
    // Every allocation that fails comes here, wherever Assimp makes it.
    std::set_new_handler([] { _exit(child_out_of_memory); });
    MeshSoup soup;
    std::string error;
    try {
        error = parse(&soup);
    } catch (const std::bad_alloc &) {
        _exit(child_out_of_memory);
    } catch (const std::exception &e) {
        error = e.what();
    }
    if (!write_answer(soup, error)) _exit(child_out_of_memory);
    // The answer is whole; the parent reads it once this process has ended.
    const char done = 1;
    if (write(done_fd, &done, 1) != 1) _exit(child_failed);
    _exit(0);
}

// ---- the parent

enum class ChildWait { answered, ended, timed_out };

// Waits until the child says that its answer is whole, or ends without
// saying so, or `seconds` of wall-clock time pass. The child holds the write
// end of `done_fd`'s pipe: one byte on it is the answer, its closing the end.
static ChildWait wait_for_child(int done_fd, long seconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return ChildWait::timed_out;
        struct pollfd p = {done_fd, POLLIN, 0};
        int n = poll(&p, 1, static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30)));
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) continue;
        char done = 0;
        ssize_t got;
        while ((got = read(done_fd, &done, 1)) < 0 && errno == EINTR) {
        }
        return got == 1 ? ChildWait::answered : ChildWait::ended;
    }
}

static std::string memory_text(long mib)
{
    return mib % 1024 == 0 ? std::to_string(mib / 1024) + " GiB" : std::to_string(mib) + " MiB";
}

// Why the child ended as it did, or "" when it left its answer.
static std::string ending_error(const std::string &path, const MeshReaderLimits &limits, int status, bool timed_out)
{
    std::string time_error = "the mesh reader took longer than " + std::to_string(limits.seconds) + " s on " + path +
                             " (--mesh-time sets the limit)";
    if (timed_out) return time_error;
    if (WIFSIGNALED(status)) {
        int s = WTERMSIG(status);
        if (s == SIGXCPU || s == SIGKILL) return time_error;
        if (s == SIGABRT) return "the mesh reader aborted on " + path;
        return "the mesh reader crashed on " + path + " (" + strsignal(s) + ")";
    }
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code == 0) return "the mesh reader left no answer for " + path;
    if (code == child_out_of_memory)
        return "the mesh reader ran out of its " + memory_text(limits.memory_mib) + " memory limit on " + path +
               " (--mesh-memory sets the limit)";
    return "the mesh reader failed on " + path + " (exit status " + std::to_string(code) + ")";
}

// The answer's memory file, mapped whole with all its pages, or why not.
struct MappedAnswer {
    std::shared_ptr<uint8_t> whole;
    size_t size = 0;
    std::string fault;  // the line that ends the load when `whole` is null
};

static MappedAnswer map_answer(const std::string &path, int answer_fd)
{
    MappedAnswer answer;
    struct stat status;
    if (fstat(answer_fd, &status) != 0 || status.st_size <= 0) {
        answer.fault = "the mesh reader left no answer for " + path;
        return answer;
    }
    size_t size = static_cast<size_t>(status.st_size);
    void *map = mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE, answer_fd, 0);
    if (map == MAP_FAILED) {
        answer.fault = "the mesh reader's answer for " + path + " cannot be mapped (" + strerror(errno) + ")";
        return answer;
    }
    answer.whole = std::shared_ptr<uint8_t>(static_cast<uint8_t *>(map), [size](uint8_t *p) { munmap(p, size); });
    answer.size = size;
    return answer;
}

// Takes the soup and the parse's error from the mapped answer, the
// triangles where they lie. False when the answer is damaged.
static bool take_answer(const MappedAnswer &answer, MeshSoup *soup, std::string *error)
{
    const std::shared_ptr<uint8_t> &whole = answer.whole;
    const size_t size = answer.size;
    AnswerHead head;
    memcpy(&head, whole.get(), std::min(size, sizeof head));
    bool fits = size >= sizeof head && head.magic == answer_magic && head.uvs <= 1 && head.colors <= 1 &&
                head.triangles <= head.capacity && head.capacity <= size / 36 &&
                head.room_bytes == soup_room_bytes(head.capacity, head.uvs, head.colors) &&
                head.rest_offset >= room_offset() + head.room_bytes && head.rest_offset <= size &&
                head.rest_bytes <= size - head.rest_offset;
    if (!fits || !decode_rest(whole.get() + head.rest_offset, head.rest_bytes, soup, error)) return false;
    if (head.room_bytes)
        place_soup_arrays(soup, std::shared_ptr<uint8_t>(whole, whole.get() + room_offset()), head.capacity, head.uvs,
                          head.colors, head.triangles);
    return triangles_agree(*soup);
}

static std::string read_answer(const std::string &path, const MappedAnswer &answer, MeshSoup *soup)
{
    if (!answer.whole) return answer.fault;
    std::string error;
    if (!take_answer(answer, soup, &error)) {
        *soup = MeshSoup();
        return "the mesh reader's answer for " + path + " is damaged";
    }
    return error;
}

// A child that answered and was still ending when its answer was taken.
static pid_t ending_reader = 0;

static int wait_for_end(pid_t child)
{
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

void reap_mesh_reader()
{
    if (ending_reader > 0) wait_for_end(ending_reader);
    ending_reader = 0;
}

std::string run_mesh_reader(const std::string &path, const MeshReaderLimits &limits,
                            const std::function<std::string(MeshSoup *)> &parse, MeshSoup *soup,
                            const std::function<void()> &meanwhile)
{
    reap_mesh_reader();
    *soup = MeshSoup();
    int answer_fd = memfd_create("mesh-reader", MFD_CLOEXEC);
    if (answer_fd < 0) return "no memory file for the mesh reader (" + std::string(strerror(errno)) + ")";
    int hold[2];
    if (pipe2(hold, O_CLOEXEC) != 0) {
        close(answer_fd);
        return "no pipe for the mesh reader (" + std::string(strerror(errno)) + ")";
    }
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        close(hold[0]);
        run_child(limits, parse, answer_fd, hold[1]);
    }
    close(hold[1]);
    if (child < 0) {
        close(hold[0]);
        close(answer_fd);
        return "the mesh reader cannot start (" + std::string(strerror(errno)) + ")";
    }
    if (meanwhile) meanwhile();
    ChildWait wait = wait_for_child(hold[0], limits.seconds);
    close(hold[0]);
    if (wait == ChildWait::timed_out) kill(child, SIGKILL);
    std::string error;
    if (wait == ChildWait::answered) {
        // The answer is whole once the child has said so, and the child does
        // nothing after it but end: its memory goes back to the system while
        // the answer is read and used, and it is reaped later.
        error = read_answer(path, map_answer(path, answer_fd), soup);
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == 0) ending_reader = child;
    } else {
        error = ending_error(path, limits, wait_for_end(child), wait == ChildWait::timed_out);
    }
    close(answer_fd);
    return error;
}
