#include "uninstall.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "backup.h"
#include "confined.h"
#include "entry.h"
#include "entry_router.h"
#include "entry_text.h"
#include "error_report.h"
#include "file_writer.h"
#include "folder_compare.h"
#include "install_check.h"
#include "payload.h"
#include "preferences.h"
#include "version.h"

namespace {

constexpr const char* ORIGINAL_SUFFIX = ".kestrokit-original";

// What the payload places at each path, for every library: a file's bytes,
// or a jar's members.
struct Placed {
  int source = -1;
  std::vector<const Placement*> members;
};

struct UninstallState {
  std::vector<Placement> plan;
  std::map<std::string, Placed> placed;
  std::vector<std::string> left;  // paths reported as left where they are
  long removed = 0, restored = 0, folders = 0;
};

UninstallState un;

void leave(const std::string& path, const char* why) {
  std::printf("left     %s (%s)\n", path.c_str(), why);
  un.left.push_back(path);
}

// True when `path` holds what the installer placed there: the payload's
// bytes, or a jar whose every placed member is the payload's.
bool holds_placed(const std::string& path) {
  const auto it = un.placed.find(path);
  if (it == un.placed.end()) return false;
  const Placed& p = it->second;
  if (p.members.empty())
    return compare_file(path, payload_data[p.source], payload_sizes[p.source]) == Compare::SAME;
  bool missing = false;
  unique_zip jar = open_jar_confined(path, missing);
  if (!jar) return false;
  for (const Placement* m : p.members)
    if (compare_member(jar.get(), m->member.c_str(), payload_data[m->source], payload_sizes[m->source]) !=
        Compare::SAME)
      return false;
  return true;
}

int put_back(const ReplacedFile& r, const std::string& bytes) {
  std::string dir, name;
  const int dir_fd = entry_directory(installer_state().target_folder, r.path, dir, name);
  if (dir_fd < 0) return -1;
  switch (replace_file_at(dir_fd, dir, name.c_str(), bytes.data(), bytes.size(), false, true)) {
    case Replace::DONE:
      break;
    case Replace::LEADS_OUT:
      return report_leads_out(r.path);
    default:
      return report_error("Unable to write file \"%s\".", r.path.c_str());
  }
  if (fchmodat(dir_fd, name.c_str(), r.mode & 0777, 0) != 0)
    return report_error("Unable to set the mode of \"%s\".", r.path.c_str());
  return 0;
}

int restore_replaced(const ReplacedFile& r) {
  std::string original;
  if (!read_confined(BACKUP_COPIES + r.path, original)) {
    leave(r.path, "its copy in the backup is missing");
    return 0;
  }
  struct stat st {};
  if (compare_file(r.path, original.data(), original.size(), &st) == Compare::SAME) {
    // Never overwritten (an install that stopped early), or put back by an
    // uninstall that stopped early.
    if ((st.st_mode & 07777) == r.mode) return 0;
  } else if (!missing_below(r.path) && !holds_placed(r.path)) {
    // The user's file stays, and the one it replaced does not go with the
    // backup: it may be the user's own from before the install.
    const ReplacedFile beside{r.path + ORIGINAL_SUFFIX, r.mode};
    if (put_back(beside, original) < 0) return -1;
    const std::string why = "changed since the install; the file the install replaced is " + beside.path;
    leave(r.path, why.c_str());
    return 0;
  }
  if (put_back(r, original) < 0) return -1;
  ++un.restored;
  return 0;
}

int remove_created(const std::string& path) {
  if (missing_below(path)) return 0;
  if (!holds_placed(path)) {
    leave(path, "changed since the install");
    return 0;
  }
  const int removed = remove_entry_file("", path);
  if (removed < 0) return -1;
  un.removed += removed;
  return 0;
}

bool holds_a_left_file(const std::string& dir) {
  return std::any_of(un.left.begin(), un.left.end(),
                     [&](const std::string& path) { return starts_with(path.c_str(), (dir + "/").c_str()); });
}

// Removes folder `dir` when it is empty. A folder that still holds
// something the install did not place is reported, unless a file reported
// already explains it.
void remove_folder(const std::string& dir, bool report) {
  std::string parent, name;
  split_last(dir, parent, name);
  unique_fd parent_fd(confined_open(parent.c_str(), O_RDONLY | O_DIRECTORY));
  if (!parent_fd) return;
  struct stat st {};
  if (fstatat(parent_fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) return;
  if (unlinkat(parent_fd.get(), name.c_str(), AT_REMOVEDIR) == 0) {
    ++un.folders;
    return;
  }
  if (report && !holds_a_left_file(dir)) leave(dir + "/", "it holds files that Kestrokit did not place");
}

int undo_with_backup(const BackupManifest& m) {
  const InstallerState& state = installer_state();
  for (const ReplacedFile& r : m.replaced)
    if (restore_replaced(r) < 0) return -1;
  const Placement* version = plan_version_file(un.plan);
  for (const std::string& path : m.created)
    if ((!version || path != version->path) && remove_created(path) < 0) return -1;
  std::vector<std::string> dirs = m.dirs;
  std::sort(dirs.rbegin(), dirs.rend());  // a folder before its parent
  for (const std::string& dir : dirs) remove_folder(dir, true);
  if (!m.preferences.empty()) {
    switch (undo_preferences(state.target_folder, state.arduino_version, m.preferences, m.preference_lines)) {
      case PreferencesUndo::RESTORED:
        std::printf("restored the board choice in %s\n", m.preferences.c_str());
        break;
      case PreferencesUndo::CHANGED:
        std::printf("left     %s (a board other than Kestrokit's is chosen there now)\n",
                    m.preferences.c_str());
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
  if (version && !version_replaced) {
    const int removed = remove_entry_file("", version->path);
    if (removed < 0) return -1;
    un.removed += removed;
  }
  std::string lib, name;
  split_last(BACKUP_FOLDER, lib, name);
  unique_fd lib_fd(confined_open(lib.c_str(), O_RDONLY | O_DIRECTORY));
  if (!lib_fd || !remove_tree_at(lib_fd.get(), name.c_str()))
    return report_error("Unable to delete \"%s/\".", BACKUP_FOLDER);
  return 0;
}

// A folder installed by a build that kept no backup: the files that the
// add-on alone places go, the rest stays.
int undo_without_backup() {
  std::printf(
      "No backup was kept when Kestrokit was first installed into %s, so nothing can be restored: the IDE's "
      "jars and the IDE files that the add-on wrote over stay as they are. Only the files that the add-on "
      "alone places are removed. To get the IDE as it shipped, unpack it again.\n",
      installer_state().target_folder);
  const Placement* version = plan_version_file(un.plan);
  std::set<std::string> parents;
  for (const Placement& p : un.plan) {
    if (p.kind != Placement::Kind::FILE || p.in_ide_folder || &p == version) continue;
    const std::size_t before = static_cast<std::size_t>(un.removed);
    if (remove_created(p.path) < 0) return -1;
    if (static_cast<std::size_t>(un.removed) == before) continue;
    for (std::size_t slash = p.path.find('/'); slash != std::string::npos;
         slash = p.path.find('/', slash + 1))
      parents.insert(p.path.substr(0, slash));
  }
  std::vector<std::string> dirs(parents.begin(), parents.end());
  std::sort(dirs.rbegin(), dirs.rend());
  for (const std::string& dir : dirs) remove_folder(dir, false);
  const int removed = version ? remove_entry_file("", version->path) : 0;
  if (removed < 0) return -1;
  un.removed += removed;
  return 0;
}

}  // namespace

int command_line_uninstall(const char* path) {
  un = UninstallState{};
  if (const int code = command_line_target(path)) return code;
  if (const int code = open_installed_folder()) return code;
  const char* folder = installer_state().target_folder;
  auto fail = [&]() {
    confined_end();
    std::fprintf(stderr, "Error: %s\n", last_error());
    return 1;
  };
  BackupManifest manifest;
  const int have = backup_read(manifest);
  if (have < 0) return fail();
  // Every library, chosen or not: a later install may have added one.
  if (install_plan(un.plan) < 0) return fail();
  for (const Placement& p : un.plan) {
    if (p.kind == Placement::Kind::FILE) un.placed[p.path].source = p.source;
    if (p.kind == Placement::Kind::JAR_MEMBER) un.placed[p.path].members.push_back(&p);
  }
  const Placement* version = plan_version_file(un.plan);
  if (have == 0 && (!version || missing_below(version->path))) {
    confined_end();
    std::fprintf(stderr, "\"%s\" holds no Kestrokit install: %s is missing. Nothing was changed.\n", folder,
                 version ? version->path.c_str() : "lib/kestrokit.txt");
    return 1;
  }
  // Whether a file is still as installed is told by this payload's bytes:
  // another version's files would all look changed, and the backup, the
  // only copy of the IDE's own files, would go with them.
  std::string installed;
  if (have == 1 && version && read_confined(version->path, installed) &&
      installed != std::string(reinterpret_cast<const char*>(payload_data[version->source]),
                               payload_sizes[version->source])) {
    confined_end();
    std::fprintf(stderr,
                 "\"%s\" holds Kestrokit %s and this is Kestrokit %s: uninstall with the Kestrokit that "
                 "installed it. Nothing was changed.\n",
                 folder, installed.substr(0, 32).c_str(), KESTROKIT_VERSION_TEXT);
    return 1;
  }
  if ((have == 1 ? undo_with_backup(manifest) : undo_without_backup()) < 0) return fail();
  confined_end();
  auto plural = [](long n) { return n == 1 ? "" : "s"; };
  std::printf("Kestrokit is removed from %s: %ld file%s and %ld folder%s removed, %ld file%s put back",
              folder, un.removed, plural(un.removed), un.folders, plural(un.folders), un.restored,
              plural(un.restored));
  if (!un.left.empty()) std::printf(", %zu left in place (listed above)", un.left.size());
  std::printf(".\n");
  return have == 1 && un.left.empty() ? 0 : 1;
}
