#include "standin_source.h"

#include <cctype>
#include <charconv>

namespace standin {

namespace {

struct Open {
  char bracket;
  Where where;
  std::string line;
};

// One #if level: whether its current branch is taken, whether one was
// taken already, and whether the scan could not tell.
struct Branch {
  bool active = true;
  bool taken = false;
  bool unknown = false;
};

char closer_of(char open) { return open == '(' ? ')' : open == '[' ? ']' : '}'; }

bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string_view word_at(std::string_view s) {
  s = trim(s);
  size_t n = 0;
  while (n < s.size() && ident_char(s[n])) ++n;
  return s.substr(0, n);
}

// A quoted name with C escapes (\\ and \") as #line and #include write it;
// empty when it does not close.
bool unquote(std::string_view s, char close, std::string* out, size_t* end) {
  out->clear();
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i] == close) {
      *end = i;
      return true;
    }
    if (close == '"' && s[i] == '\\' && i + 1 < s.size()) ++i;
    out->push_back(s[i]);
  }
  return false;
}

// -1 false, 1 true, 0 when the scan cannot tell: 0, 1, defined(X), defined X
// and their negation.
int condition(std::string_view expr, const std::set<std::string>& defined) {
  expr = trim(expr);
  bool negate = false;
  while (!expr.empty() && expr.front() == '!') {
    negate = !negate;
    expr = trim(expr.substr(1));
  }
  int value = 0;
  if (expr == "0")
    value = -1;
  else if (expr == "1")
    value = 1;
  else if (expr.starts_with("defined")) {
    std::string_view rest = trim(expr.substr(7));
    const bool paren = !rest.empty() && rest.front() == '(';
    if (paren) rest = rest.substr(1);
    const std::string_view name = word_at(rest);
    rest = trim(trim(rest).substr(name.size()));
    if (paren) {
      if (rest.empty() || rest.front() != ')') return 0;
      rest = trim(rest.substr(1));
    }
    if (name.empty() || !rest.empty()) return 0;
    value = defined.count(std::string(name)) ? 1 : -1;
  }
  return negate ? -value : value;
}

}  // namespace

SourceScan source_scan(std::string_view text, std::string_view file_name,
                       const std::set<std::string>& defined_in) {
  SourceScan out;
  std::set<std::string> defined = defined_in;
  std::string file(file_name);
  std::vector<Open> open;
  std::vector<Branch> branches;
  long long line = 1;
  size_t line_start = 0;
  bool in_block_comment = false;
  Where comment_at;
  std::string comment_line;
  auto line_text = [&](size_t start) {
    const size_t end = text.find('\n', start);
    return std::string(
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
  };
  auto where = [&](size_t i) { return Where{file, line, static_cast<long long>(i - line_start) + 1}; };
  auto error = [&](const Where& at, std::string words, std::string shown) {
    if (out.broken) return;
    out.broken = true;
    out.error_at = at;
    out.error = std::move(words);
    out.error_line = std::move(shown);
  };
  auto active = [&] { return branches.empty() || branches.back().active; };
  auto unknown = [&] {
    for (const Branch& b : branches)
      if (b.unknown) return true;
    return false;
  };
  // The parent's state decides whether a nested #if can be taken at all.
  auto parent_active = [&] { return branches.size() < 2 || branches[branches.size() - 2].active; };
  auto newline = [&](size_t at) {
    ++line;
    line_start = at + 1;
  };

  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '\n') {
      newline(i);
      ++i;
      continue;
    }
    if (c == '\\' && i + 1 < text.size() && text[i + 1] == '\n') {  // a spliced line
      newline(i + 1);
      i += 2;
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
    if (text.compare(i, 2, "/*") == 0) {
      in_block_comment = true;
      comment_at = where(i);
      comment_line = line_text(line_start);
      i += 2;
      continue;
    }
    if (c == '#' && trim(text.substr(line_start, i - line_start)).empty()) {
      // The directive runs to the first newline that no backslash splices.
      size_t end = i;
      long long spliced = 0;
      for (;; ++end) {
        end = text.find('\n', end);
        if (end == std::string_view::npos) {
          end = text.size();
          break;
        }
        if (end == 0 || text[end - 1] != '\\') break;
        ++spliced;
      }
      const Where at = where(i);
      const std::string_view whole = text.substr(line_start, end - line_start);
      std::string_view body = trim(text.substr(i + 1, end - i - 1));
      const std::string_view name = word_at(body);
      body = trim(body.substr(name.size()));
      long long next_line = line + spliced + 1;
      if (name == "ifdef" || name == "ifndef" || name == "if") {
        int value =
            name == "if" ? condition(body, defined) : (defined.count(std::string(word_at(body))) ? 1 : -1);
        if (name == "ifndef") value = -value;
        const bool take = active() && value >= 0;
        branches.push_back({take, take, value == 0});
      } else if (name == "elif" && !branches.empty()) {
        Branch& b = branches.back();
        const int value = condition(body, defined);
        b.active = parent_active() && !b.taken && value >= 0;
        b.taken = b.taken || b.active;
        b.unknown = b.unknown || value == 0;
      } else if (name == "else" && !branches.empty()) {
        Branch& b = branches.back();
        b.active = parent_active() && !b.taken;
        b.taken = true;
      } else if (name == "endif" && !branches.empty()) {
        branches.pop_back();
      } else if (active() && name == "define") {
        defined.insert(std::string(word_at(body)));
      } else if (active() && name == "undef") {
        defined.erase(std::string(word_at(body)));
      } else if (active() && name == "include" && body.size() >= 2 && (body[0] == '<' || body[0] == '"')) {
        Include inc;
        size_t close = 0;
        inc.angled = body[0] == '<';
        if (unquote(body, inc.angled ? '>' : '"', &inc.name, &close)) {
          inc.conditional = unknown();
          inc.where = at;
          inc.text = std::string(whole);
          out.includes.push_back(std::move(inc));
        }
      } else if (active() && name == "line") {
        long long number = 0;
        const auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), number);
        if (ec == std::errc() && number >= 1 && number <= MAX_LINE) {
          next_line = number;
          const std::string_view rest = trim(body.substr(static_cast<size_t>(ptr - body.data())));
          std::string named;
          size_t close = 0;
          if (!rest.empty() && rest.front() == '"' && unquote(rest, '"', &named, &close)) file = named;
        }
      }
      if (end == text.size()) break;
      line = next_line;
      line_start = i = end + 1;
      continue;
    }
    if (!active()) {  // a branch the preprocessor drops
      ++i;
      continue;
    }
    if (text.compare(i, 2, "//") == 0) {
      const size_t end = text.find('\n', i);
      i = end == std::string_view::npos ? text.size() : end;
      continue;
    }
    // 1'000: a digit separator, not a character literal.
    if (c == '\'' && i > 0 && std::isxdigit(static_cast<unsigned char>(text[i - 1])) && i + 1 < text.size() &&
        std::isxdigit(static_cast<unsigned char>(text[i + 1]))) {
      size_t k = i;
      while (k > 0 && ident_char(text[k - 1])) --k;
      if (std::isdigit(static_cast<unsigned char>(text[k]))) {
        ++i;
        continue;
      }
    }
    // R"delim(...)delim": nothing inside is escaped or counted.
    if (c == '"' && i > 0 && text[i - 1] == 'R' &&
        (i < 2 || !ident_char(text[i - 2]) || text[i - 2] == '8' || text[i - 2] == 'u' ||
         text[i - 2] == 'U' || text[i - 2] == 'L')) {
      const size_t paren = text.find('(', i);
      const std::string_view delim = paren == std::string_view::npos ? "" : text.substr(i + 1, paren - i - 1);
      const size_t end =
          paren == std::string_view::npos ? paren : text.find(")" + std::string(delim) + "\"", paren + 1);
      if (end == std::string_view::npos) {
        error(where(i), "unterminated raw string", line_text(line_start));
        break;
      }
      for (size_t k = i; k < end; ++k)
        if (text[k] == '\n') newline(k);
      ++out.strings;
      i = end + delim.size() + 2;
      continue;
    }
    if (c == '"' || c == '\'') {
      const Where at = where(i);
      size_t j = i + 1;
      while (j < text.size() && text[j] != c && text[j] != '\n') {
        if (text[j] == '\\' && j + 1 < text.size()) {
          if (text[j + 1] == '\n') newline(j + 1);
          j += 2;
        } else {
          ++j;
        }
      }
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
    // gcc names the end of the input: the end of its last line that holds
    // anything.
    size_t end = text.find_last_not_of(" \t\r\n");
    end = end == std::string_view::npos ? 0 : end + 1;
    const size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
    const size_t from = start == std::string_view::npos ? 0 : start + 1;
    long long last_line = line;
    for (size_t k = end; k < text.size(); ++k)
      if (text[k] == '\n') --last_line;
    error(Where{file, last_line, static_cast<long long>(end - from) + 1},
          std::string("expected '") + closer_of(open.back().bracket) + "' at end of input",
          std::string(text.substr(from, end - from)));
  }
  return out;
}

}  // namespace standin
