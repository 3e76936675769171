// Where each kind of file goes in the matched IDE release.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

constexpr std::size_t LOCATION_VALUE_MAX = 255;

/// The payload entry of `release`'s locations.txt (a version folder name),
/// or -1. A lookup of each key through it costs no search of the payload.
int locations_entry(const std::string& release);

/// The quoted value after the first occurrence of `key` in the locations.txt
/// of payload entry `entry` ("hardware/tools/" for TOOL_SUBDIR), cut at 255
/// characters; nothing for entry -1, an empty key, or no quoted value after
/// the key's first occurrence.
std::optional<std::string> location_value(int entry, const char* key);

/// location_value in the locations.txt of `release`.
std::optional<std::string> release_location(const std::string& release, const char* key);

/// The parser of both, on a locations.txt text of `size` bytes (white space
/// may stand between the key and the quote).
std::optional<std::string> location_find(const char* text, std::size_t size, const char* key);
