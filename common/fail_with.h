// The one shape of a failure below the front ends: false, with the reason
// in `err` where the caller asked for one.
#pragma once

#include <string>
#include <utility>

/// Sets `*err` to `why` when `err` is given; returns false, so that a step
/// can end with `return fail_with(err, why)`.
inline bool fail_with(std::string* err, std::string why) {
  if (err) *err = std::move(why);
  return false;
}
