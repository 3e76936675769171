// Deciding whether a folder is a supported Arduino IDE, and which one.
#pragma once

#include <cstddef>
#include <string>

class ValidationLog;

constexpr std::size_t SUPPORTED_LIST_MAX = 255;
constexpr int SUPPORTED_VERSIONS_MAX = 20;
constexpr std::size_t RELEASE_NAME_MAX = 63;

/// The payload's version folders in ascending release order, joined by
/// ", " (at most 255 characters, at most 20 folders). The payload never
/// changes, so the list is built once and stays valid.
const char* supported_versions();

/// The version code of a release name: 10819 for "1.8.19", 0 for a name
/// that is not major.minor.patch.
int version_code(const char* release);

/// The release that a folder was found to be.
struct Validation {
  std::string release;  ///< its payload version folder ("1.8.19", at most 63 characters); empty: none
  int code = 0;         ///< its version code (10819); 0: none
};

/// Validates the Arduino folder `folder` (ending in "/") against each version
/// folder in payload order. The first whose criteria pass and whose
/// downgrade guard allows is the one found. Clears `log` and writes each
/// check to it (nullptr: no log).
Validation validate_folder(const char* folder, ValidationLog* log);
