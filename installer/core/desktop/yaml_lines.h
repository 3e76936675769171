// The little YAML that reading the IDE 2.x settings takes, line by line:
// the lines, keys and quoted values on one line, and the values around them
// followed only as far as telling where they end. It is no YAML parser:
// what it does not know is an error for its caller to report, never a
// guess.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

constexpr std::size_t YAML_NONE = std::string_view::npos;
/// The `code` of bytes that are not UTF-8 (yaml_printable).
constexpr std::uint32_t YAML_NOT_UTF8 = 0xffffffff;
constexpr const char* YAML_TAB_INDENT = "a tab in the indentation (YAML indents with spaces)";

/// A YAML text's lines, and where a failure to read it goes.
struct YamlLines {
  std::vector<std::string_view> lines;  ///< each without its "\n" and the "\r" before it
  const std::string& file;              ///< only named in messages
  std::string* err;
};

/// Splits `text` into `y.lines`, dropping a leading byte order mark. False
/// with the failure reported when a line holds what yaml_printable refuses.
bool yaml_split(std::string_view text, YamlLines& y);

/// Reports `Unable to read "FILE", line N: WHY` for line `index` (from 0)
/// and returns false.
bool yaml_unreadable(const YamlLines& y, std::size_t index, const char* why);

/// True when `text` is UTF-8 without control characters (a tab aside), line
/// separators, byte order marks or non-characters: none of them may move
/// where a line ends or hide in a value. Otherwise `at` is the first
/// offending byte and `code` its character, or YAML_NOT_UTF8.
bool yaml_printable(std::string_view text, std::size_t& at, std::uint32_t& code);

/// A space or a tab.
bool yaml_blank(char c);
/// The end of the line or a blank at `pos`: where a token ends.
bool yaml_ends_token(std::string_view line, std::size_t pos);
/// The first position from `pos` that holds no blank.
std::size_t yaml_skip_blanks(std::string_view line, std::size_t pos);
/// The spaces that begin the line.
std::size_t yaml_indent(std::string_view line);
/// True when nothing but blanks and maybe a comment follow `pos`.
bool yaml_rest_is_comment(std::string_view line, std::size_t pos);
/// True when `pos` holds the "-" of a list item.
bool yaml_is_dash(std::string_view line, std::size_t pos);
/// True when the character at `pos` cannot begin a plain value.
bool yaml_indicator_at(std::string_view line, std::size_t pos);
/// `s` without the blanks at its end.
std::string_view yaml_trim_end(std::string_view s);

enum class YamlQuoted { READ, OPEN, BAD_ESCAPE };

/// Reads into `out` the quoted value whose opening quote is at `pos`; `pos`
/// ends after the closing quote. OPEN when it goes on past the line,
/// BAD_ESCAPE on an escape that names no character.
YamlQuoted yaml_unquote(std::string_view line, std::size_t& pos, std::string& out);

/// Reads "key:" at `pos`: a plain or quoted key on one line, its ":"
/// followed by a blank or the line's end; `pos` ends after the ":". False
/// when there is none.
bool yaml_read_key(std::string_view line, std::size_t& pos, std::string& key);

/// Skips, unread, the value of the key at column `col` on line `i`, from
/// `pos` after its ":": the rest of the line, then the lines that belong to
/// it (indented more, blank or comments, and with `top` a list at column
/// 0). Quoted and bracketed values and block scalars are followed over
/// lines, so that nothing within them is taken for a key. `i` ends at the
/// first line that does not belong. False with the failure reported when
/// such a value never ends or reaches column `col`, or on a tab in the
/// indentation.
bool yaml_skip_value(const YamlLines& y, std::size_t& i, std::size_t pos, std::size_t col, bool top);
