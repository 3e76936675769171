#include "tool_loop.h"

#include <cerrno>
#include <climits>
#include <cstring>

#include "tool_clock.h"

void LoopWait::watch(int fd, short events) {
  if (fd < 0) return;
  for (pollfd& p : fds_) {
    if (p.fd == fd) {
      p.events = static_cast<short>(p.events | events);
      return;
    }
  }
  fds_.push_back(pollfd{fd, events, 0});
}

void LoopWait::until(long long at_ms) {
  if (deadline_ < 0 || at_ms < deadline_) deadline_ = at_ms;
}

short LoopWait::revents(int fd) const {
  if (fd < 0) return 0;
  for (const pollfd& p : fds_)
    if (p.fd == fd) return p.revents;
  return 0;
}

int LoopWait::timeout_ms(long long now_ms) const {
  if (deadline_ < 0) return -1;
  if (deadline_ <= now_ms) return 0;
  const long long left = deadline_ - now_ms;
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

void LoopWait::clear() {
  fds_.clear();
  deadline_ = -1;
}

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
    if (poll(fds.data(), static_cast<nfds_t>(fds.size()), wait.timeout_ms(monotonic_ms())) < 0) {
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
