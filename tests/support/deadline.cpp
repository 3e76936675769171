/*
 * Reads a descriptor in waits of at most 20 ms against a deadline on the monotonic clock, which
 * setting the system's time does not move.
 */
#include "deadline.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

double seconds_now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::string read_for(int fd, std::size_t count, double seconds, AtEnd at_end, double* last) {
  std::string got;
  const double deadline = seconds_now() + seconds;
  while (got.size() < count && seconds_now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // A timeout and an interrupted poll both just lead back to the deadline check.
    if (poll(&p, 1, 20) <= 0) continue;
    char buf[65536];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) {
      if (at_end == AtEnd::STOP) break;
      continue;
    }
    got.append(buf, static_cast<std::size_t>(n));
    if (last) *last = seconds_now();
  }
  return got;
}
