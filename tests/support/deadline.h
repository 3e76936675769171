// Time in the tests: the one monotonic clock that their deadlines are on,
// and reads of a descriptor that stop at one.
#pragma once

#include <cstddef>
#include <string>

/// Seconds on the monotonic clock, from an arbitrary start.
double seconds_now();

/// What read_for does when a read finds the end or fails: the end of a
/// connection is final, while a simulated board's tty fails its reads only
/// until the tool opens its port (again).
enum class AtEnd { STOP, KEEP_WAITING };

/// Reads `fd` until `count` bytes came or `seconds` passed, and returns
/// them (more than `count` when a read brought more). `last`, where given,
/// gets the seconds_now() of the last read that brought bytes.
std::string read_for(int fd, std::size_t count, double seconds, AtEnd at_end = AtEnd::STOP,
                     double* last = nullptr);
