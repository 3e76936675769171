/*
 * Builds and runs a tool's shared wait, round by round. The loop empties one LoopWait, lets the
 * parts add descriptors and deadlines to it, waits in ppoll, and hands the same object back for
 * the parts to read their answers from. Entries last one round, so a part asks again in its next
 * `prepare`.
 */
#include "tool_loop.h"

#include <cerrno>
#include <cstring>

#include "tool_clock.h"

void LoopWait::watch(int fd, short events) {
  if (fd < 0) return;
  for (pollfd& p : fds_) {
    // One entry per descriptor, because revents() answers from the first match: what a second
    // entry reported would be missed.
    if (p.fd == fd) {
      p.events = static_cast<short>(p.events | events);
      return;
    }
  }
  fds_.push_back(pollfd{fd, events, 0});
}

void LoopWait::until(long long at_ms) { until_us(at_ms * 1000); }

void LoopWait::until_us(long long at_us) {
  if (deadline_us_ < 0 || at_us < deadline_us_) deadline_us_ = at_us;
}

short LoopWait::revents(int fd) const {
  if (fd < 0) return 0;
  for (const pollfd& p : fds_)
    if (p.fd == fd) return p.revents;
  return 0;
}

long long LoopWait::timeout_us(long long now_us) const {
  if (deadline_us_ < 0) return -1;
  return deadline_us_ <= now_us ? 0 : deadline_us_ - now_us;
}

void LoopWait::clear() {
  fds_.clear();
  deadline_us_ = -1;
}

// `stopped` is held by reference and tested at each call, so it must outlive the returned part.
LoopPart loop_part_unless(const bool& stopped, LoopPart part) {
  return LoopPart{[&stopped, prepare = std::move(part.prepare)](LoopWait& wait) {
                    if (!stopped && prepare) prepare(wait);
                  },
                  [&stopped, ready = std::move(part.ready)](const LoopWait& wait) {
                    if (!stopped && ready) ready(wait);
                  }};
}

bool loop_run(const std::vector<LoopPart>& parts, const std::function<bool()>& done, std::string* err) {
  LoopWait wait;
  do {
    wait.clear();
    for (const LoopPart& part : parts)
      if (part.prepare) part.prepare(wait);
    std::vector<pollfd>& fds = wait.fds();
    // ppoll, not poll: a deadline finer than a millisecond is kept as it is.
    const long long left = wait.timeout_us(monotonic_us());
    // 1500000 us become 1 s and 500000000 ns. With no deadline `left` is -1 and ppoll gets a null
    // timeout instead.
    const timespec timeout{static_cast<time_t>(left / 1000000), static_cast<long>(left % 1000000) * 1000};
    if (ppoll(fds.data(), static_cast<nfds_t>(fds.size()), left < 0 ? nullptr : &timeout, nullptr) < 0) {
      if (errno != EINTR) {
        if (err) *err = std::string("error in poll: ") + std::strerror(errno);
        return false;
      }
      // What a signal interrupted is read as nothing having come.
      for (pollfd& p : fds) p.revents = 0;
    }
    for (const LoopPart& part : parts)
      if (part.ready) part.ready(wait);
  } while (!done());
  return true;
}
