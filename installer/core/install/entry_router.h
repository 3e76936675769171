// Deciding where each payload entry goes: the one plan of the install, the
// backup, --check and --uninstall.
#pragma once

#include <string>
#include <vector>

#include "folder_path.h"

/// Where one payload entry goes in the matched release. Deciding it touches
/// nothing, so the install, --check and the backup for --uninstall all
/// follow the same rules.
struct Placement {
  enum class Kind {
    NONE,        ///< not for this release, or not chosen
    FILE,        ///< `source`'s bytes become the file `path`
    JAR_MEMBER,  ///< `source`'s bytes become member `member` of the jar `path`
    REMOVE,      ///< the installed file `path` is obsolete
  };
  Kind kind = Kind::NONE;
  std::string path;    ///< below the Arduino folder
  std::string member;  ///< JAR_MEMBER only
  int source = -1;     ///< the payload entry whose bytes are placed
  bool executable = false;
  bool in_ide_folder = false;  ///< a place that the IDE ships files of its own in
  bool antivirus = false;      ///< anti-virus software is known to block it
  bool finishes = false;       ///< a file whose presence says an install is done (boards, platform, version)
};

class LibraryList;

/// Everything that decides where the payload's entries go; nothing else is
/// read. The plans of the install, the backup, --check and --uninstall
/// differ only in these.
struct PlanInputs {
  PlanInputs() = default;
  PlanInputs(std::string release, const LibraryList* chosen);

  std::string release;                  ///< a payload version folder name ("1.8.19")
  const LibraryList* chosen = nullptr;  ///< the optional libraries to place; nullptr: every one
  int locations = -1;                   ///< the release's locations.txt in the payload, or -1
};

/// Decides where payload entry `index` goes. False with `err` set when the
/// release gives it no place it should have.
bool entry_placement(const PlanInputs& in, int index, Placement& out, std::string* err);

/// Every placement of the payload, in index order, without the NONE ones.
/// False with `err` set at the first entry that has no place.
bool install_plan(const PlanInputs& in, std::vector<Placement>& plan, std::string* err);

/// The placement of the installed version file (lib/kestrokit.txt) in
/// `plan`, or nullptr: what tells that a folder holds an install.
const Placement* plan_version_file(const std::vector<Placement>& plan);

/// The releases that the payload has placements for (each version folder
/// with a locations.txt), in payload order.
std::vector<std::string> payload_releases();

/// Every later entry that `in`'s plan places at the path of an earlier one,
/// as "\"A\" and \"B\" both go to \"P\" for Arduino R": one would write over
/// the other, and which one lands would depend on which writer came last.
/// False with `err` set when the plan cannot be made.
bool plan_collisions(const PlanInputs& in, std::vector<std::string>& collisions, std::string* err);
