// Writing an install run's files on every core. The files of a payload are
// independent of each other, and one core alone spends most of a run in the
// kernel, creating files and filling the page cache; the rest of a run (the
// jars, the deletions, the files that say an install is finished) stays in
// install order on the caller's thread, after the pool has drained.
#pragma once

#include <climits>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "confined.h"
#include "confined_replace.h"
#include "payload.h"

/// One payload file to write: entry `source`'s bytes as `path` below the
/// folder; `index` is its place in install order.
struct FileTask {
  int index = 0;
  std::string path;
  int source = -1;
  bool executable = false;
  const FileIdentity* expect = nullptr;  ///< what must be at `path` (see WriteOptions::expect)
};

class WritePool {
 public:
  /// Writes below `folder`, which must stay open while the pool lives, on
  /// one thread per core (at most four). On one core, or where no thread
  /// can be had, add() writes each file itself.
  explicit WritePool(const ConfinedFolder& folder);
  ~WritePool();
  WritePool(const WritePool&) = delete;
  WritePool& operator=(const WritePool&) = delete;

  /// Queues `task`; tasks come in install order. Waits while the queue is
  /// full, so that memory stays small and a caller's progress follows the
  /// disk. False once any task has failed: the run must stop, and drain()
  /// tells why.
  bool add(FileTask task);

  /// Waits until every queued task is written, or skipped because a task
  /// before it in install order failed. False with `err` set to the failure
  /// first in install order (and `failed_at`, when given, to its index);
  /// every task before that one is written whole, and no task leaves a file
  /// written in part.
  bool drain(std::string* err, int* failed_at = nullptr);

  /// Adds every folder the pool's writers opened to `out`. Only after
  /// drain(), while nothing is queued.
  void held_folders(std::vector<HeldFolder>& out) const;

 private:
  void work(ConfinedFolder& view);
  bool write(ConfinedFolder& view, const FileTask& task);

  std::mutex mutex_;
  std::condition_variable work_ready_;  // a task was queued, or the pool stops
  std::condition_variable room_;        // a task was taken or finished
  std::deque<FileTask> queue_;
  std::size_t queued_bytes_ = 0;
  int busy_ = 0;
  bool stopping_ = false;
  int failed_index_ = INT_MAX;
  std::string failed_err_;
  std::vector<ConfinedFolder> views_;  // one per thread, or one the caller writes through
  PayloadFile from_;                   // the bytes' file, read by every thread at offsets of its own
  std::vector<std::thread> threads_;
};
