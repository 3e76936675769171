// The one wait of every tool: each part of a tool (its client's commands,
// its board relay, its USB monitor, its loader session) says before each
// round which descriptors it waits on and until when; one poll waits for
// all of them; then each part handles what came, in the order the parts
// were given. Nothing in a part blocks: a slow peer is one more descriptor.
#pragma once

#include <poll.h>

#include <functional>
#include <string>
#include <vector>

/// One round's wait, as the parts describe it and as the poll answers it.
class LoopWait {
 public:
  /// Waits on `fd` for `events` this round; a negative fd is left out.
  void watch(int fd, short events);
  /// Ends this round's wait by `at_ms` (monotonic_ms()) at the latest.
  void until(long long at_ms);
  /// The same by `at_us` (monotonic_us()), for waits finer than a
  /// millisecond.
  void until_us(long long at_us);
  /// What the poll reported for `fd` this round (0 when it was not
  /// watched, or nothing came).
  short revents(int fd) const;

  /// The round's descriptors, for the poll.
  std::vector<pollfd>& fds() { return fds_; }
  /// Microseconds from `now_us` to the round's earliest deadline, 0 when
  /// it has passed, -1 when there is none.
  long long timeout_us(long long now_us) const;
  /// Starts a new round with nothing watched and no deadline.
  void clear();

 private:
  std::vector<pollfd> fds_;
  long long deadline_us_ = -1;
};

/// One part of a tool's loop.
struct LoopPart {
  std::function<void(LoopWait&)> prepare;      ///< what to wait on this round
  std::function<void(const LoopWait&)> ready;  ///< handles the round's answers
};

/// `part` for as long as `stopped` is false. A part that ends the tool
/// (a QUIT, a fatal error) sets it, and the parts after it in the same round
/// then do nothing, as if the round had ended there.
LoopPart loop_part_unless(const bool& stopped, LoopPart part);

/// Runs rounds until `done()` is true after one. A signal that cuts a wait
/// short starts the next round. False, with `err`, when the wait itself
/// fails.
bool loop_run(const std::vector<LoopPart>& parts, const std::function<bool()>& done, std::string* err);
