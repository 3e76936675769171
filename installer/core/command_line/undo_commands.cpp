/*
 * Carries out --check and --uninstall for a folder that already holds an install. Both store and
 * probe the path with command_line_target, then call open_installed_folder, which leaves the
 * folder open and the release in the state. From there one compares the folder with a plan and the
 * other undoes the install, and each turns its report into printed lines and an exit code. Whoever
 * holds the open folder must end it on every way out.
 */
#include "undo_commands.h"

#include <cstdio>
#include <string>
#include <vector>

#include "backup.h"
#include "command_line.h"
#include "confined.h"
#include "entry_router.h"
#include "error_report.h"
#include "folder_compare.h"
#include "install_check.h"
#include "install_run.h"
#include "library_select.h"
#include "payload.h"
#include "preferences.h"
#include "uninstall.h"
#include "validation.h"

namespace {

// For failures after the folder is open: it is closed before the message is printed, so callers
// can return the result directly.
int fail(ConfinedFolder& folder, const std::string& text) {
  confined_end(folder);
  std::fprintf(stderr, "Error: %s\n", text.c_str());
  return 1;
}

}  // namespace

int open_installed_folder(InstallerState& state, ConfinedFolder& folder) {
  std::string err;
  if (!open_target_folder(state.target_folder, folder, &err)) {
    std::fprintf(stderr, "Error: %s\n", err.c_str());
    return 1;
  }
  // Validation runs after the folder is opened and its install lock taken, so another install that
  // honours the lock cannot change the files between this answer and the work based on it.
  const Validation found = validate_folder(state.target_folder, nullptr);
  state.arduino_version = found.code;
  state.release = found.release;
  if (state.arduino_version != 0) return 0;
  // A changed jar no longer validates; the backup still knows the release.
  BackupManifest manifest;
  PlacedPaths placed;
  bool have = false;
  // An unreadable backup counts the same as none: no error text is asked for, and the run ends
  // with the unsupported message below.
  if (backup_read(folder, manifest, placed, have, nullptr) && have) {
    const std::string& release = manifest.releases.back();
    const std::string criteria = release + "/LINUX64/directory_criteria.txt";
    const int code = version_code(release.c_str());
    // The recorded release is believed only if it has a version code and the payload carries its
    // criteria file: for "1.8.19" that is "1.8.19/LINUX64/directory_criteria.txt".
    if (code != 0 && payload_find(criteria.c_str()) >= 0) {
      state.release = release;
      state.arduino_version = code;
      return 0;
    }
  }
  confined_end(folder);
  return command_line_unsupported(state);
}

int command_line_check(const char* path) {
  InstallerState state;
  if (const int code = command_line_target(state, path)) return code;
  ConfinedFolder folder;
  if (const int code = open_installed_folder(state, folder)) return code;
  const std::string& release = state.release;
  // Narrows the plan to the optional libraries that are there. A null list would stand for all of
  // them, and those left out at install time would then show up as differences.
  const FixedLibraryList present(absent_libraries(folder, release));
  std::vector<Placement> plan;
  std::string err;
  if (!install_plan(PlanInputs{release, &present}, plan, &err)) return fail(folder, err);
  const char* shown = state.target_folder;
  const Placement* version = plan_version_file(plan);
  // Tested before the comparison, so a folder without an install gets one clear message instead of
  // a difference for each planned file.
  if (version && missing_below(folder, version->path)) {
    confined_end(folder);
    std::fprintf(stderr, "\"%s\" holds no Kestrokit install: %s is missing.\n", shown, version->path.c_str());
    return 1;
  }
  const CheckReport report = check_plan(folder, plan);
  // The report holds all that is printed from here on, so the folder need not stay open during the
  // output.
  confined_end(folder);
  for (const std::string& l : report.differences) std::printf("%s\n", l.c_str());
  std::printf("Kestrokit %s for Arduino %s in %s: %ld files and %ld jar members checked, ",
              payload_version().c_str(), release.c_str(), shown, report.files, report.members);
  const std::size_t differences = report.differences.size();
  if (differences == 0) {
    std::printf("all as installed.\n");
    return 0;
  }
  std::printf("%zu %s.\n", differences, differences == 1 ? "difference" : "differences");
  return 1;
}

int command_line_uninstall(const char* path) {
  InstallerState state;
  if (const int code = command_line_target(state, path)) return code;
  ConfinedFolder confined;
  if (const int code = open_installed_folder(state, confined)) return code;
  const char* folder = state.target_folder;
  UninstallReport report;
  std::string err;
  const bool done = uninstall_folder(confined, state.release, user_home(), &report, &err);
  // Printed before the result is looked at, so a run that fails halfway still shows the lines it
  // reported.
  for (const std::string& l : report.lines) std::printf("%s\n", l.c_str());
  if (!done) {
    // Standard output may be buffered while standard error is not; flushing keeps the lines above
    // ahead of the error.
    std::fflush(stdout);
    return fail(confined, err);
  }
  confined_end(confined);
  using Outcome = UninstallReport::Outcome;
  // The first three outcomes print their whole message and return; only UNDONE goes on to the
  // summary with its counts.
  switch (report.outcome) {
    case Outcome::BACKUP_REST_REMOVED:
      std::printf("Kestrokit is removed from %s: the rest of its backup is gone now.\n", folder);
      return 0;
    case Outcome::NO_INSTALL:
      std::fprintf(stderr, "\"%s\" holds no Kestrokit install: %s is missing. Nothing was changed.\n", folder,
                   report.version_path.c_str());
      return 1;
    case Outcome::OTHER_VERSION:
      std::fprintf(stderr,
                   "\"%s\" holds Kestrokit %s and this is Kestrokit %s: uninstall with the Kestrokit that "
                   "installed it. Nothing was changed.\n",
                   folder, report.installed_version.c_str(), payload_version().c_str());
      return 1;
    case Outcome::UNDONE:
      break;
  }
  auto plural = [](long n) { return n == 1 ? "" : "s"; };
  // Only a folder given back whole is called removed: with anything of the
  // add-on left, or no originals to put back, the summary says so first.
  const bool whole = report.had_backup && report.left == 0;
  // With a backup and 2 items left this reads "not fully removed", ends in ", 2 left in place
  // (listed above)." and returns 1. Nothing left but no backup also gives 1, without that ending.
  std::printf("Kestrokit is %s from %s: %ld file%s and %ld folder%s removed, %ld file%s put back",
              whole ? "removed" : "not fully removed", folder, report.removed, plural(report.removed),
              report.folders, plural(report.folders), report.restored, plural(report.restored));
  if (report.left != 0) std::printf(", %zu left in place (listed above)", report.left);
  std::printf(".\n");
  return whole ? 0 : 1;
}
