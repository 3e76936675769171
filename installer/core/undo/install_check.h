// Is the add-on in a folder still as this installer places it
// (kestrokit --check)? Reads only.
#pragma once

#include <string>
#include <vector>

#include "entry_router.h"

struct ConfinedFolder;

/// What a check found: one line per difference, in payload order ("changed
/// PATH", "missing  PATH", "mode     PATH (0700, expected 0755)", jar members
/// as JAR!/MEMBER), and how many files and jar members it compared.
struct CheckReport {
  std::vector<std::string> differences;
  long files = 0;
  long members = 0;
};

/// The optional libraries whose folders are not where `release` puts them
/// in `folder`: a user who chose to go without
/// one has nothing missing.
std::vector<std::string> absent_libraries(const ConfinedFolder& folder, const std::string& release);

/// Compares every placement of `plan` with `folder`: files by bytes and mode, jar members by bytes.
CheckReport check_plan(const ConfinedFolder& folder, const std::vector<Placement>& plan);
