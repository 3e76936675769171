// The tools' one clock: monotonic, so that a change of the wall clock never
// shortens or stretches a wait.
#pragma once

#include <time.h>

inline timespec monotonic_now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts;
}

/// The same clock in whole milliseconds, for deadlines.
inline long long monotonic_ms() {
  const timespec ts = monotonic_now();
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

/// The same clock in whole microseconds, for deadlines finer than a
/// millisecond (an emulated serial port's report gap).
inline long long monotonic_us() {
  const timespec ts = monotonic_now();
  return static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

/// Seconds from `earlier` to `later`.
inline double seconds_between(const timespec& earlier, const timespec& later) {
  return static_cast<double>(later.tv_sec - earlier.tv_sec) +
         static_cast<double>(later.tv_nsec - earlier.tv_nsec) * 1e-9;
}
