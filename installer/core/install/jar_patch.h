// Merging the add-on's classes into the IDE's jar files.
#pragma once

#include <zip.h>

#include <cstddef>
#include <optional>
#include <string>

#include "confined.h"
#include "confined_replace.h"
#include "handles.h"

constexpr std::size_t JAR_LOCATION_MAX = 255;

/// The jar a run is patching: opened at its first class, written at the
/// commit, dropped unwritten when the object goes. One per install run.
struct JarPatch {
  JarPatch() = default;
  ~JarPatch();
  JarPatch(const JarPatch&) = delete;
  JarPatch& operator=(const JarPatch&) = delete;

  zip_t* zip = nullptr;
  std::string path;      ///< as messages show it: the folder's path and the location
  std::string location;  ///< below the folder
  unique_fd dir;         ///< the jar's folder, reached through the Arduino folder
  std::string name;      ///< the jar's name in it
  std::string temp;      ///< a second name of the jar that libzip works on, or empty
  /// The jar the backup kept a copy of, when it did in this run: only that
  /// jar, unchanged, is patched and replaced.
  std::optional<FileIdentity> expect;
};

/// Stages payload entry `entry` as member `member` of the jar at
/// `jar_location` below `folder`, opening that jar (and committing any
/// other open one) first. Nothing is written until the commit; the bytes
/// are read from the payload then. `expect` (nullptr: none) is the jar the
/// backup found there. False with `err` set on failure.
bool jar_stage_class(JarPatch& jar, const ConfinedFolder& folder, const char* member, int entry,
                     const std::string& jar_location, const FileIdentity* expect, std::string* err);

/// Writes the open jar, if any. On failure the staged changes are dropped,
/// the jar on disk stays as it was, and `err` says "Unable to write changes
/// to ...". True on success or when no jar is open.
bool jar_commit(JarPatch& jar, std::string* err);

/// Drops an open jar without writing it.
void jar_discard(JarPatch& jar);
