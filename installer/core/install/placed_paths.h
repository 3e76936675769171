// What the payload places at each path of a folder, for every release an
// install into it was made for: what a backup's manifest may name, and what
// tells that a file still holds what an install put there.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "entry_router.h"

struct ConfinedFolder;

struct PlacedPaths {
  struct At {
    bool file = false;                                ///< a FILE placement in some release
    std::vector<int> sources;                         ///< the payload entries a FILE may hold
    std::vector<std::vector<const Placement*>> jars;  ///< per release, every member a jar gets
    /// What earlier releases of the add-on placed here (placement_record.h):
    /// the SHA-256 of each file's bytes, and each jar's members.
    std::vector<std::string> earlier_sha256;
    std::vector<std::map<std::string, std::string>> earlier_jars;
    bool earlier_only = false;  ///< no release of this payload places it
  };
  std::vector<std::vector<Placement>> plans;  ///< per release, every library; `at` points into them
  std::map<std::string, At> at;               ///< every path placed, removed or patched
};

/// Fills `out` with the plans of `releases` (payload version folder names)
/// and what the add-on's earlier releases placed, as the payload records
/// it. False with `err` set when a release's plan cannot be made.
bool placed_paths(const std::vector<std::string>& releases, PlacedPaths& out, std::string* err);

/// True when `path` below `folder` holds what some release's install
/// placed there: a payload entry's bytes (or, with `allow_short`, the start
/// of them, as a new file cut short by a kill), or a jar with every member
/// of one release's and no member name twice.
bool holds_placed(const ConfinedFolder& folder, const PlacedPaths& placed, const std::string& path,
                  bool allow_short);

/// True when `bytes` are what some release's install places as the file
/// `path` (or, with `allow_short`, a start of them that is not empty).
bool bytes_placed(const PlacedPaths& placed, const std::string& path, const std::string& bytes,
                  bool allow_short);
