#include "write_pool.h"

#include <algorithm>
#include <utility>

#include "file_writer.h"
#include "payload.h"
#include "work_pool.h"

namespace {

// Enough queued to keep every core busy between two of the caller's turns,
// little enough that the wizard's progress bar follows what is written. A
// full queue takes more only once it is down to half: a caller woken for
// every file written would take a core's time from the writers.
constexpr std::size_t QUEUE_TASKS_MAX = 64;
constexpr std::size_t QUEUE_BYTES_MAX = std::size_t{16} << 20;

std::size_t task_bytes(const FileTask& task) { return task.source >= 0 ? payload_sizes[task.source] : 0; }

}  // namespace

WritePool::WritePool(const ConfinedFolder& folder) : from_(payload_file()) {
  const unsigned cores = std::clamp(std::thread::hardware_concurrency(), 1U, 4U);
  // Every view exists before the first thread starts: the vector never
  // moves a view that a thread is using.
  views_.reserve(cores);
  for (unsigned i = 0; cores > 1 && i < cores; ++i) {
    ConfinedFolder view = confined_view(folder);
    if (!view.open()) break;
    views_.push_back(std::move(view));
  }
  // Where fewer threads can be had, the threads there are do the work.
  work_pool_start(
      static_cast<unsigned>(views_.size()), [this](unsigned i) { work(views_[i]); }, threads_);
  views_.resize(threads_.size());
  if (threads_.empty()) views_.push_back(confined_view(folder));
}

WritePool::~WritePool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  work_ready_.notify_all();
  for (std::thread& t : threads_) t.join();
}

bool WritePool::write(ConfinedFolder& view, const FileTask& task) {
  std::string err;
  if (write_entry_file(view, task.path, task.source, task.executable, &from_, task.expect, &err)) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  if (task.index < failed_index_) {
    failed_index_ = task.index;
    failed_err_ = std::move(err);
  }
  room_.notify_all();  // a caller waiting for room learns that the run stops
  return false;
}

void WritePool::work(ConfinedFolder& view) {
  for (;;) {
    FileTask task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      work_ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
      queued_bytes_ -= task_bytes(task);
      const bool half = queue_.size() <= QUEUE_TASKS_MAX / 2 && queued_bytes_ <= QUEUE_BYTES_MAX / 2;
      // After a failure only what comes before it in install order is
      // written: the run stops there, as it would one file at a time.
      if (task.index > failed_index_) {
        room_.notify_all();
        continue;
      }
      ++busy_;
      if (half) room_.notify_all();
    }
    write(view, task);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --busy_;
      if (queue_.empty() && busy_ == 0) room_.notify_all();
    }
  }
}

bool WritePool::add(FileTask task) {
  if (threads_.empty()) {
    if (failed_index_ != INT_MAX) return false;
    return write(views_.front(), task);
  }
  const std::size_t bytes = task_bytes(task);
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (queue_.size() >= QUEUE_TASKS_MAX || queued_bytes_ + bytes > QUEUE_BYTES_MAX)
      room_.wait(lock, [&] {
        return failed_index_ != INT_MAX ||
               (queue_.size() <= QUEUE_TASKS_MAX / 2 && queued_bytes_ <= QUEUE_BYTES_MAX / 2);
      });
    if (failed_index_ != INT_MAX) return false;
    queued_bytes_ += bytes;
    queue_.push_back(std::move(task));
  }
  work_ready_.notify_one();
  return true;
}

bool WritePool::drain(std::string* err, int* failed_at) {
  std::unique_lock<std::mutex> lock(mutex_);
  room_.wait(lock, [&] { return queue_.empty() && busy_ == 0; });
  if (failed_index_ == INT_MAX) return true;
  if (err) *err = failed_err_;
  if (failed_at) *failed_at = failed_index_;
  return false;
}

void WritePool::held_folders(std::vector<HeldFolder>& out) const {
  for (const ConfinedFolder& view : views_) out.insert(out.end(), view.held.begin(), view.held.end());
}
