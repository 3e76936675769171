// Independent work items shared out over a few threads: the install's
// writers, the check's comparisons and the package build's archives. A
// machine or a container may refuse a thread (a process limit, a cgroup's
// pids limit): the threads that could be had do the work, down to the
// caller's own.
#pragma once

#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

/// Starts up to `count` threads into `threads`, the i-th of them (counting
/// from 0) running `work(i)`. Where a thread cannot be created, no more are
/// tried. Returns how many were started; the caller joins them.
unsigned work_pool_start(unsigned count, const std::function<void(unsigned worker)>& work,
                         std::vector<std::thread>& threads);

/// Calls `work(worker, item)` once for every item from 0 to `items` - 1,
/// items taken in that order by whichever thread is free: the caller
/// (worker 0) and up to `threads` - 1 helpers (workers 1 and up), never more
/// threads than items. Returns when every item is done, with how many
/// threads took part (1 when no helper could be had).
unsigned work_pool_run(std::size_t items, unsigned threads,
                       const std::function<void(unsigned worker, std::size_t item)>& work);
