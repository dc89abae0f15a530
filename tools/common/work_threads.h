// The tools' worker threads: how many a piece of work pays for, and one set
// of them kept for all of a piece of work's passes (a conversion's, a view's).
#pragma once

#include <cstddef>
#include <functional>

// The processors this process may run on, at most 8 (at least 1).
int thread_count();
// Threads for work of `units`, one for every `per_thread` of them and at
// most 8, nor more than the processors this process may run on: thread
// start-up and uneven shares cost more than small work gains.
int threads_for(size_t units, size_t per_thread);
// Runs work(0) to work(threads - 1) at once and returns when all have
// ended: work(0) on the calling thread, the others on threads started once
// and kept for the next call until end_threads. Called from one thread at a
// time.
void run_threads(int threads, const std::function<void(int)> &work);
// Ends the kept threads, so that the process forks with none (a conversion
// ends them once it is done).
void end_threads();
