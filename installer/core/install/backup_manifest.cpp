#include "backup_manifest.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "preferences.h"
#include "text.h"

namespace {

constexpr const char* MANIFEST_HEADER = "kestrokit-backup 1";

}  // namespace

bool backup_value_printable(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
}

bool backup_preference_line_ok(const std::string& line) {
  std::string_view text(line);
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  return preferences_is_board_line(text) && backup_value_printable(text);
}

std::string backup_text(const BackupManifest& m) {
  std::string text = std::string(MANIFEST_HEADER) + "\n";
  text += "# What Kestrokit found before it wrote here: `kestrokit --uninstall --dir=...` puts it back.\n";
  for (const std::string& r : m.releases) text += "release " + r + "\n";
  for (const std::string& d : m.dirs) text += "dir " + d + "\n";
  for (const std::string& c : m.created) text += "created " + c + "\n";
  for (const ReplacedFile& r : m.replaced) {
    char mode[16];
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
  // Each entry once, however often a line repeats: a path is undone once,
  // and the work stays in proportion to the folder, not to the file.
  std::set<std::string> seen_dirs, seen_created, seen_replaced;
  std::string_view rest(text);
  bool first = true;
  while (!rest.empty()) {
    const std::size_t lf = rest.find('\n');
    if (lf == std::string_view::npos) return false;  // cut short
    const std::string line(rest.substr(0, lf));
    rest.remove_prefix(lf + 1);
    if (first) {
      if (line != MANIFEST_HEADER) return false;
      first = false;
      continue;
    }
    if (line.empty() || line[0] == '#') continue;
    const std::size_t space = line.find(' ');
    if (space == std::string::npos) return false;
    const std::string key = line.substr(0, space), value = line.substr(space + 1);
    if (key == "release") {
      if (value.empty() || !backup_value_printable(value)) return false;
      // The last one is the folder's present release.
      m.releases.erase(std::remove(m.releases.begin(), m.releases.end(), value), m.releases.end());
      m.releases.push_back(value);
    } else if (key == "preferences") {
      if (value.empty() || !backup_value_printable(value)) return false;
      m.preferences = value;
    } else if (key == "preference") {
      // Written as they are into the user's preferences: nothing but a
      // board line may come from here, and no control character that would
      // start a line of its own.
      if (!backup_preference_line_ok(value)) return false;
      m.preference_lines.push_back(value);
    } else if (key == "replaced") {
      // "replaced 0644 path": four octal digits, then the path. No set-id
      // or sticky bit: an uninstall run as root must not make a program
      // that runs as root out of a copy its user could write.
      if (value.size() < 6 || value[0] != '0' || value[4] != ' ' || value.find_first_not_of("01234567") != 4)
        return false;
      const std::string path = value.substr(5);
      if (!plain_relative_path(path)) return false;
      if (seen_replaced.insert(path).second)
        m.replaced.push_back(
            {path, static_cast<mode_t>(std::strtoul(value.substr(0, 4).c_str(), nullptr, 8))});
    } else if (key == "dir" || key == "created") {
      if (!plain_relative_path(value)) return false;
      if ((key == "dir" ? seen_dirs : seen_created).insert(value).second)
        (key == "dir" ? m.dirs : m.created).push_back(value);
    } else {
      return false;
    }
  }
  return !first && !m.releases.empty();
}
