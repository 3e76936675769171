#include "work_pool.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>

namespace {

// Runs `items` items on up to `threads` threads; the number of threads that
// took part, or 0 when an item was left out, done twice or given to a
// worker number beyond them. A helper holds its first item until the
// caller takes one, which it does once it has started every helper it
// could: no helper is gone (and counted out of a process limit) while the
// next one is started.
unsigned run_and_count(std::size_t items, unsigned threads) {
  const std::unique_ptr<std::atomic<int>[]> done(new std::atomic<int>[items + 1]());
  std::atomic<unsigned> highest_worker{0};
  std::atomic<bool> caller_working{false};
  const unsigned used = work_pool_run(items, threads, [&](unsigned worker, std::size_t item) {
    if (worker == 0) caller_working = true;
    while (!caller_working) std::this_thread::yield();
    done[item].fetch_add(1);
    unsigned seen = highest_worker.load();
    while (worker > seen && !highest_worker.compare_exchange_weak(seen, worker)) {
    }
  });
  for (std::size_t i = 0; i < items; ++i)
    if (done[i].load() != 1) return 0;
  return highest_worker.load() < used ? used : 0;
}

TEST(WorkPoolTest, EveryItemRunsOnceOnNoMoreThreadsThanItems) {
  struct Case {
    std::size_t items;
    unsigned threads;
    unsigned used;
  };
  const Case cases[] = {
      {0, 4, 1},     // nothing to do: the caller alone, no helper
      {1, 4, 1},     // one item: no helper either
      {3, 8, 3},     // fewer items than threads: one thread per item
      {100, 1, 1},   // the caller alone
      {100, 0, 1},   // no thread asked for: the caller still does the work
      {1000, 4, 4},  // more items than threads
  };
  for (const Case& c : cases)
    EXPECT_EQ(run_and_count(c.items, c.threads), c.used)
        << c.items << " items on " << c.threads << " threads";
}

// A process limit that leaves room for `helpers` threads besides the
// caller: in a child that runs as a user id of its own (so that no other
// process counts against the limit) without the privilege to exceed it.
// The exit status is the number of threads that took part, or 0 when an
// item went wrong.
int threads_under_process_limit(unsigned helpers) {
  const pid_t child = fork();
  if (child == 0) {
    const uid_t id = 1'900'000'000 + static_cast<uid_t>(getpid());
    const rlimit limit{helpers + 1, helpers + 1};
    if (setgroups(0, nullptr) != 0 || setresgid(id, id, id) != 0 || setresuid(id, id, id) != 0 ||
        setrlimit(RLIMIT_NPROC, &limit) != 0)
      _exit(255);
    _exit(static_cast<int>(run_and_count(50, 4)));
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(WorkPoolTest, ThreadsThatCannotBeCreatedLeaveTheWorkToTheOthers) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as a user of its own";
  EXPECT_EQ(threads_under_process_limit(0), 1);  // no thread at all: the caller does every item
  EXPECT_EQ(threads_under_process_limit(2), 3);  // two of the three helpers
}

}  // namespace
