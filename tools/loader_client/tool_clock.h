// The tools' one clock: monotonic, so that a change of the wall clock never
// shortens or stretches a wait.
#pragma once

#include <time.h>

inline timespec monotonic_now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts;
}

/// Seconds from `earlier` to `later`.
inline double seconds_between(const timespec& earlier, const timespec& later) {
  return static_cast<double>(later.tv_sec - earlier.tv_sec) +
         static_cast<double>(later.tv_nsec - earlier.tv_nsec) * 1e-9;
}
