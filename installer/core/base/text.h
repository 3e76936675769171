// The text helpers that entry names and folder paths are built with.
#pragma once

#include <cstddef>
#include <string_view>

/// The rest of `s` after `prefix` when `s` begins with it, otherwise nullptr.
const char* after_prefix(const char* s, const char* prefix);

/// True when `s` is at least as long as `suffix` and ends with it. (A
/// prefix is tested with std's `starts_with`, or after_prefix for the rest.)
bool ends_with(std::string_view s, std::string_view suffix);

/// True when `path` names something below a folder, level by level: not
/// empty, not absolute, no empty, "." or ".." level, no control character.
bool plain_relative_path(std::string_view path);
