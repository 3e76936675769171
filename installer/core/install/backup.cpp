#include "backup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "confined.h"
#include "confined_remove.h"
#include "confined_replace.h"
#include "entry_router.h"
#include "error_report.h"
#include "file_io.h"
#include "file_writer.h"
#include "folder_compare.h"
#include "handles.h"
#include "payload.h"
#include "preferences.h"
#include "text.h"
#include "validation.h"

namespace {

bool bad_manifest(std::string* err) {
  return failure(err, "The backup in %s/ is damaged or from a newer Kestrokit; it is left as it is.",
                 BACKUP_FOLDER);
}

bool foreign_path(const std::string& path, std::string* err) {
  return failure(
      err,
      "The backup in %s/ names \"%s\", where Kestrokit places nothing; it is not this installer's, and it is "
      "left as it is.",
      BACKUP_FOLDER, path.c_str());
}

bool unexplained_path(const std::string& path, std::string* err) {
  return failure(
      err,
      "The backup in %s/ does not match this folder: \"%s\" holds neither what the backup records nor what "
      "Kestrokit places. It is left as it is, and nothing was installed.",
      BACKUP_FOLDER, path.c_str());
}

// The copy or manifest at `path` below the folder, written whole under a
// temporary name and renamed, with its bytes and name on disk.
bool write_below(ConfinedFolder& folder, const std::string& path, const std::string& bytes, WriteOptions how,
                 std::string* err) {
  std::string dir, name;
  const int dir_fd = entry_directory(folder, path, dir, name, err);
  if (dir_fd < 0) return false;
  how.durable = true;
  how.whole = true;
  std::string reason;
  if (replace_file_at(&folder, dir_fd, dir, name.c_str(), bytes.data(), bytes.size(), how, &reason) !=
      Replace::DONE)
    return failure(err, "Unable to keep a copy in \"%s%s\" for --uninstall: %s", folder.path.c_str(),
                   path.c_str(), reason.c_str());
  return true;
}

// What stands at a path below the folder; a regular file is read whole,
// with its mode and owner. A FIFO or device in its place is not opened.
// `at_name` is what the name itself is (a link that stays inside, or the
// file; absent when nothing has the name): what the write that replaces it
// finds there.
enum class Found { FILE, MISSING, FOLDER, LEADS_OUT, UNREADABLE, NOT_REGULAR, CHANGED };
Found read_below(const ConfinedFolder& folder, const std::string& path, std::string& bytes, struct stat& st,
                 FileIdentity& at_name) {
  at_name = FileIdentity{};
  Fault why = Fault::NONE;
  struct stat first {};
  {
    unique_fd name(confined_open(folder, path.c_str(), O_PATH | O_NOFOLLOW, 0, &why));
    if (!name) {
      if (why == Fault::MISSING) return Found::MISSING;
      return why == Fault::LEADS_OUT ? Found::LEADS_OUT : Found::UNREADABLE;
    }
    if (fstat(name.get(), &first) != 0) return Found::UNREADABLE;
  }
  at_name = file_identity(first);
  if (S_ISLNK(first.st_mode)) {
    // A link that stays inside: what it leads to is what is kept.
    unique_fd target(confined_open(folder, path.c_str(), O_PATH, 0, &why));
    if (!target) {
      if (why == Fault::MISSING) return Found::MISSING;  // a link to nothing
      return why == Fault::LEADS_OUT ? Found::LEADS_OUT : Found::UNREADABLE;
    }
    if (fstat(target.get(), &first) != 0) return Found::UNREADABLE;
  }
  if (S_ISDIR(first.st_mode)) return Found::FOLDER;
  if (!S_ISREG(first.st_mode)) return Found::NOT_REGULAR;
  unique_fd fd(confined_open(folder, path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY, 0, &why));
  if (!fd) return why == Fault::OTHER ? Found::UNREADABLE : Found::CHANGED;
  if (fstat(fd.get(), &st) != 0) return Found::UNREADABLE;
  if (st.st_dev != first.st_dev || st.st_ino != first.st_ino) return Found::CHANGED;
  if (!read_all(fd.get(), bytes)) return Found::UNREADABLE;
  // The copy is what the file held from the first byte to the last only if
  // nobody wrote to it meanwhile.
  struct stat after {};
  if (fstat(fd.get(), &after) != 0 || !identity_holds(file_identity(st), &after) ||
      bytes.size() != static_cast<std::size_t>(st.st_size))
    return Found::CHANGED;
  return Found::FILE;
}

// A path that the install would write over, but whose copy cannot be
// kept: the install stops before it writes anything.
bool cannot_keep(const ConfinedFolder& folder, const std::string& path, Found found, std::string* err) {
  if (found == Found::LEADS_OUT) {
    const std::string level = confined_level_leading_out(folder, path);
    return leads_out(level.empty() ? path : level, err);
  }
  const char* why = found == Found::UNREADABLE    ? "it cannot be read"
                    : found == Found::NOT_REGULAR ? "it is not a regular file"
                                                  : "it changed while it was read";
  return failure(err, "Unable to keep a copy of \"%s\" for --uninstall: %s. Nothing was installed.",
                 path.c_str(), why);
}

bool cannot_be_kept(Found found) {
  return found == Found::LEADS_OUT || found == Found::UNREADABLE || found == Found::NOT_REGULAR ||
         found == Found::CHANGED;
}

// Keeps `bytes` (the file at `path`, of `st`) as its original.
bool keep_copy(ConfinedFolder& folder, const std::string& path, const std::string& bytes,
               const struct stat& st, std::string* err) {
  WriteOptions how;
  how.mode = static_cast<mode_t>(st.st_mode & 0777);
  how.owner = FileOwner{st.st_uid, st.st_gid};
  return write_below(folder, BACKUP_COPIES + path, bytes, how, err);
}

// The manifest may name only what an install of its releases touches: a
// file placed or removed, a jar patched, the folders above a file created.
bool check_against_plans(const BackupManifest& m, const PlacedPaths& placed, std::string* err) {
  std::set<std::string> parents;
  for (const std::string& path : m.created) {
    const auto it = placed.at.find(path);
    if (it == placed.at.end() || !it->second.file) return foreign_path(path, err);
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
      parents.insert(path.substr(0, slash));
  }
  for (const ReplacedFile& r : m.replaced)
    if (!placed.at.count(r.path)) return foreign_path(r.path, err);
  for (const std::string& dir : m.dirs)
    if (!parents.count(dir)) return foreign_path(dir + "/", err);
  return true;
}

std::set<std::string> plan_paths(const std::vector<Placement>& plan) {
  std::set<std::string> paths;
  for (const Placement& p : plan) paths.insert(p.path);
  return paths;
}

bool supported_release(const std::string& release) {
  return version_code(release.c_str()) != 0 &&
         payload_find((release + "/LINUX64/locations.txt").c_str()) >= 0;
}

// At a first install, a backup is already there only when an earlier run
// into this folder stopped before it was done. Its entries must then agree
// with what such a run leaves: a file it created is missing or holds (the
// start of) what was placed; a file it replaced holds its kept copy or what
// was placed. Anything else was put there by someone else, and trusting it
// would let the uninstall remove or overwrite the IDE's own files.
bool check_history(const ConfinedFolder& folder, const BackupManifest& m, const PlacedPaths& placed,
                   std::string* err) {
  for (const std::string& path : m.created) {
    // A path only an earlier release placed is never written by this
    // install, and goes at the uninstall only while it holds what that
    // release placed: trusting it risks nothing (a file of it cut short by
    // a kill cannot be told by its checksum).
    const auto it = placed.at.find(path);
    if (it != placed.at.end() && it->second.earlier_only) continue;
    if (!missing_below(folder, path) && !holds_placed(folder, placed, path, true))
      return unexplained_path(path, err);
  }
  for (const ReplacedFile& r : m.replaced) {
    std::string copy;
    struct stat st {};
    if (!backup_read_copy(folder, r.path, copy, st)) return unexplained_path(r.path, err);
    if (missing_below(folder, r.path) ||
        compare_file(folder, r.path, copy.data(), copy.size()) == Compare::SAME ||
        holds_placed(folder, placed, r.path, false))
      continue;
    return unexplained_path(r.path, err);
  }
  return true;
}

// An IDE of another release unpacked over the folder brings its own files.
// Where a path that an install writes over now holds neither the kept
// original nor anything an install placed, it is the new IDE's file, and
// that is what an uninstall must give back; a file an install created that
// the new IDE now ships becomes one it replaced. False with `err` set when
// a copy cannot be kept.
bool adopt_new_ide_files(ConfinedFolder& folder, BackupManifest& m, const PlacedPaths& placed,
                         const std::set<std::string>& planned, FoundFiles& found, std::string* err) {
  // A path that this install does not write is only looked at: what cannot
  // be kept there stops nothing.
  auto look = [&](const std::string& path, std::string& now, struct stat& st, FileIdentity& at_name,
                  Found& what) {
    what = read_below(folder, path, now, st, at_name);
    if (cannot_be_kept(what) && planned.count(path)) return cannot_keep(folder, path, what, err);
    return true;
  };
  for (ReplacedFile& r : m.replaced) {
    std::string now, copy;
    struct stat st {
    }, copy_st{};
    FileIdentity at_name;
    Found what = Found::MISSING;
    if (!look(r.path, now, st, at_name, what)) return false;
    if (what != Found::FILE) continue;
    if (bytes_placed(placed, r.path, now, false)) continue;
    found[r.path] = at_name;
    if (backup_read_copy(folder, r.path, copy, copy_st) && copy == now) continue;
    if (!keep_copy(folder, r.path, now, st, err)) return false;
    r.mode = st.st_mode & 0777;
  }
  std::vector<std::string> created;
  for (const std::string& path : m.created) {
    std::string now;
    struct stat st {};
    FileIdentity at_name;
    Found what = Found::MISSING;
    if (!look(path, now, st, at_name, what)) return false;
    if (what != Found::FILE || bytes_placed(placed, path, now, true)) {
      created.push_back(path);
      continue;
    }
    if (!keep_copy(folder, path, now, st, err)) return false;
    found[path] = at_name;
    m.replaced.push_back({path, static_cast<mode_t>(st.st_mode & 0777)});
  }
  m.created = std::move(created);
  return true;
}

// Files that an earlier release of the add-on created and this release no
// longer places (a library dropped, a file renamed) go, as an uninstall
// would take them: only while they hold what that release placed. A file
// changed since stays on record, for the uninstall to name. The folders
// they leave empty go too; a folder the manifest keeps is always above a
// file it keeps. Sets `changed` when the manifest changed.
bool retire_earlier_files(const ConfinedFolder& folder, BackupManifest& m, const PlacedPaths& placed,
                          const std::set<std::string>& planned, bool& changed, std::string* err) {
  std::vector<std::string> kept;
  for (const std::string& path : m.created) {
    const auto it = placed.at.find(path);
    if (planned.count(path) || it == placed.at.end() || !it->second.earlier_only) {
      kept.push_back(path);
      continue;
    }
    changed = true;
    if (missing_below(folder, path)) continue;
    if (!holds_placed(folder, placed, path, false)) {
      kept.push_back(path);
      continue;
    }
    if (!remove_entry_file(folder, path, nullptr, err)) return false;
  }
  m.created = std::move(kept);
  std::set<std::string> above;
  for (const std::string& path : m.created)
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
      above.insert(path.substr(0, slash));
  std::vector<std::string> dirs;
  std::vector<std::string> empty;
  for (const std::string& dir : m.dirs) (above.count(dir) ? dirs : empty).push_back(dir);
  std::sort(empty.rbegin(), empty.rend());  // a folder before its parent
  for (const std::string& dir : empty) {
    std::string parent, name;
    split_last(dir, parent, name);
    unique_fd parent_fd(confined_open(folder, parent.c_str(), O_RDONLY | O_DIRECTORY));
    // One that still holds something stays, no longer on record as the
    // add-on's: what it holds is not.
    if (parent_fd) unlinkat(parent_fd.get(), name.c_str(), AT_REMOVEDIR);
    changed = true;
  }
  m.dirs = std::move(dirs);
  return true;
}

// Records every path of `plan` that the manifest does not cover yet: a copy
// of a file that is there, or the file and the folders an install creates.
// A file that already holds what an install places is one an install
// created (a run that stopped before its manifest), never the IDE's. Sets
// `added` when something was recorded, and `found` for each path recorded;
// false with `err` set on a failure, or where a copy cannot be kept.
bool add_uncovered(ConfinedFolder& folder, BackupManifest& m, const std::vector<Placement>& plan,
                   const PlacedPaths& placed, FoundFiles& found, bool& added, std::string* err) {
  std::set<std::string> covered(m.created.begin(), m.created.end());
  for (const ReplacedFile& r : m.replaced) covered.insert(r.path);
  std::set<std::string> dirs(m.dirs.begin(), m.dirs.end());
  added = false;
  // Folders found missing or there in this run: most entries share their
  // folder with the one before, and a file in a missing folder is missing.
  std::set<std::string> absent, present;
  for (const Placement& p : plan) {
    if (!covered.insert(p.path).second) continue;
    if (!plain_relative_path(p.path))
      return failure(err, "Unable to keep a record of \"%s\" for --uninstall.", p.path.c_str());
    std::string parent, name;
    split_last(p.path, parent, name);
    bool missing = absent.count(parent) > 0;
    if (!missing) {
      std::string bytes;
      struct stat st {};
      FileIdentity at_name;
      const Found what = read_below(folder, p.path, bytes, st, at_name);
      if (cannot_be_kept(what)) return cannot_keep(folder, p.path, what, err);
      if (what == Found::FILE) {
        found[p.path] = at_name;
        added = true;
        // Only whole: a file that is the start of one we place may be the
        // user's older copy (and every file a run of ours writes is on
        // record before it is written, cut short or not).
        if (p.kind == Placement::Kind::FILE && bytes_placed(placed, p.path, bytes, false)) {
          m.created.push_back(p.path);
          continue;
        }
        if (!keep_copy(folder, p.path, bytes, st, err)) return false;
        m.replaced.push_back({p.path, static_cast<mode_t>(st.st_mode & 0777)});
        continue;
      }
      // A folder where a file goes is never written over: the install
      // stops there and says so.
      missing = what == Found::MISSING;
      if (missing) found[p.path] = at_name;  // nothing, or a link to nothing
    }
    // An obsolete file that is not there is simply not removed, and a jar
    // that is not there fails the install before anything is written.
    if (p.kind != Placement::Kind::FILE || !missing) continue;
    for (std::size_t slash = p.path.find('/'); slash != std::string::npos;
         slash = p.path.find('/', slash + 1)) {
      const std::string level = p.path.substr(0, slash);
      if (present.count(level) || absent.count(level)) continue;
      if (directory_below(folder, level)) {
        present.insert(level);
        continue;
      }
      absent.insert(level);
      if (dirs.insert(level).second) m.dirs.push_back(level);
    }
    m.created.push_back(p.path);
    found.emplace(p.path, FileIdentity{});
    added = true;
  }
  return true;
}

}  // namespace

bool backup_read_copy(const ConfinedFolder& folder, const std::string& path, std::string& bytes,
                      struct stat& st) {
  unique_fd fd(
      confined_open(folder, (BACKUP_COPIES + path).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
  return fd && fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
         read_all(fd.get(), bytes, BACKUP_COPY_LIMIT);
}

bool backup_read(const ConfinedFolder& folder, BackupManifest& m, PlacedPaths& placed, bool& found,
                 std::string* err) {
  m = BackupManifest{};
  placed = PlacedPaths{};
  found = false;
  std::string text;
  if (!read_confined(folder, BACKUP_MANIFEST, text, BACKUP_MANIFEST_LIMIT)) {
    if (missing_below(folder, BACKUP_MANIFEST)) return true;
    return failure(err, "Unable to read \"%s\".", BACKUP_MANIFEST);
  }
  if (!backup_parse(text, m)) return bad_manifest(err);
  for (const std::string& release : m.releases)
    if (!supported_release(release)) return bad_manifest(err);
  if (!placed_paths(m.releases, placed, err) || !check_against_plans(m, placed, err)) return false;
  found = true;
  return true;
}

bool backup_write(ConfinedFolder& folder, const BackupManifest& m, std::string* err) {
  return write_below(folder, BACKUP_MANIFEST, backup_text(m), WriteOptions{}, err);
}

bool backup_remove_undone(const ConfinedFolder& below) {
  std::string lib, name;
  split_last(BACKUP_FOLDER, lib, name);
  unique_fd lib_fd(confined_open(below, lib.c_str(), O_RDONLY | O_DIRECTORY));
  if (!lib_fd) return false;
  Fault why = Fault::NONE;
  unique_fd folder(open_at(lib_fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY, &why));
  if (!folder) return why == Fault::MISSING;
  std::string marker_dir, marker;
  split_last(BACKUP_UNDONE, marker_dir, marker);
  std::vector<std::string> names;
  {
    unique_fd listing(fcntl(folder.get(), F_DUPFD_CLOEXEC, 0));
    unique_dir d(listing ? fdopendir(listing.get()) : nullptr);
    if (!d) return false;
    listing.release();
    while (const dirent* e = readdir(d.get()))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0 && marker != e->d_name)
        names.emplace_back(e->d_name);
  }
  // The marker goes last: until then a run that stops here is finished by
  // the next one.
  for (const std::string& n : names) {
    struct stat st {};
    if (fstatat(folder.get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode) ? !remove_tree_at(folder.get(), n.c_str())
                            : unlinkat(folder.get(), n.c_str(), 0) != 0)
      return false;
  }
  if (!remove_name_at(folder.get(), marker.c_str())) return false;
  return unlinkat(lib_fd.get(), name.c_str(), AT_REMOVEDIR) == 0;
}

bool backup_prepare(ConfinedFolder& folder, const PlanInputs& inputs, FoundFiles& found, std::string* err) {
  found.clear();
  BackupManifest m;
  PlacedPaths placed;
  bool have = false;
  if (!backup_read(folder, m, placed, have, err)) return false;
  std::vector<Placement> plan;
  if (!install_plan(inputs, plan, err)) return false;
  const Placement* version = plan_version_file(plan);
  const bool installed = version && !missing_below(folder, version->path);
  if (!have) {
    // Installed before by a build that kept nothing: what is there now is
    // no longer the IDE's own, and must not pass for it.
    if (installed) return true;
    // What a first install killed before it wrote its manifest kept, or
    // an uninstall stopped at its very end left, is written over or goes
    // with the backup when this install is undone.
    m.releases = {inputs.release};
    if (!placed_paths(m.releases, placed, err)) return false;
  }
  const std::string& release = inputs.release;
  bool changed = !have;
  if (have) {
    if (m.releases.back() != release) {
      m.releases.erase(std::remove(m.releases.begin(), m.releases.end(), release), m.releases.end());
      m.releases.push_back(release);
      if (!placed_paths(m.releases, placed, err)) return false;
      changed = true;
    }
    if (!installed && !check_history(folder, m, placed, err)) return false;
    if (changed && !adopt_new_ide_files(folder, m, placed, plan_paths(plan), found, err)) return false;
  }
  bool added = false;
  if (add_uncovered(folder, m, plan, placed, found, added, err) &&
      // Only once every copy this run needs is kept: a run that stops
      // before it writes anything removes nothing either.
      (!have || retire_earlier_files(folder, m, placed, plan_paths(plan), changed, err)) &&
      (!(changed || added) || backup_write(folder, m, err)))
    return true;
  // A first backup that could not be finished is no backup: the copies it
  // made so far go, and the folder is as it was.
  if (!have) backup_remove_undone(folder);
  return false;
}

void backup_note_preferences(ConfinedFolder& folder, const std::string& path,
                             const std::vector<std::string>& old_lines) {
  BackupManifest m;
  PlacedPaths placed;
  bool have = false;
  if (!backup_read(folder, m, placed, have, nullptr) || !have || !backup_value_printable(path)) return;
  m.preferences = path;
  m.preference_lines.clear();
  // A line the manifest may not carry is not recorded; an undo then drops
  // that key, which is what the wizard's change did to it.
  for (const std::string& line : old_lines)
    if (backup_preference_line_ok(line)) m.preference_lines.push_back(line);
  backup_write(folder, m, nullptr);
}
