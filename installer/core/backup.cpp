/*
 * Keeps the original state of an Arduino folder so that an uninstall can restore it.
 * backup_prepare reads the manifest, walks the install's plan and, for paths not covered yet,
 * either copies the file found there or records that it was missing; backup_write then puts the
 * manifest in place. The text form is written by backup_text and read by backup_parse, so the two
 * must change together. Copies are written before the manifest that names them, and both have to
 * come before the install writes, as afterwards the originals are gone. The target folder comes
 * from the shared installer_state().
 */
#include "backup.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "confined.h"
#include "entry_router.h"
#include "entry_text.h"
#include "error_report.h"
#include "file_io.h"
#include "file_writer.h"
#include "folder_compare.h"
#include "handles.h"
#include "install_run.h"
#include "payload.h"

namespace {

constexpr const char* HEADER = "kestrokit-backup 1";
constexpr std::size_t MANIFEST_LIMIT = std::size_t{64} << 20;

// A path that the manifest may name: below the folder, one per line.
bool plain_path(const std::string& path) {
  if (path.empty() || path.front() == '/' || path.find('\n') != std::string::npos) return false;
  // `at` may equal the size so that a trailing slash is seen: "lib/" gives "lib", then an empty
  // level at 4, and is refused; "a/b" ends with `at` at 4.
  for (std::size_t at = 0; at <= path.size();) {
    const std::size_t slash = std::min(path.find('/', at), path.size());
    const std::string_view level(path.data() + at, slash - at);
    if (level.empty() || level == "." || level == "..") return false;
    at = slash + 1;
  }
  return true;
}

int bad_manifest() {
  return report_error("The backup in %s/ is damaged or from a newer Kestrokit; it is left as it is.",
                      BACKUP_FOLDER);
}

int write_below(const std::string& path, const std::string& bytes) {
  std::string dir, name;
  const int dir_fd = entry_directory(installer_state().target_folder, path, dir, name);
  if (dir_fd < 0) return -1;
  if (replace_file_at(dir_fd, dir, name.c_str(), bytes.data(), bytes.size(), false, true) != Replace::DONE)
    return report_error("Unable to keep a copy in \"%s%s\" for --uninstall: %s",
                        installer_state().target_folder, path.c_str(), std::strerror(errno));
  return 0;
}

}  // namespace

std::string backup_text(const BackupManifest& m) {
  std::string text = std::string(HEADER) + "\n";
  text += "# What Kestrokit found before it wrote here: `kestrokit --uninstall --dir=...` puts it back.\n";
  text += "release " + m.release + "\n";
  for (const std::string& d : m.dirs) text += "dir " + d + "\n";
  for (const std::string& c : m.created) text += "created " + c + "\n";
  for (const ReplacedFile& r : m.replaced) {
    char mode[16];
    // Only the nine permission bits are kept, as four digits, which backup_parse counts on:
    // 0100755 gives "0755".
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(r.mode & 0777));
    text += std::string("replaced ") + mode + " " + r.path + "\n";
  }
  if (!m.preferences.empty()) {
    text += "preferences " + m.preferences + "\n";
    for (const std::string& line : m.preference_lines) text += "preference " + line + "\n";
  }
  return text;
}

bool backup_parse(const std::string& text, BackupManifest& m) {
  m = BackupManifest{};
  std::string_view rest(text);
  bool first = true;
  while (!rest.empty()) {
    const std::size_t lf = rest.find('\n');
    if (lf == std::string_view::npos) return false;  // cut short
    const std::string line(rest.substr(0, lf));
    rest.remove_prefix(lf + 1);
    if (first) {
      if (line != HEADER) return false;
      first = false;
      continue;
    }
    if (line.empty() || line[0] == '#') continue;
    // Only the first space splits, so a path may itself contain spaces.
    const std::size_t space = line.find(' ');
    if (space == std::string::npos) return false;
    const std::string key = line.substr(0, space), value = line.substr(space + 1);
    if (key == "release") {
      m.release = value;
    } else if (key == "preferences") {
      m.preferences = value;
    } else if (key == "preference") {
      m.preference_lines.push_back(value);
    } else if (key == "replaced") {
      // "replaced 0644 path": four octal digits, then the path. No set-id
      // or sticky bit: an uninstall run as root must not make a program
      // that runs as root out of a copy its user could write.
      if (value.size() < 6 || value[0] != '0' || value[4] != ' ' || value.find_first_not_of("01234567") != 4)
        return false;
      const std::string path = value.substr(5);
      if (!plain_path(path)) return false;
      // The digits were checked above, so stoul cannot throw; "0644" gives 420.
      m.replaced.push_back({path, static_cast<mode_t>(std::stoul(value.substr(0, 4), nullptr, 8))});
    } else if (key == "dir" || key == "created") {
      if (!plain_path(value)) return false;
      (key == "dir" ? m.dirs : m.created).push_back(value);
    } else {
      // An unknown key refuses the whole manifest; skipping it would lose the line when the
      // manifest is next written back.
      return false;
    }
  }
  // Empty text never clears `first`, so it is refused along with a manifest without a release.
  return !first && !m.release.empty();
}

int backup_read(BackupManifest& m) {
  m = BackupManifest{};
  std::string text;
  if (!read_confined(BACKUP_MANIFEST, text, MANIFEST_LIMIT)) {
    // Only a manifest that is really absent counts as no backup; any other read failure stops the
    // caller, so that an unreadable backup is not replaced by a new one.
    if (missing_below(BACKUP_MANIFEST)) return 0;
    return report_error("Unable to read \"%s\".", BACKUP_MANIFEST);
  }
  if (!backup_parse(text, m)) return bad_manifest();
  return 1;
}

int backup_write(const BackupManifest& m) { return write_below(BACKUP_MANIFEST, backup_text(m)); }

int backup_prepare() {
  BackupManifest m;
  const int have = backup_read(m);
  if (have < 0) return -1;
  std::vector<Placement> plan;
  if (install_plan(plan) < 0) return -1;
  if (have == 0) {
    // Installed before by a build that kept nothing: what is there now is
    // no longer the IDE's own, and must not pass for it.
    const Placement* version = plan_version_file(plan);
    if (version && !missing_below(version->path)) return 0;
    m.release = matched_version();
  }
  std::set<std::string> covered(m.created.begin(), m.created.end());
  for (const ReplacedFile& r : m.replaced) covered.insert(r.path);
  std::set<std::string> dirs(m.dirs.begin(), m.dirs.end());
  bool added = false;
  // Folders found missing or there in this run: most entries share their
  // folder with the one before, and a file in a missing folder is missing.
  std::set<std::string> absent, present;
  for (const Placement& p : plan) {
    // Covered paths are skipped, as are repeats within the plan: by a later install the file there
    // may be Kestrokit's own, and copying it would overwrite the kept original.
    if (!covered.insert(p.path).second) continue;
    if (!plain_path(p.path))
      return report_error("Unable to keep a record of \"%s\" for --uninstall.", p.path.c_str());
    std::string parent, name;
    split_last(p.path, parent, name);
    bool missing = absent.count(parent) > 0;
    if (!missing) {
      struct stat st {};
      // O_NONBLOCK keeps a FIFO in the file's place from stalling the open.
      unique_fd fd(confined_open(p.path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY));
      if (fd && fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) {
        std::string bytes;
        if (!read_all(fd.get(), bytes)) return report_error("Unable to read \"%s\".", p.path.c_str());
        if (write_below(BACKUP_COPIES + p.path, bytes) < 0) return -1;
        m.replaced.push_back({p.path, static_cast<mode_t>(st.st_mode & 0777)});
        added = true;
        continue;
      }
      // Something there that is not a regular file is neither copied nor recorded as created.
      missing = !fd && missing_below(p.path);
    }
    // An obsolete file that is not there is simply not removed, and a jar
    // that is not there fails the install before anything is written.
    if (p.kind != Placement::Kind::FILE || !missing) continue;
    // Takes the parents from the top down, so `dirs` lists them parents first: "a/b/c.txt" tests
    // "a", then "a/b".
    for (std::size_t slash = p.path.find('/'); slash != std::string::npos;
         slash = p.path.find('/', slash + 1)) {
      const std::string level = p.path.substr(0, slash);
      if (present.count(level) || absent.count(level)) continue;
      if (directory_below(level)) {
        present.insert(level);
        continue;
      }
      absent.insert(level);
      if (dirs.insert(level).second) m.dirs.push_back(level);
    }
    m.created.push_back(p.path);
    added = true;
  }
  // A first install writes its manifest even when it adds no path, so that later runs find a
  // backup.
  if (!added && have == 1) return 0;
  return backup_write(m);
}

// Reads the manifest and writes all of it back with the two preference fields replaced; a folder
// without a readable backup is left alone.
void backup_note_preferences(const std::string& path, const std::vector<std::string>& old_lines) {
  BackupManifest m;
  if (backup_read(m) != 1) return;
  m.preferences = path;
  m.preference_lines = old_lines;
  backup_write(m);
}
