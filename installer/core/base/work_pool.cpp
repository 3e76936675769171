/*
 * Shares numbered items over threads through one atomic counter; work_pool_run joins its helpers
 * before returning, because they use its local counter and lambdas by reference.
 */
#include "work_pool.h"

#include <algorithm>
#include <atomic>
#include <system_error>

unsigned work_pool_start(unsigned count, const std::function<void(unsigned worker)>& work,
                         std::vector<std::thread>& threads) {
  unsigned started = 0;
  for (; started < count; ++started) {
    try {
      threads.emplace_back(work, started);
    } catch (const std::system_error&) {
      break;
    }
  }
  return started;
}

unsigned work_pool_run(std::size_t items, unsigned threads,
                       const std::function<void(unsigned worker, std::size_t item)>& work) {
  std::atomic<std::size_t> next{0};
  auto take = [&](unsigned worker) {
    // fetch_add gives each number to one thread only.
    for (std::size_t item = next.fetch_add(1); item < items; item = next.fetch_add(1)) work(worker, item);
  };
  // 3 items on 8 threads want 3, hence 2 helpers; 0 items still want 1, the caller.
  const std::size_t wanted = std::min<std::size_t>(std::max(threads, 1U), std::max<std::size_t>(items, 1));
  std::vector<std::thread> helpers;
  const unsigned started = work_pool_start(
      static_cast<unsigned>(wanted - 1), [&](unsigned i) { take(i + 1); }, helpers);
  take(0);
  for (std::thread& t : helpers) t.join();
  return started + 1;
}
