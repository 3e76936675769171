#include "uninstall.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "backup.h"
#include "confined.h"
#include "confined_replace.h"
#include "entry_router.h"
#include "error_report.h"
#include "file_writer.h"
#include "folder_compare.h"
#include "payload.h"
#include "placed_paths.h"
#include "placement_record.h"
#include "preferences.h"
#include "validation.h"

namespace {

constexpr const char* ORIGINAL_SUFFIX = ".kestrokit-original";

struct UninstallState {
  explicit UninstallState(ConfinedFolder& open_folder) : folder(open_folder) {}

  ConfinedFolder& folder;          // the Arduino folder, open
  const char* home = nullptr;      // the user's home folder, where preferences may lie
  int arduino_version = 0;         // its release's version code
  std::vector<std::string> lines;  // what the user is told before the summary, in order
  std::vector<Placement> plan;
  PlacedPaths placed;                 // what installs of the folder's releases placed, path by path
  std::set<std::string> left_within;  // every folder above a path reported as left
  std::size_t left = 0;
  long removed = 0, restored = 0, folders = 0;
};

void leave(UninstallState& un, const std::string& path, const char* why) {
  un.lines.push_back("left     " + path + " (" + why + ")");
  ++un.left;
  for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
    un.left_within.insert(path.substr(0, slash));
}

// Writes `bytes` as `path`, with the original's mode and owner given on the
// new file before it takes the name: a link renamed over the name meanwhile
// is replaced, never followed.
bool put_back(const UninstallState& un, const std::string& path, const std::string& bytes, mode_t mode,
              const struct stat& copy, std::string* err) {
  std::string dir, name;
  const int dir_fd = entry_directory(un.folder, path, dir, name, err);
  if (dir_fd < 0) return false;
  WriteOptions how;
  how.mode = static_cast<mode_t>(mode & 0777);
  how.owner = FileOwner{copy.st_uid, copy.st_gid};
  how.durable = true;
  how.whole = true;
  switch (replace_file_at(&un.folder, dir_fd, dir, name.c_str(), bytes.data(), bytes.size(), how)) {
    case Replace::DONE:
      return true;
    case Replace::LEADS_OUT:
      return leads_out(path, err);
    default:
      return failure(err, "Unable to write file \"%s\".", path.c_str());
  }
}

bool remove_created(UninstallState& un, const std::string& path, std::string* err);

bool restore_replaced(UninstallState& un, const ReplacedFile& r, std::string* err) {
  std::string original;
  struct stat copy {};
  if (!backup_read_copy(un.folder, r.path, original, copy)) {
    leave(un, r.path, "its copy in the backup is missing");
    return true;
  }
  // A "copy" of what an install places is no original: an older build
  // could record the add-on's own file so. It goes like any file created.
  if (bytes_placed(un.placed, r.path, original, false)) return remove_created(un, r.path, err);
  struct stat st {};
  if (compare_file(un.folder, r.path, original.data(), original.size(), &st) == Compare::SAME) {
    // Never overwritten (an install that stopped early), or put back by an
    // uninstall that stopped early.
    if ((st.st_mode & 07777) == r.mode) return true;
  } else if (!missing_below(un.folder, r.path) && !holds_placed(un.folder, un.placed, r.path, false)) {
    // The user's file stays, and the one it replaced does not go with the
    // backup: it may be the user's own from before the install.
    const std::string beside = r.path + ORIGINAL_SUFFIX;
    if (!put_back(un, beside, original, r.mode, copy, err)) return false;
    const std::string why = "changed since the install; the file the install replaced is " + beside;
    leave(un, r.path, why.c_str());
    return true;
  }
  if (!put_back(un, r.path, original, r.mode, copy, err)) return false;
  ++un.restored;
  return true;
}

// Removes the installed file `path`, counting it when it was there.
bool remove_installed(UninstallState& un, const std::string& path, std::string* err) {
  bool removed = false;
  if (!remove_entry_file(un.folder, path, &removed, err)) return false;
  if (removed) ++un.removed;
  return true;
}

bool remove_created(UninstallState& un, const std::string& path, std::string* err) {
  if (missing_below(un.folder, path)) return true;
  // A file cut short by a kill during the install is still only the start
  // of the payload's bytes, and goes.
  if (!holds_placed(un.folder, un.placed, path, true)) {
    leave(un, path, "changed since the install");
    return true;
  }
  return remove_installed(un, path, err);
}

// Temporary files of a run that was killed before its rename, in the
// folders the installs wrote into: no one else makes names of that shape.
void remove_stale_temporaries(const ConfinedFolder& below, const std::set<std::string>& folders) {
  for (const std::string& folder : folders) {
    unique_fd dir(confined_open(below, folder.c_str(), O_RDONLY | O_DIRECTORY));
    if (dir) remove_stale_temporaries_at(dir.get());
  }
}

// Files that an install placed but that no manifest line names (a run
// that an older build made, or one that lost its record): they are the
// add-on's, and the uninstall says that it leaves them.
void report_unrecorded(UninstallState& un, const BackupManifest& m, const Placement* version) {
  std::set<std::string> recorded(m.created.begin(), m.created.end());
  for (const ReplacedFile& r : m.replaced) recorded.insert(r.path);
  for (const auto& [path, at] : un.placed.at) {
    if (!at.file || recorded.count(path) || (version && path == version->path)) continue;
    if (holds_placed(un.folder, un.placed, path, true))
      leave(un, path, "Kestrokit placed it, but its backup has no record of it");
  }
}

// Removes folder `dir` when it is empty. A folder that still holds
// something the install did not place is reported, unless a file reported
// already explains it.
void remove_folder(UninstallState& un, const std::string& dir, bool report) {
  std::string parent, name;
  split_last(dir, parent, name);
  unique_fd parent_fd(confined_open(un.folder, parent.c_str(), O_RDONLY | O_DIRECTORY));
  if (!parent_fd) return;
  struct stat st {};
  if (fstatat(parent_fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) return;
  if (unlinkat(parent_fd.get(), name.c_str(), AT_REMOVEDIR) == 0) {
    ++un.folders;
    return;
  }
  if (report && !un.left_within.count(dir))
    leave(un, dir + "/", "it holds files that Kestrokit did not place");
}

// The backup goes last, in two steps: the manifest becomes the marker of a
// finished undo, then the copies go and the marker after them. A run that
// stops anywhere here is finished by the next one.
bool remove_backup(const ConfinedFolder& folder, std::string* err) {
  std::string dir, name, marker_dir, marker;
  split_last(BACKUP_MANIFEST, dir, name);
  split_last(BACKUP_UNDONE, marker_dir, marker);
  unique_fd backup(confined_open(folder, dir.c_str(), O_RDONLY | O_DIRECTORY));
  if (!backup || renameat(backup.get(), name.c_str(), backup.get(), marker.c_str()) != 0 ||
      fsync(backup.get()) != 0 || !backup_remove_undone(folder))
    return failure(err, "Unable to delete \"%s/\".", BACKUP_FOLDER);
  return true;
}

bool undo_with_backup(UninstallState& un, const BackupManifest& m, std::string* err) {
  for (const ReplacedFile& r : m.replaced)
    if (!restore_replaced(un, r, err)) return false;
  const Placement* version = plan_version_file(un.plan);
  for (const std::string& path : m.created)
    if ((!version || path != version->path) && !remove_created(un, path, err)) return false;
  std::set<std::string> written;
  for (const std::string& path : m.created) written.insert(path.substr(0, path.rfind('/') + 1));
  for (const ReplacedFile& r : m.replaced) written.insert(r.path.substr(0, r.path.rfind('/') + 1));
  remove_stale_temporaries(un.folder, written);
  report_unrecorded(un, m, version);
  std::vector<std::string> dirs = m.dirs;
  std::sort(dirs.rbegin(), dirs.rend());  // a folder before its parent
  for (const std::string& dir : dirs) remove_folder(un, dir, true);
  if (!m.preferences.empty()) {
    switch (undo_preferences(un.folder, un.arduino_version, un.home, m.preferences, m.preference_lines)) {
      case PreferencesUndo::RESTORED:
        un.lines.push_back("restored the board choice in " + m.preferences);
        break;
      case PreferencesUndo::CHANGED:
        un.lines.push_back("left     " + m.preferences +
                           " (a board other than Kestrokit's is chosen there now)");
        break;
      case PreferencesUndo::NOT_FOUND:
        break;
    }
  }
  // The version file goes last but for the backup: an uninstall that stops
  // before it is simply run again.
  const bool version_replaced = std::any_of(m.replaced.begin(), m.replaced.end(), [&](const ReplacedFile& r) {
    return version && r.path == version->path;
  });
  if (version && !version_replaced && !remove_installed(un, version->path, err)) return false;
  return remove_backup(un.folder, err);
}

// A folder installed by a build that kept no backup: the files that the
// add-on alone places go, the rest stays.
bool undo_without_backup(UninstallState& un, std::string* err) {
  un.lines.push_back(
      "No backup was kept when Kestrokit was first installed into " + un.folder.path +
      ", so nothing can be restored: the IDE's jars and the IDE files that the add-on wrote over "
      "stay as they are. Only the files that the add-on alone places are removed. To get the IDE "
      "as it shipped, unpack it again.");
  const Placement* version = plan_version_file(un.plan);
  std::set<std::string> parents;
  for (const Placement& p : un.plan) {
    if (p.kind != Placement::Kind::FILE || p.in_ide_folder || &p == version) continue;
    const std::size_t before = static_cast<std::size_t>(un.removed);
    if (!remove_created(un, p.path, err)) return false;
    if (static_cast<std::size_t>(un.removed) == before) continue;
    for (std::size_t slash = p.path.find('/'); slash != std::string::npos;
         slash = p.path.find('/', slash + 1))
      parents.insert(p.path.substr(0, slash));
  }
  std::vector<std::string> dirs(parents.begin(), parents.end());
  std::sort(dirs.rbegin(), dirs.rend());
  for (const std::string& dir : dirs) remove_folder(un, dir, false);
  return !version || remove_installed(un, version->path, err);
}

// True when `installed` (a version file's text) names a release whose
// placements this payload records.
bool earlier_release(std::string installed) {
  while (!installed.empty() && (installed.back() == '\n' || installed.back() == '\r')) installed.pop_back();
  EarlierPlacements earlier;
  return placement_record_parse(payload_earlier_placements(), earlier, nullptr) &&
         std::find(earlier.releases.begin(), earlier.releases.end(), installed) != earlier.releases.end();
}

// The installed version as the refusal shows it: the file is the user's,
// so only its printable start goes to the terminal (its line end and any
// escape sequence stay out), cut where no version is that long.
std::string shown_version(const std::string& installed) {
  std::string shown;
  for (char c : installed) {
    if (c < 0x20 || c > 0x7e || shown.size() == 32) break;
    shown += c;
  }
  return shown.empty() ? "of an unknown version" : shown;
}

}  // namespace

bool uninstall_folder(ConfinedFolder& folder, const std::string& release, const char* home,
                      UninstallReport* report, std::string* err) {
  UninstallState un(folder);
  un.home = home;
  un.arduino_version = version_code(release.c_str());
  *report = UninstallReport{};
  BackupManifest manifest;
  PlacedPaths placed;
  bool have = false;
  if (!backup_read(folder, manifest, placed, have, err)) return false;
  report->had_backup = have;
  // Every library, chosen or not: a later install may have added one.
  if (!install_plan(PlanInputs{release, nullptr}, un.plan, err)) return false;
  // What tells that a file is still as installed: what an install of any
  // release the backup names placed, or of the folder's release now.
  std::vector<std::string> releases = manifest.releases;
  if (std::find(releases.begin(), releases.end(), release) == releases.end()) releases.push_back(release);
  if (!placed_paths(releases, un.placed, err)) return false;
  const Placement* version = plan_version_file(un.plan);
  const bool no_version_file = !version || missing_below(folder, version->path);
  if (!have && no_version_file && directory_below(folder, BACKUP_FOLDER)) {
    // An uninstall that stopped while it removed the backup, or a first
    // install killed before its manifest was written: only the backup's
    // folder is left to remove.
    if (!backup_remove_undone(folder)) return failure(err, "Unable to delete \"%s/\".", BACKUP_FOLDER);
    report->outcome = UninstallReport::Outcome::BACKUP_REST_REMOVED;
    return true;
  }
  if (!have && no_version_file) {
    report->outcome = UninstallReport::Outcome::NO_INSTALL;
    report->version_path = version ? version->path : "lib/kestrokit.txt";
    return true;
  }
  // Whether a file is still as installed is told by this payload's bytes
  // and by the record of the releases before it: another version's files
  // would all look changed, and the backup, the only copy of the IDE's own
  // files, would go with them.
  std::string installed;
  if (have && version && read_confined(folder, version->path, installed) &&
      installed != std::string(reinterpret_cast<const char*>(payload_data[version->source]),
                               payload_sizes[version->source]) &&
      !earlier_release(installed)) {
    report->outcome = UninstallReport::Outcome::OTHER_VERSION;
    report->installed_version = shown_version(installed);
    return true;
  }
  const bool undone = have ? undo_with_backup(un, manifest, err) : undo_without_backup(un, err);
  report->lines = std::move(un.lines);
  report->removed = un.removed;
  report->folders = un.folders;
  report->restored = un.restored;
  report->left = un.left;
  return undone;
}
