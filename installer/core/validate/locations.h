// Where each kind of file goes in the matched IDE release.
#pragma once

#include <cstddef>

constexpr std::size_t LOCATION_VALUE_MAX = 255;

/// The value of `key` in the locations.txt of `release` (a payload version
/// folder name), as location_lookup reads it.
const char* release_location(const char* release, const char* key);

/// The value of `key` in the matched version's locations.txt ("hardware/tools/"
/// for TOOL_SUBDIR), cut at 255 characters, or nullptr when there is no
/// matched version, no such file, or no quoted value after the key's first
/// occurrence. The text lives in one shared buffer: the next lookup
/// overwrites it.
const char* location_lookup(const char* key);

/// The lookup's parser, on a locations.txt text of `size` bytes: the quoted
/// value after the first occurrence of `key` (skipping white space), cut at
/// 255 characters, or nullptr. Shares the lookup's buffer.
const char* location_find(const char* text, std::size_t size, const char* key);

/// Removes the library folders that older add-ons installed and this one
/// replaces, below the LIBRARY_SUBDIR of the Arduino folder `folder`, which
/// the install run holds open (see install_begin). Links are never
/// followed out of the folder. Failures are ignored.
void remove_obsolete_libraries(const char* folder);
