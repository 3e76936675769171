/*
 * Finds the IDE's data folder by reading directories.data from the settings file in the home.
 * ide2_data_folder opens and reads the file and supplies the default; ide2_config_data splits the
 * text and read_settings walks its top-level keys, handing directories to a block or a flow
 * reader. Both readers pass the value to take_data, which stores it in the shared Found. The
 * reader is strict: a form it does not follow ends in a one-line refusal instead of a guess. Line
 * indexes count from 0 and are reported from 1.
 */
#include "ide2_data_folder.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "error_report.h"
#include "file_io.h"
#include "handles.h"
#include "yaml_lines.h"

namespace {

constexpr const char* NOT_A_KEY = "not a \"key:\" line";
constexpr const char* NOT_A_PATH = "directories.data is not a path on one line, plain or quoted";
constexpr const char* BAD_ESCAPE = "an unknown or invalid escape in a double-quoted value";
constexpr const char* FLOW_NOT_READ =
    "directories {...} is not read; only plain or quoted keys and values on one line are";

// What the settings name.
struct Found {
  // Both line numbers double as marks that the key was seen, which is how a repeated key is
  // noticed and its first place reported.
  std::size_t directories_line = 0;  // from 1; 0: none
  std::size_t data_line = 0;
  std::string data;
};

// Stopping at one character turns "//" into "/" and leaves an empty path empty.
std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Setting bit 0x20 turns an ASCII capital into its small letter: 'D' is 0x44 and becomes 0x64.
  // The wanted names consist of small letters, so nothing but a case variant can match them.
  for (std::size_t i = 0; i < a.size(); ++i)
    if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
  return true;
}

// Refuses a merge key, which could bring `wanted` in from elsewhere, and a
// key that differs from `wanted` only in case.
bool check_key(const YamlLines& y, std::size_t i, const std::string& key, std::string_view wanted) {
  if (key == "<<") return yaml_unreadable(y, i, "a merge key (<<) is not read");
  // Skipping "Data" as an unrelated key would quietly lead to the default folder, so it is
  // refused. Other keys return true and the caller decides what to do with them.
  if (key != wanted && same_letters(key, wanted))
    return failure(y.err, "Unable to read \"%s\", line %zu: key \"%s\" is not read; the key is \"%.*s\"",
                   y.file.c_str(), i + 1, key.c_str(), static_cast<int>(wanted.size()), wanted.data());
  return true;
}

// Takes the value of directories.data, read on line `i`.
bool take_data(const YamlLines& y, std::size_t i, const std::string& value, Found& found) {
  const char* file = y.file.c_str();
  if (found.data_line != 0)
    return failure(y.err, "Unable to read \"%s\", line %zu: directories.data again, first on line %zu", file,
                   i + 1, found.data_line);
  std::size_t at = 0;
  std::uint32_t code = 0;
  // Tested ahead of the "/" so that a missing value is reported as empty and not as a relative
  // path.
  if (value.empty()) return failure(y.err, "\"%s\", line %zu: directories.data is empty", file, i + 1);
  // The value is checked after unquoting, because an escape such as \0 can produce a character
  // that the line itself did not contain.
  if (!yaml_printable(value, at, code))
    return failure(y.err, "\"%s\", line %zu: directories.data holds an unprintable character (U+%04X)", file,
                   i + 1, code);
  // Nothing expands "~", so "~/x" and a lone "~" are refused here like any relative path.
  if (value[0] != '/')
    return failure(y.err, "\"%s\", line %zu: directories.data \"%s\" is not an absolute path", file, i + 1,
                   value.c_str());
  found.data_line = i + 1;
  found.data = value;
  return true;
}

// Reads the value of "data:" on line `i` of the block under directories,
// from `pos` after its ":".
bool read_block_data(const YamlLines& y, std::size_t i, std::size_t pos, std::string& value) {
  const std::string_view line = y.lines[i];
  // When nothing but a comment follows the colon, value stays empty and take_data reports it. That
  // early return also keeps line[pos] below within the line.
  value.clear();
  pos = yaml_skip_blanks(line, pos);
  if (yaml_rest_is_comment(line, pos)) return true;
  if (line[pos] == '"' || line[pos] == '\'') {
    const YamlQuoted q = yaml_unquote(line, pos, value);
    // Only blanks or a comment may follow the closing quote: "/a"b is refused although the quoted
    // part was read.
    if (q != YamlQuoted::READ || !yaml_rest_is_comment(line, pos))
      return yaml_unreadable(y, i, q == YamlQuoted::BAD_ESCAPE ? BAD_ESCAPE : NOT_A_PATH);
    return true;
  }
  if (yaml_indicator_at(line, pos)) return yaml_unreadable(y, i, NOT_A_PATH);
  // A "#" starts a comment only after a blank, so "/srv/x#1 # boards" gives "/srv/x#1" once the
  // end is trimmed. A colon that ends a token would make this a nested key, as in "/a: b", and is
  // refused.
  std::size_t end = pos;
  for (; end < line.size() && !(yaml_blank(line[end]) && end + 1 < line.size() && line[end + 1] == '#');
       ++end)
    if (line[end] == ':' && yaml_ends_token(line, end + 1)) return yaml_unreadable(y, i, NOT_A_PATH);
  value = yaml_trim_end(line.substr(pos, end - pos));
  return true;
}

// A key or value of a {...} mapping at `pos`: quoted, or plain up to a
// bracket, comma, colon or comment.
bool flow_scalar(std::string_view line, std::size_t& pos, std::string& out) {
  if (pos == line.size()) return false;
  if (line[pos] == '"' || line[pos] == '\'') return yaml_unquote(line, pos, out) == YamlQuoted::READ;
  if (yaml_indicator_at(line, pos)) return false;
  const std::size_t start = pos;
  // Stops at any colon, unlike a block value: in {data: /a:b} the value ends at "/a", and the
  // caller then refuses the line because neither "," nor "}" follows.
  while (pos < line.size() && std::string_view(",[]{}:").find(line[pos]) == YAML_NONE &&
         !(yaml_blank(line[pos]) && pos + 1 < line.size() && line[pos + 1] == '#'))
    ++pos;
  out = yaml_trim_end(line.substr(start, pos - start));
  return true;
}

// Reads "directories: {...}" on line `i`, its "{" at `pos`.
bool read_flow_directories(const YamlLines& y, std::size_t i, std::size_t pos, Found& found) {
  const std::string_view line = y.lines[i];
  for (++pos;;) {
    pos = yaml_skip_blanks(line, pos);
    // Reached after "{" or after a comma, so both {} and a trailing comma are accepted.
    if (pos < line.size() && line[pos] == '}') break;
    std::string key;
    std::string value;
    if (!flow_scalar(line, pos, key)) return yaml_unreadable(y, i, FLOW_NOT_READ);
    pos = yaml_skip_blanks(line, pos);
    // The colon may be absent, which leaves the value empty: {data} is then refused by take_data
    // as empty.
    if (pos < line.size() && line[pos] == ':') {
      ++pos;
      if (pos < line.size() && !yaml_blank(line[pos]) && line[pos] != ',' && line[pos] != '}')
        return yaml_unreadable(y, i, FLOW_NOT_READ);
      pos = yaml_skip_blanks(line, pos);
      if (pos < line.size() && line[pos] != ',' && line[pos] != '}') {
        if (!flow_scalar(line, pos, value)) return yaml_unreadable(y, i, FLOW_NOT_READ);
        pos = yaml_skip_blanks(line, pos);
      }
    }
    if (!check_key(y, i, key, "data")) return false;
    if (key == "data" && !take_data(y, i, value, found)) return false;
    if (pos < line.size() && line[pos] == '}') break;
    // A mapping still open at the end of its line is refused here, since the reader does not go on
    // to the next line.
    if (pos == line.size() || line[pos] != ',') return yaml_unreadable(y, i, FLOW_NOT_READ);
    ++pos;
  }
  if (!yaml_rest_is_comment(line, pos + 1)) return yaml_unreadable(y, i, FLOW_NOT_READ);
  return true;
}

// Reads the block under "directories:" from the line after `i`, which ends
// at the first line after it.
bool read_block_directories(const YamlLines& y, std::size_t& i, Found& found) {
  // The first key sets the column and the others must share it: after "user" at column 4, "data"
  // at column 2 is refused.
  std::size_t keys = YAML_NONE;  // their column
  for (++i; i < y.lines.size();) {
    const std::string_view line = y.lines[i];
    if (yaml_rest_is_comment(line, 0)) {
      ++i;
      continue;
    }
    const std::size_t indent = yaml_indent(line);
    // The line is not blank, so a character exists at indent. The tab is tested before indent 0,
    // or a line starting with a tab would pass for the end of the block.
    if (line[indent] == '\t') return yaml_unreadable(y, i, YAML_TAB_INDENT);
    // i stays on this line, which read_settings takes up as the next top-level key.
    if (indent == 0) return true;
    if (keys == YAML_NONE) keys = indent;
    if (indent != keys) return yaml_unreadable(y, i, "indented unlike the keys of directories above it");
    std::size_t pos = indent;
    std::string key;
    if (yaml_is_dash(line, pos)) return yaml_unreadable(y, i, "a list item where a key belongs");
    if (!yaml_read_key(line, pos, key)) return yaml_unreadable(y, i, NOT_A_KEY);
    if (!check_key(y, i, key, "data")) return false;
    if (key != "data") {
      // The loop has no step of its own and relies on this call to move i past the key and its
      // value.
      if (!yaml_skip_value(y, i, pos, keys, false)) return false;
      continue;
    }
    std::string value;
    if (!read_block_data(y, i, pos, value)) return false;
    // A value goes on, or stands alone, on lines indented more.
    std::size_t next = i + 1;
    while (next < y.lines.size() && yaml_rest_is_comment(y.lines[next], 0)) ++next;
    if (next < y.lines.size() && yaml_indent(y.lines[next]) > keys)
      return yaml_unreadable(y, next, "directories.data goes on here; only a path on one line is read");
    // Comes after the look at the following lines, so a path placed on the line below "data:" is
    // reported as going on and not as empty.
    if (!take_data(y, i, value, found)) return false;
    i = next;
  }
  return true;
}

// Reads the keys at the start of the lines, and directories within.
bool read_settings(const YamlLines& y, Found& found) {
  // A "---" marker is accepted only while this is false, that is before the first key.
  bool any_key = false;
  for (std::size_t i = 0; i < y.lines.size();) {
    const std::string_view line = y.lines[i];
    if (yaml_rest_is_comment(line, 0) ||
        (!any_key && line.starts_with("---") && yaml_ends_token(line, 3) && yaml_rest_is_comment(line, 3))) {
      ++i;
      continue;
    }
    if (line[0] == '\t') return yaml_unreadable(y, i, YAML_TAB_INDENT);
    if (line[0] == ' ') return yaml_unreadable(y, i, "indented, but no key above it");
    if (yaml_is_dash(line, 0)) return yaml_unreadable(y, i, "a list item where a key belongs");
    std::size_t pos = 0;
    std::string key;
    if (!yaml_read_key(line, pos, key)) return yaml_unreadable(y, i, NOT_A_KEY);
    any_key = true;
    if (!check_key(y, i, key, "directories")) return false;
    // Another section is skipped whole, so a "data" or "directories" nested in it has no effect.
    if (key != "directories") {
      if (!yaml_skip_value(y, i, pos, 0, true)) return false;
      continue;
    }
    if (found.directories_line != 0)
      return failure(y.err, "Unable to read \"%s\", line %zu: directories again, first on line %zu",
                     y.file.c_str(), i + 1, found.directories_line);
    found.directories_line = i + 1;
    pos = yaml_skip_blanks(line, pos);
    if (yaml_rest_is_comment(line, pos)) {
      if (!read_block_directories(y, i, found)) return false;
    } else if (line[pos] == '{') {
      if (!read_flow_directories(y, i, pos, found)) return false;
      // The flow reader gets i by value and stays on its line, so the step is made here; the block
      // reader has already moved i.
      ++i;
    } else {
      return yaml_unreadable(y, i, "directories is not a mapping");
    }
  }
  return true;
}

}  // namespace

bool ide2_config_data(std::string_view yaml, const std::string& file_name, std::optional<std::string>& data,
                      std::string* err) {
  // Cleared first, so that a refusal leaves no folder from an earlier call.
  data.reset();
  YamlLines lines{{}, file_name, err};
  Found found;
  if (!yaml_split(yaml, lines) || !read_settings(lines, found)) return false;
  if (found.data_line != 0) data = without_trailing_slashes(found.data);
  return true;
}

bool ide2_data_folder(const std::string& home, std::string& folder, std::string* err) {
  if (home.empty() || home[0] != '/')
    return failure(err, "The home folder \"%s\" is not an absolute path", home.c_str());
  // A home of "/" becomes empty, because the constants appended to it begin with "/"; "/home/u/"
  // becomes "/home/u".
  const std::string base =
      home.find_first_not_of('/') == std::string::npos ? "" : without_trailing_slashes(home);
  const std::string file = base + IDE2_CONFIG_FILE;
  const unique_fd fd = open_regular(AT_FDCWD, file.c_str());
  if (!fd) {
    // Only an absent file means the default folder. One that exists but cannot be opened is an
    // error, as it may name another folder.
    if (errno == ENOENT) {
      folder = base + IDE2_DEFAULT_DATA_FOLDER;
      return true;
    }
    return failure(err, "Unable to read \"%s\": %s", file.c_str(),
                   errno == EINVAL ? "not a regular file" : std::strerror(errno));
  }
  std::string text;
  errno = 0;  // read_all leaves it alone when it stops at the limit
  if (!read_all(fd.get(), text, IDE2_CONFIG_SIZE_LIMIT)) {
    // errno still 0 means the limit was hit; otherwise it holds the read error.
    if (errno == 0)
      return failure(err, "Unable to read \"%s\": larger than %zu bytes", file.c_str(),
                     IDE2_CONFIG_SIZE_LIMIT);
    return failure(err, "Unable to read \"%s\": %s", file.c_str(), std::strerror(errno));
  }
  std::optional<std::string> data;
  if (!ide2_config_data(text, file, data, err)) return false;
  folder = data ? *data : base + IDE2_DEFAULT_DATA_FOLDER;
  return true;
}

std::string ide2_home() {
  // An empty HOME counts as unset. Without a password entry either, the result is empty, which
  // ide2_data_folder refuses as not absolute.
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  const passwd* pw = getpwuid(getuid());
  return pw ? pw->pw_dir : "";
}
