#include "preferences.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "confined.h"
#include "file_io.h"
#include "handles.h"

namespace {

const char* password_home() {
  const passwd* pw = getpwuid(getuid());
  return pw ? pw->pw_dir : nullptr;
}

struct PreferencesState {
  HomeLookup home = password_home;
  char path[PREFERENCES_PATH_SIZE] = {};
};

PreferencesState prefs;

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
void replace_in(int dir_fd, const char* name, const std::string& text) {
  if (faccessat(dir_fd, name, W_OK, 0) != 0) return;
  replace_file_at(dir_fd, "", name, text.data(), text.size(), false, true);
}

// portable/preferences.txt lies inside the Arduino folder: reached through
// the install run's descriptor of it, a link out of the folder is refused.
void update_portable(const std::string& old_text) {
  std::string new_text;
  if (!preferences_rewrite(old_text, new_text)) return;
  unique_fd dir(confined_open("portable", O_RDONLY | O_DIRECTORY));
  struct stat st {};
  // The file itself must not be a link: the rename would replace the link.
  if (!dir || fstatat(dir.get(), "preferences.txt", &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
    return;
  replace_in(dir.get(), "preferences.txt", new_text);
}

// The user's own preferences lie outside the folder. A link there is
// followed, but only to a regular file that belongs to that user: running
// as root, the installer must not rewrite a file that the user's link points
// at and that is not theirs.
void update_home(const char* path) {
  char real[PATH_MAX];
  if (!realpath(path, real)) return;
  unique_fd file = open_regular(AT_FDCWD, real, O_NOFOLLOW);
  struct stat st {};
  if (!file || fstat(file.get(), &st) != 0 || st.st_uid != getuid()) return;
  std::string old_text, new_text;
  if (!read_all(file.get(), old_text) || !preferences_rewrite(old_text, new_text)) return;
  const char* slash = std::strrchr(real, '/');
  const std::string dir_path(real, static_cast<std::size_t>(slash - real));
  unique_fd dir(
      open(dir_path.empty() ? "/" : dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat again {};
  // The name must still be the file that was read.
  if (!dir || fstatat(dir.get(), slash + 1, &again, AT_SYMLINK_NOFOLLOW) != 0 || again.st_dev != st.st_dev ||
      again.st_ino != st.st_ino)
    return;
  replace_in(dir.get(), slash + 1, new_text);
}

}  // namespace

void preferences_set_home_lookup(HomeLookup lookup) { prefs.home = lookup ? lookup : password_home; }

void preferences_reset() { prefs.home = password_home; }

const char* preferences_path(const char* folder, int version) {
  const char* settings = nullptr;
  if (version >= 10000 && version <= 10498) {
    settings = ".arduino";
  } else if (version >= 10500 && version <= 10599) {
    settings = ".arduino15";
  } else if (version >= 10600 && version <= 99999) {
    std::snprintf(prefs.path, sizeof prefs.path, "%s/portable/preferences.txt", folder);
    if (file_exists(prefs.path)) return prefs.path;
    settings = ".arduino15";
  } else {
    return nullptr;
  }
  const char* home = prefs.home();
  if (!home) return nullptr;
  std::snprintf(prefs.path, sizeof prefs.path, "%s/%s/preferences.txt", home, settings);
  return file_exists(prefs.path) ? prefs.path : nullptr;
}

bool preferences_rewrite(const std::string& old_text, std::string& new_text) {
  bool seen[4] = {};
  bool ok[4] = {};
  std::string_view rest(old_text);
  while (!rest.empty()) {
    const std::size_t lf = rest.find('\n');
    const std::string_view line = rest.substr(0, lf == std::string_view::npos ? rest.size() : lf + 1);
    rest.remove_prefix(line.size());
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
    const std::size_t lf = rest.find('\n');
    const std::string_view line = rest.substr(0, lf == std::string_view::npos ? rest.size() : lf + 1);
    rest.remove_prefix(line.size());
    const Key key = key_of(line);
    if (key == Key::NONE)
      new_text += line;
    else
      new_text += replacement(key);
  }
  return true;
}

void update_preferences(const char* folder, int version) {
  const char* path = preferences_path(folder, version);
  if (!path) return;
  const std::string portable = std::string(folder) + "/portable/preferences.txt";
  if (portable != path) {
    update_home(path);
    return;
  }
  unique_fd file(confined_open("portable/preferences.txt", O_RDONLY | O_NONBLOCK));
  struct stat st {};
  std::string old_text;
  if (file && fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode) && read_all(file.get(), old_text))
    update_portable(old_text);
}
