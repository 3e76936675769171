#include "standin_source.h"

#include <charconv>

namespace standin {

namespace {

struct Open {
  char bracket;
  Where where;
  std::string line;
};

char closer_of(char open) { return open == '(' ? ')' : open == '[' ? ']' : '}'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// A directive line after its '#': #include and #line are read, the rest
// are left to the compiler it stands in for.
void directive(std::string_view body, std::string_view whole, const Where& at, int* next_line,
               std::string* file, SourceScan* out) {
  body = trim(body);
  if (body.starts_with("include")) {
    std::string_view rest = trim(body.substr(7));
    if (rest.size() < 2 || (rest[0] != '<' && rest[0] != '"')) return;
    const char close = rest[0] == '<' ? '>' : '"';
    const size_t end = rest.find(close, 1);
    if (end == std::string_view::npos) return;
    out->includes.push_back({std::string(rest.substr(1, end - 1)), close == '>', at, std::string(whole)});
  } else if (body.starts_with("line")) {
    std::string_view rest = trim(body.substr(4));
    int number = 0;
    const auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), number);
    if (ec != std::errc() || number < 1) return;
    rest = trim(rest.substr(static_cast<size_t>(ptr - rest.data())));
    *next_line = number;
    if (rest.size() >= 2 && rest.front() == '"') {
      const size_t end = rest.find('"', 1);
      if (end != std::string_view::npos) *file = std::string(rest.substr(1, end - 1));
    }
  }
}

}  // namespace

SourceScan source_scan(std::string_view text, std::string_view file_name) {
  SourceScan out;
  std::string file(file_name);
  std::vector<Open> open;
  int line = 1;
  size_t line_start = 0;
  bool in_block_comment = false;
  Where comment_at;
  std::string comment_line;
  auto line_text = [&](size_t start) {
    const size_t end = text.find('\n', start);
    return std::string(
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
  };
  auto where = [&](size_t i) { return Where{file, line, static_cast<int>(i - line_start) + 1}; };
  auto error = [&](const Where& at, std::string words, std::string shown) {
    if (out.broken) return;
    out.broken = true;
    out.error_at = at;
    out.error = std::move(words);
    out.error_line = std::move(shown);
  };

  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
      line_start = ++i;
      continue;
    }
    if (in_block_comment) {
      if (text.compare(i, 2, "*/") == 0) {
        in_block_comment = false;
        i += 2;
      } else {
        ++i;
      }
      continue;
    }
    if (text.compare(i, 2, "//") == 0) {
      const size_t end = text.find('\n', i);
      i = end == std::string_view::npos ? text.size() : end;
      continue;
    }
    if (text.compare(i, 2, "/*") == 0) {
      in_block_comment = true;
      comment_at = where(i);
      comment_line = line_text(line_start);
      i += 2;
      continue;
    }
    if (c == '#' && trim(text.substr(line_start, i - line_start)).empty()) {
      size_t end = text.find('\n', i);
      if (end == std::string_view::npos) end = text.size();
      int next_line = line + 1;
      directive(text.substr(i + 1, end - i - 1), text.substr(line_start, end - line_start), where(i),
                &next_line, &file, &out);
      if (end == text.size()) break;
      line = next_line;
      line_start = i = end + 1;
      continue;
    }
    if (c == '"' || c == '\'') {
      const Where at = where(i);
      size_t j = i + 1;
      while (j < text.size() && text[j] != c && text[j] != '\n') j += text[j] == '\\' ? 2 : 1;
      if (j >= text.size() || text[j] != c) {
        error(at, std::string("missing terminating ") + c + " character", line_text(line_start));
        i = j;
        continue;
      }
      if (c == '"') ++out.strings;
      i = j + 1;
      continue;
    }
    if (c == '(' || c == '[' || c == '{') {
      open.push_back({c, where(i), line_text(line_start)});
    } else if (c == ')' || c == ']' || c == '}') {
      if (open.empty()) {
        error(where(i),
              c == '}' ? "expected declaration before '}' token"
                       : std::string("expected unqualified-id before '") + c + "' token",
              line_text(line_start));
      } else if (closer_of(open.back().bracket) != c) {
        error(where(i),
              std::string("expected '") + closer_of(open.back().bracket) + "' before '" + c + "' token",
              line_text(line_start));
        open.pop_back();
      } else {
        open.pop_back();
      }
    } else if (c == ';') {
      ++out.statements;
    }
    ++i;
  }
  if (in_block_comment) error(comment_at, "unterminated comment", comment_line);
  if (!open.empty()) {
    // gcc names the end of the input, and points at the bracket left open.
    error(open.back().where, std::string("expected '") + closer_of(open.back().bracket) + "' at end of input",
          open.back().line);
  }
  return out;
}

}  // namespace standin
