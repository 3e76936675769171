// Taking the add-on out of a folder again (kestrokit --uninstall).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct ConfinedFolder;

/// What an uninstall did, for the front end to tell.
struct UninstallReport {
  enum class Outcome {
    UNDONE,               ///< the installs were undone (as far as `left` says)
    BACKUP_REST_REMOVED,  ///< only what a stopped removal left of the backup was there, and is gone
    NO_INSTALL,           ///< nothing changed: `version_path` is missing
    OTHER_VERSION,        ///< nothing changed: another version (`installed_version`) is installed
  };
  Outcome outcome = Outcome::UNDONE;
  bool had_backup = false;         ///< the first install kept one
  std::vector<std::string> lines;  ///< what the user is told before the summary, in order
  std::string version_path;
  std::string installed_version;  ///< its printable start only
  long removed = 0, folders = 0, restored = 0;
  std::size_t left = 0;  ///< files and folders left in place
};

/// Undoes the installs into the Arduino folder `folder` (which
/// open_target_folder opened, and found to be `release`) with the backup
/// that the first one kept: removes what they created, puts back what they
/// replaced (the two jars among them) and the wizard's preferences change,
/// (in the Arduino folder, or in `home`, the user's home folder), then
/// removes lib/kestrokit.txt and the backup. A file changed since the
/// install is left and reported. Without a backup, only the files that the
/// add-on alone places are removed. False with `err` set when a failure
/// stopped it (`report` tells what was done before).
bool uninstall_folder(ConfinedFolder& folder, const std::string& release, const char* home,
                      UninstallReport* report, std::string* err);
