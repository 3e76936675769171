/*
 * Splits a YAML text into lines and steps over keys and values without building a tree. yaml_split
 * has to run first: it fills the views, which point into the caller's text, and turns away lines
 * that yaml_printable refuses. yaml_read_key and yaml_unquote then work within one line and move
 * the position they are given. yaml_skip_value goes from line to line, keeping what is still open
 * in a Skip that lex_block and lex_flow update.
 */
#include "yaml_lines.h"

#include "error_report.h"

namespace {

// What a value that is skipped carries from one line to the next: a quoted
// or bracketed value that goes on, or the column that a block scalar's or a
// plain value's further lines are indented beyond.
struct Skip {
  // The quote character still open, or 0. Inside brackets it is set along with `depth`, and the
  // quote then has to close first.
  char quote = 0;
  int depth = 0;
  bool node_start = true;  // in brackets: a quote here opens a value
  // Index of the line where the value began, for the messages about one that never ends or is not
  // indented.
  std::size_t begun = 0;
  std::size_t more_than = YAML_NONE;
};

// The first byte tells the length and each further byte carries six bits: U+00E9 becomes 0xc3
// (0xc0 | 3) and 0xa9 (0x80 | 0x29). The caller has already ruled out surrogates and codes above
// U+10FFFF.
void append_utf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xc0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xe0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  }
}

// Reads the escape after a backslash at `pos` into `out`.
bool unescape(std::string_view line, std::size_t& pos, std::string& out) {
  constexpr std::string_view SHORT = "0abtnvfre \"/\\\t";
  // Matches SHORT position by position. The length is given because the first character is a NUL,
  // which would otherwise end the string at once.
  constexpr std::string_view SHORT_TO("\0\a\b\t\n\v\f\r\x1b \"/\\\t", 14);
  constexpr std::string_view NAMED = "N_LP";
  constexpr std::uint32_t NAMED_TO[] = {0x85, 0xa0, 0x2028, 0x2029};
  const char e = line[pos++];
  if (const std::size_t k = SHORT.find(e); k != YAML_NONE) {
    out += SHORT_TO[k];
    return true;
  }
  std::uint32_t code = 0;
  if (const std::size_t k = NAMED.find(e); k != YAML_NONE) {
    code = NAMED_TO[k];
  } else {
    const std::size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : e == 'U' ? 8 : 0;
    // `pos` is at most the line's size here, so the subtraction cannot wrap.
    if (digits == 0 || line.size() - pos < digits) return false;
    for (const char h : line.substr(pos, digits)) {
      const std::size_t v = std::string_view("0123456789abcdef0123456789ABCDEF").find(h);
      if (v == YAML_NONE) return false;
      // The table holds both cases, 16 characters each: "A" is found at 26, and 26 % 16 is 10.
      code = (code << 4) | static_cast<std::uint32_t>(v % 16);
    }
    pos += digits;
    if (code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return false;
  }
  append_utf8(out, code);
  return true;
}

// Where the quoted value that `quote` opened ends, searching from `pos`:
// just after its closing quote, or YAML_NONE when it goes on past the line.
std::size_t quote_end(std::string_view line, std::size_t pos, char quote) {
  while (pos < line.size()) {
    // A backslash escapes only within double quotes; within single quotes a doubled quote stands
    // for one, so 'it''s' ends at its last quote.
    const bool escape = quote == '"' && line[pos] == '\\';
    const bool doubled =
        quote == '\'' && line[pos] == quote && pos + 1 < line.size() && line[pos + 1] == quote;
    if (escape || doubled) {
      // With a backslash as the last character this goes past the end, and the value counts as
      // going on.
      pos += 2;
    } else if (line[pos] == quote) {
      return pos + 1;
    } else {
      ++pos;
    }
  }
  return YAML_NONE;
}

// Follows a bracketed value from `pos`: just after its last closing
// bracket, or YAML_NONE when it goes on past the line.
std::size_t lex_flow(std::string_view line, std::size_t pos, Skip& s) {
  // In [a, "b]", c] the quote opens right after a comma, so the bracket inside it is not counted
  // and the last one ends the value. In [it's] the quote comes after plain text and opens nothing.
  while (pos < line.size()) {
    if (s.quote != 0) {
      pos = quote_end(line, pos, s.quote);
      if (pos == YAML_NONE) return YAML_NONE;
      s.quote = 0;
      s.node_start = false;
      continue;
    }
    const char c = line[pos];
    // The comment takes the rest of the line, brackets and all, so the value can only end on a
    // later line.
    if (c == '#' && (pos == 0 || yaml_blank(line[pos - 1]))) return YAML_NONE;
    if (c == '[' || c == '{') {
      ++s.depth;
      s.node_start = true;
    } else if (c == ']' || c == '}') {
      if (--s.depth == 0) return pos + 1;
      s.node_start = false;
    } else if (c == ',' || c == ':' || c == '?') {
      s.node_start = true;
    } else if ((c == '"' || c == '\'') && s.node_start) {
      s.quote = c;
    } else if ((c == '&' || c == '!') && s.node_start) {
      // Steps over an anchor or a tag without clearing `node_start`, so that a quote after it
      // still opens a value.
      while (pos + 1 < line.size() && !yaml_blank(line[pos + 1]) &&
             std::string_view(",[]{}").find(line[pos + 1]) == YAML_NONE)
        ++pos;
    } else if (!yaml_blank(c)) {
      s.node_start = false;
    }
    ++pos;
  }
  return YAML_NONE;
}

// Follows line `index` of a skipped value from `pos`, in block context,
// where `parent` is the column of the key or item the value belongs to: a
// value that goes on past the line stays open in `s`.
void lex_block(std::string_view line, std::size_t pos, std::size_t parent, std::size_t index, Skip& s) {
  s.more_than = YAML_NONE;
  // Each round takes one dash, anchor, tag or key and moves on to what follows it. For "  - key:
  // |" `parent` goes from the dash at column 2 to the key at column 4, so the block scalar's text
  // is what is indented beyond 4.
  for (;;) {
    pos = yaml_skip_blanks(line, pos);
    if (yaml_rest_is_comment(line, pos)) return;
    const std::size_t start = pos;
    const char c = line[pos];
    if ((c == '-' || c == '?' || c == ':') && yaml_ends_token(line, pos + 1)) {
      parent = pos++;
      continue;
    }
    if (c == '&' || c == '!') {
      while (pos < line.size() && !yaml_blank(line[pos])) ++pos;
      continue;
    }
    if (c == '|' || c == '>') {
      s.more_than = parent;
      return;
    }
    s.begun = index;
    if (c == '"' || c == '\'') {
      pos = quote_end(line, pos + 1, c);
      if (pos == YAML_NONE) s.quote = c;
    } else if (c == '[' || c == '{') {
      s.depth = 0;
      s.node_start = true;
      pos = lex_flow(line, pos, s);
    } else {
      while (pos < line.size() && !(line[pos] == ':' && yaml_ends_token(line, pos + 1)) &&
             !(yaml_blank(line[pos]) && pos + 1 < line.size() && line[pos + 1] == '#'))
        ++pos;
      if (pos == line.size() || line[pos] != ':') {
        s.more_than = parent;  // a plain value, which may go on
        return;
      }
    }
    if (pos == YAML_NONE) return;
    pos = yaml_skip_blanks(line, pos);
    // A quoted or bracketed value may itself be a key; without a ":" after it, there is nothing
    // more to follow on this line.
    if (pos == line.size() || line[pos] != ':' || !yaml_ends_token(line, pos + 1)) return;
    parent = start;  // it was a key
    ++pos;
  }
}

}  // namespace

bool yaml_split(std::string_view text, YamlLines& y) {
  if (text.starts_with("\xef\xbb\xbf")) text.remove_prefix(3);
  y.lines.clear();
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    // Only a "\r" before "\n" is dropped. One at the very end of the text stays in the line and is
    // refused below as U+000D.
    if (lf != YAML_NONE && line.ends_with('\r')) line.remove_suffix(1);
    y.lines.push_back(line);
    text.remove_prefix(lf == YAML_NONE ? text.size() : lf + 1);
  }
  for (std::size_t i = 0; i < y.lines.size(); ++i) {
    std::size_t at = 0;
    std::uint32_t code = 0;
    if (yaml_printable(y.lines[i], at, code)) continue;
    if (code == YAML_NOT_UTF8) return yaml_unreadable(y, i, "not UTF-8 text");
    return failure(y.err, "Unable to read \"%s\", line %zu: an unprintable character (U+%04X)",
                   y.file.c_str(), i + 1, code);
  }
  return true;
}

bool yaml_unreadable(const YamlLines& y, std::size_t index, const char* why) {
  return failure(y.err, "Unable to read \"%s\", line %zu: %s", y.file.c_str(), index + 1, why);
}

bool yaml_printable(std::string_view text, std::size_t& at, std::uint32_t& code) {
  for (at = 0; at < text.size();) {
    const auto c = static_cast<unsigned char>(text[at]);
    std::size_t len = 1;
    code = c;
    std::uint32_t least = 0;
    if (c >= 0xc2 && c <= 0xf4) {
      len = c <= 0xdf ? 2 : c <= 0xef ? 3 : 4;
      // Keeps the payload bits of the first byte: five, four or three for lengths 2, 3 and 4. For
      // 0xc3 0xa9 that is 3, and (3 << 6) | 0x29 gives U+00E9.
      code = c & (0x7fU >> len);
      // The smallest code that needs this length; a longer form than necessary, such as 0xe0 0x80
      // 0x80 for 0, falls below it and is refused.
      least = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
    } else if (c >= 0x80) {
      code = YAML_NOT_UTF8;
      return false;
    }
    // A length of 0 marks a sequence that is cut off or broken, and also ends the loop below.
    if (at + len > text.size()) len = 0;
    for (std::size_t k = 1; k < len; ++k) {
      const auto b = static_cast<unsigned char>(text[at + k]);
      if ((b & 0xc0U) != 0x80) len = 0;
      code = (code << 6) | (b & 0x3fU);
    }
    if (len == 0 || code < least || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
      code = YAML_NOT_UTF8;
      return false;
    }
    if ((code < 0x20 && code != '\t') || (code >= 0x7f && code <= 0x9f) || code == 0x2028 || code == 0x2029 ||
        code == 0xfeff || code == 0xfffe || code == 0xffff)
      return false;
    at += len;
  }
  return true;
}

bool yaml_blank(char c) { return c == ' ' || c == '\t'; }

bool yaml_ends_token(std::string_view line, std::size_t pos) {
  return pos >= line.size() || yaml_blank(line[pos]);
}

std::size_t yaml_skip_blanks(std::string_view line, std::size_t pos) {
  while (pos < line.size() && yaml_blank(line[pos])) ++pos;
  return pos;
}

std::size_t yaml_indent(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && line[n] == ' ') ++n;
  return n;
}

bool yaml_rest_is_comment(std::string_view line, std::size_t pos) {
  const std::size_t at = yaml_skip_blanks(line, pos);
  return at == line.size() || (line[at] == '#' && (at == 0 || yaml_blank(line[at - 1])));
}

bool yaml_is_dash(std::string_view line, std::size_t pos) {
  return pos < line.size() && line[pos] == '-' && yaml_ends_token(line, pos + 1);
}

bool yaml_indicator_at(std::string_view line, std::size_t pos) {
  // `pos` must lie within the line; callers check that first.
  const char c = line[pos];
  if ((c == '-' || c == '?' || c == ':') && yaml_ends_token(line, pos + 1)) return true;
  return std::string_view(",[]{}#&*!|>'\"%@`").find(c) != YAML_NONE;
}

std::string_view yaml_trim_end(std::string_view s) {
  while (!s.empty() && yaml_blank(s.back())) s.remove_suffix(1);
  return s;
}

YamlQuoted yaml_unquote(std::string_view line, std::size_t& pos, std::string& out) {
  const char quote = line[pos++];
  out.clear();
  while (pos < line.size()) {
    const char c = line[pos++];
    if (c == quote) {
      // A second single quote right after the first is skipped, and one quote goes into `out`.
      if (quote == '"' || pos == line.size() || line[pos] != '\'') return YamlQuoted::READ;
      ++pos;
    } else if (quote == '"' && c == '\\') {
      if (pos == line.size()) return YamlQuoted::OPEN;
      if (!unescape(line, pos, out)) return YamlQuoted::BAD_ESCAPE;
      continue;
    }
    out += c;
  }
  return YamlQuoted::OPEN;
}

// `pos` moves only on success, so the caller can try another reading from the same place; `key`
// may have been overwritten even then.
bool yaml_read_key(std::string_view line, std::size_t& pos, std::string& key) {
  if (pos >= line.size()) return false;
  std::size_t at = pos;
  if (line[at] == '"' || line[at] == '\'') {
    if (yaml_unquote(line, at, key) != YamlQuoted::READ) return false;
    at = yaml_skip_blanks(line, at);
    if (at == line.size() || line[at] != ':') return false;
  } else {
    if (yaml_indicator_at(line, at)) return false;
    while (at < line.size() && !(line[at] == ':' && yaml_ends_token(line, at + 1))) {
      if (yaml_blank(line[at]) && at + 1 < line.size() && line[at + 1] == '#') return false;
      ++at;
    }
    if (at == line.size()) return false;
    key = yaml_trim_end(line.substr(pos, at - pos));
  }
  if (!yaml_ends_token(line, at + 1)) return false;
  pos = at + 1;
  return true;
}

bool yaml_skip_value(const YamlLines& y, std::size_t& i, std::size_t pos, std::size_t col, bool top) {
  Skip s;
  lex_block(y.lines[i], pos, col, i, s);
  for (++i; i < y.lines.size(); ++i) {
    const std::string_view line = y.lines[i];
    const std::size_t indent = yaml_indent(line);
    if (s.quote != 0 || s.depth != 0) {
      // A value that reached a key's column would hide that key in it, by
      // one reading, and be an error by another. Within quotes a "#" is
      // no comment.
      const bool empty =
          s.quote != 0 ? yaml_skip_blanks(line, 0) == line.size() : yaml_rest_is_comment(line, 0);
      // With a key at column 0, a quoted value that goes on at column 0 of the next line is
      // refused, whatever that line holds; blank lines pass.
      if (indent <= col && !empty)
        return failure(
            y.err,
            "Unable to read \"%s\", line %zu: not indented, but within the value that begins on line %zu",
            y.file.c_str(), i + 1, s.begun + 1);
      std::size_t end = 0;
      if (s.depth != 0) {
        // Brackets go first, as lex_flow also finishes a quote left open inside them.
        end = lex_flow(line, 0, s);
      } else {
        end = quote_end(line, 0, s.quote);
        if (end != YAML_NONE) s.quote = 0;
      }
      // The value closed on this line, but a comment or a ":" and another value may follow it.
      if (end != YAML_NONE) lex_block(line, end, indent, i, s);
      continue;
    }
    if (yaml_rest_is_comment(line, 0) || (s.more_than != YAML_NONE && indent > s.more_than)) continue;
    // The test above has ruled out a line of blanks, so there is a character at `indent`.
    if (line[indent] == '\t') return yaml_unreadable(y, i, YAML_TAB_INDENT);
    // With `top`, "- 1" at column 0 still belongs to a key at column 0, while "b: 2" ends its
    // value.
    if (indent <= col && !(top && yaml_is_dash(line, 0))) return true;
    lex_block(line, indent, indent, i, s);
  }
  if (s.quote != 0 || s.depth != 0)
    return yaml_unreadable(y, s.begun, "a quoted or bracketed value that never ends");
  return true;
}
