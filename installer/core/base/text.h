// The text helpers that entry names and folder paths are built with.
#pragma once

#include <cstddef>

constexpr std::size_t JOIN_BUFFER_SIZE = 4096;

/// The rest of `s` after `prefix` when `s` begins with it, otherwise nullptr.
const char* starts_with(const char* s, const char* prefix);

/// True when `s` is at least as long as `suffix` and ends with it.
bool ends_with(const char* s, const char* suffix);

/// `a` followed by `b` in one shared 4096-byte buffer, cut at 4095
/// characters. Each call overwrites the previous result.
const char* join2(const char* a, const char* b);

/// Empties the join buffer (for tests).
void entry_text_reset();
