#include "tools/common/work_threads.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <sched.h>

int thread_count()
{
    static const int count = [] {
        cpu_set_t allowed;
        int usable = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
        if (usable <= 0) usable = static_cast<int>(std::thread::hardware_concurrency());
        return std::clamp(usable, 1, 8);
    }();
    return count;
}

// The kept threads: each waits for a new round, runs its share of the
// round's work when it has one, and counts itself done; or ends.
struct ThreadPool {
    std::mutex lock;
    std::condition_variable wake, done;
    const std::function<void(int)> *work = nullptr;
    int round = 0, shares = 0, running = 0;
    bool ending = false;
    std::vector<std::thread> threads;
};

static ThreadPool *kept_pool = nullptr;

static void pool_thread(ThreadPool *pool, int k)
{
    int seen = 0;
    std::unique_lock<std::mutex> hold(pool->lock);
    for (;;) {
        pool->wake.wait(hold, [&] { return pool->ending || pool->round != seen; });
        if (pool->ending) return;
        seen = pool->round;
        if (k >= pool->shares) continue;
        const std::function<void(int)> *work = pool->work;
        hold.unlock();
        (*work)(k);
        hold.lock();
        if (--pool->running == 0) pool->done.notify_one();
    }
}

// The pool, with at least `threads` - 1 threads.
static ThreadPool *pool_of(int threads)
{
    if (!kept_pool) kept_pool = new ThreadPool;
    std::lock_guard<std::mutex> hold(kept_pool->lock);
    for (int k = static_cast<int>(kept_pool->threads.size()) + 1; k < threads; k++)
        kept_pool->threads.emplace_back(pool_thread, kept_pool, k);
    return kept_pool;
}

void run_threads(int threads, const std::function<void(int)> &work)
{
    if (threads <= 1) {
        work(0);
        return;
    }
    ThreadPool *pool = pool_of(threads);
    {
        std::lock_guard<std::mutex> hold(pool->lock);
        pool->work = &work;
        pool->shares = threads;
        pool->running = threads - 1;
        pool->round++;
    }
    pool->wake.notify_all();
    work(0);
    std::unique_lock<std::mutex> hold(pool->lock);
    pool->done.wait(hold, [&] { return pool->running == 0; });
}

void end_threads()
{
    if (!kept_pool) return;
    {
        std::lock_guard<std::mutex> hold(kept_pool->lock);
        kept_pool->ending = true;
    }
    kept_pool->wake.notify_all();
    for (std::thread &thread : kept_pool->threads) thread.join();
    delete kept_pool;
    kept_pool = nullptr;
}

int threads_for(size_t units, size_t per_thread)
{
    return static_cast<int>(std::clamp<size_t>(units / per_thread, 1, thread_count()));
}
