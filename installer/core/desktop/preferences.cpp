#include "preferences.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string_view>
#include <vector>

#include "confined.h"
#include "confined_replace.h"
#include "file_io.h"
#include "handles.h"

namespace {

using Rewrite = std::function<bool(const std::string&, std::string&)>;

bool file_exists(const char* path) {
  struct stat st {};
  return stat(path, &st) == 0;
}

constexpr std::string_view KESTRO_BOARDS[] = {"kestrofern",  "kestrogarnet", "kestrojuniper", "kestrolinden",
                                              "kestromaple", "kestronova",   "kestroember",   "kestrohazel",
                                              "kestrocedar", "kestrodune"};

// True when `value` (the rest of the line, with its line end) is `wanted`
// followed by "\n" or "\r\n".
bool value_is(std::string_view value, std::string_view wanted) {
  if (value.substr(0, wanted.size()) != wanted) return false;
  const std::string_view end = value.substr(wanted.size());
  return end == "\n" || end == "\r\n";
}

// Takes the first line off `rest`, with its "\n" if it has one.
std::string_view next_line(std::string_view& rest) {
  const std::size_t lf = rest.find('\n');
  const std::string_view line = rest.substr(0, lf == std::string_view::npos ? rest.size() : lf + 1);
  rest.remove_prefix(line.size());
  return line;
}

enum class Key { NONE, BOARD, PACKAGE, PLATFORM };

Key key_of(std::string_view line) {
  if (line.size() > 6 && line.starts_with("board=")) return Key::BOARD;
  if (line.size() > 15 && line.starts_with("target_package=")) return Key::PACKAGE;
  if (line.size() > 16 && line.starts_with("target_platform=")) return Key::PLATFORM;
  return Key::NONE;
}

bool accepted(Key key, std::string_view line) {
  switch (key) {
    case Key::BOARD:
      for (std::string_view board : KESTRO_BOARDS)
        if (value_is(line.substr(6), board)) return true;
      return false;
    case Key::PACKAGE:
      return value_is(line.substr(15), "kestro");
    case Key::PLATFORM:
      return value_is(line.substr(16), "avr");
    case Key::NONE:
      break;
  }
  return false;
}

const char* replacement(Key key) {
  switch (key) {
    case Key::BOARD:
      return "board=kestrofern\n";
    case Key::PACKAGE:
      return "target_package=kestro\n";
    case Key::PLATFORM:
      return "target_platform=avr\n";
    case Key::NONE:
      break;
  }
  return "";
}

// Replaces file `name` in `dir_fd` with `text` through a temporary file in
// the same folder, so that a full disk or a failed write never leaves a
// cut-off file behind. A file that its user may not write stays as it is,
// as it would if it were rewritten in place.
bool replace_in(int dir_fd, const char* name, const std::string& text) {
  if (faccessat(dir_fd, name, W_OK, 0) != 0) return false;
  WriteOptions how;
  how.durable = true;
  how.whole = true;
  return replace_file_at(nullptr, dir_fd, "", name, text.data(), text.size(), how) == Replace::DONE;
}

// portable/preferences.txt lies inside the Arduino folder: reached through
// the install run's descriptor of it, a link out of the folder is refused.
bool change_portable(const ConfinedFolder& folder, const std::string& old_text, const Rewrite& rewrite) {
  std::string new_text;
  if (!rewrite(old_text, new_text)) return false;
  unique_fd dir(confined_open(folder, "portable", O_RDONLY | O_DIRECTORY));
  struct stat st {};
  // The file itself must not be a link: the rename would replace the link.
  if (!dir || fstatat(dir.get(), "preferences.txt", &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
    return false;
  return replace_in(dir.get(), "preferences.txt", new_text);
}

// The user's own preferences lie outside the folder. A link there is
// followed, but only to a regular file that belongs to that user: running
// as root, the installer must not rewrite a file that the user's link points
// at and that is not theirs.
bool change_home(const char* path, const Rewrite& rewrite) {
  char real[PATH_MAX];
  if (!realpath(path, real)) return false;
  unique_fd file = open_regular(AT_FDCWD, real, O_NOFOLLOW);
  struct stat st {};
  if (!file || fstat(file.get(), &st) != 0 || st.st_uid != getuid()) return false;
  std::string old_text, new_text;
  if (!read_all(file.get(), old_text) || !rewrite(old_text, new_text)) return false;
  const char* slash = std::strrchr(real, '/');
  const std::string dir_path(real, static_cast<std::size_t>(slash - real));
  unique_fd dir(
      open(dir_path.empty() ? "/" : dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat again {};
  // The name must still be the file that was read.
  if (!dir || fstatat(dir.get(), slash + 1, &again, AT_SYMLINK_NOFOLLOW) != 0 || again.st_dev != st.st_dev ||
      again.st_ino != st.st_ino)
    return false;
  return replace_in(dir.get(), slash + 1, new_text);
}

// Changes the preferences file `path` of the folder with `rewrite`, each
// kind of file through its own safe route.
bool change_preferences(const ConfinedFolder& folder, const std::string& path, const Rewrite& rewrite) {
  const std::string portable = folder.path + "/portable/preferences.txt";
  if (portable != path) return change_home(path.c_str(), rewrite);
  unique_fd file(confined_open(folder, "portable/preferences.txt", O_RDONLY | O_NONBLOCK));
  struct stat st {};
  std::string old_text;
  return file && fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode) && read_all(file.get(), old_text) &&
         change_portable(folder, old_text, rewrite);
}

}  // namespace

std::vector<std::string> preferences_board_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::string_view line = next_line(text);
    if (key_of(line) != Key::NONE) lines.emplace_back(line.substr(0, line.size() - (line.back() == '\n')));
  }
  return lines;
}

const char* user_home() {
  const passwd* pw = getpwuid(getuid());
  return pw ? pw->pw_dir : nullptr;
}

std::string preferences_path(const char* folder, int version, const char* home) {
  // A path that does not fit is no file of ours: cut, it would name another.
  auto existing = [](const std::string& path) {
    return path.size() < PREFERENCES_PATH_SIZE && file_exists(path.c_str()) ? path : std::string();
  };
  const char* settings = nullptr;
  if (version >= 10000 && version <= 10498) {
    settings = ".arduino";
  } else if (version >= 10500 && version <= 10599) {
    settings = ".arduino15";
  } else if (version >= 10600 && version <= 99999) {
    std::string portable = existing(std::string(folder) + "/portable/preferences.txt");
    if (!portable.empty()) return portable;
    settings = ".arduino15";
  } else {
    return {};
  }
  if (!home) return {};
  return existing(std::string(home) + "/" + settings + "/preferences.txt");
}

bool preferences_is_board_line(std::string_view line) {
  return key_of(std::string(line) + "\n") != Key::NONE;
}

bool preferences_rewrite(const std::string& old_text, std::string& new_text) {
  bool seen[4] = {};
  bool ok[4] = {};
  std::string_view rest(old_text);
  while (!rest.empty()) {
    const std::string_view line = next_line(rest);
    const Key key = key_of(line);
    if (key == Key::NONE) continue;
    seen[static_cast<int>(key)] = true;
    ok[static_cast<int>(key)] = accepted(key, line);
  }
  if (ok[1] && ok[2] && ok[3]) return false;
  new_text.clear();
  new_text.reserve(old_text.size() + 64);
  for (Key key : {Key::BOARD, Key::PACKAGE, Key::PLATFORM})
    if (!seen[static_cast<int>(key)]) new_text += replacement(key);
  rest = old_text;
  while (!rest.empty()) {
    const std::string_view line = next_line(rest);
    const Key key = key_of(line);
    if (key == Key::NONE)
      new_text += line;
    else
      new_text += replacement(key);
  }
  return true;
}

bool update_preferences(const ConfinedFolder& folder, int version, const char* home,
                        PreferencesChange* change) {
  const std::string path = preferences_path(folder.path.c_str(), version, home);
  if (path.empty()) return false;
  const std::string& recorded = path;
  std::vector<std::string> before;
  const bool changed =
      change_preferences(folder, path, [&](const std::string& old_text, std::string& new_text) {
        before = preferences_board_lines(old_text);
        return preferences_rewrite(old_text, new_text);
      });
  if (changed && change) *change = PreferencesChange{recorded, before};
  return changed;
}

bool preferences_undo_text(const std::string& text, const std::vector<std::string>& old_lines,
                           std::string& new_text) {
  std::vector<std::string> before[4];
  for (const std::string& line : old_lines) {
    const Key key = key_of(line + "\n");
    if (key != Key::NONE) before[static_cast<int>(key)].push_back(line);
  }
  // Only the wizard's own lines are undone: once the user has chosen
  // another board, the choice is theirs.
  int count[4] = {};
  std::string_view rest(text);
  while (!rest.empty()) {
    const std::string_view line = next_line(rest);
    const Key key = key_of(line);
    if (key == Key::NONE) continue;
    std::string_view wizard_line = replacement(key);
    wizard_line.remove_suffix(1);  // its "\n"
    if (!value_is(line, wizard_line)) return false;
    ++count[static_cast<int>(key)];
  }
  if (count[1] == 0 || count[2] == 0 || count[3] == 0) return false;
  new_text.clear();
  new_text.reserve(text.size() + 64);
  int seen[4] = {};
  rest = text;
  while (!rest.empty()) {
    const std::string_view line = next_line(rest);
    const Key key = key_of(line);
    if (key == Key::NONE) {
      new_text += line;
      continue;
    }
    const int k = static_cast<int>(key);
    const std::vector<std::string>& old = before[k];
    // The n-th line of a key gets the n-th line it had; the last one also
    // takes any lines left over, and a key the file did not have goes.
    const std::size_t n = static_cast<std::size_t>(seen[k]++);
    const std::size_t last = seen[k] == count[k] ? old.size() : std::min(n + 1, old.size());
    for (std::size_t i = n; i < last; ++i) new_text += old[i] + "\n";
  }
  return true;
}

PreferencesUndo undo_preferences(const ConfinedFolder& folder, int version, const char* home,
                                 const std::string& recorded, const std::vector<std::string>& old_lines) {
  // Only the file that the installer itself would change now: the record
  // lies in a folder its user may write to.
  const std::string path = preferences_path(folder.path.c_str(), version, home);
  if (path.empty() || recorded != path) return PreferencesUndo::NOT_FOUND;
  bool read = false, ours = false, undone = false;
  const bool changed = change_preferences(folder, path, [&](const std::string& text, std::string& new_text) {
    read = true;
    // Put back by an uninstall that stopped after it: nothing to do or say.
    undone = preferences_board_lines(text) == old_lines;
    ours = !undone && preferences_undo_text(text, old_lines, new_text);
    return ours;
  });
  if (changed) return PreferencesUndo::RESTORED;
  return read && !ours && !undone ? PreferencesUndo::CHANGED : PreferencesUndo::NOT_FOUND;
}
