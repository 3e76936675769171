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

// One pass over a source, keeping what the preprocessor and the parser
// would know at each byte: the line and the file that #line named, the
// open brackets, the #if levels, a comment left open.
class Scanner {
 public:
  Scanner(std::string_view text, std::string_view file, const std::set<std::string>& defined)
      : text_(text), file_(file), defined_(defined) {}

  SourceScan run() {
    for (size_t i = 0; i < text_.size();)
      if (!step(i)) break;
    if (in_block_comment_) error(comment_at_, "unterminated comment", comment_line_);
    if (!open_.empty()) unclosed_at_end();
    return std::move(out_);
  }

 private:
  // Handles what starts at `i` and moves `i` past it. False when the scan
  // ends there.
  bool step(size_t& i) {
    const char c = text_[i];
    if (c == '\n') {
      newline(i);
      ++i;
    } else if (c == '\\' && i + 1 < text_.size() && text_[i + 1] == '\n') {  // a spliced line
      newline(i + 1);
      i += 2;
    } else if (in_block_comment_) {
      if (text_.compare(i, 2, "*/") == 0) {
        in_block_comment_ = false;
        i += 2;
      } else {
        ++i;
      }
    } else if (text_.compare(i, 2, "/*") == 0) {
      in_block_comment_ = true;
      comment_at_ = where(i);
      comment_line_ = line_text(line_start_);
      i += 2;
    } else if (c == '#' && trim(text_.substr(line_start_, i - line_start_)).empty()) {
      return directive(i);
    } else if (!active()) {  // a branch the preprocessor drops
      ++i;
    } else {
      return code(i);
    }
    return true;
  }

  // What the preprocessor keeps at `i`: a line comment, a literal, a
  // bracket or a statement's end. False when the scan ends there.
  bool code(size_t& i) {
    const char c = text_[i];
    if (text_.compare(i, 2, "//") == 0) {
      const size_t end = text_.find('\n', i);
      i = end == std::string_view::npos ? text_.size() : end;
    } else if (raw_string_start(i)) {
      return raw_string(i);
    } else if (c == '"' || (c == '\'' && !digit_separator(i))) {
      literal(i);
    } else {
      token(i);
      ++i;
    }
    return true;
  }

  // A directive at `i` (its '#'), which runs to the first newline that no
  // backslash splices; `i` moves past it. False at the end of the text.
  bool directive(size_t& i) {
    size_t end = i;
    long long spliced = 0;
    for (;; ++end) {
      end = text_.find('\n', end);
      if (end == std::string_view::npos) {
        end = text_.size();
        break;
      }
      if (end == 0 || text_[end - 1] != '\\') break;
      ++spliced;
    }
    const Where at = where(i);
    const std::string_view whole = text_.substr(line_start_, end - line_start_);
    std::string_view body = trim(text_.substr(i + 1, end - i - 1));
    const std::string_view name = word_at(body);
    body = trim(body.substr(name.size()));
    long long next_line = line_ + spliced + 1;
    if (name == "ifdef" || name == "ifndef" || name == "if" || name == "elif" || name == "else" ||
        name == "endif")
      conditional(name, body);
    else if (active() && name == "define")
      defined_.insert(std::string(word_at(body)));
    else if (active() && name == "undef")
      defined_.erase(std::string(word_at(body)));
    else if (active() && name == "include")
      include(body, at, whole);
    else if (active() && name == "line")
      line_directive(body, &next_line);
    if (end == text_.size()) return false;
    line_ = next_line;
    line_start_ = i = end + 1;
    return true;
  }

  // #ifdef, #ifndef, #if, #elif, #else and #endif: the branch taken, or
  // unknown when the condition is beyond the scan.
  void conditional(std::string_view name, std::string_view body) {
    if (name == "ifdef" || name == "ifndef" || name == "if") {
      int value =
          name == "if" ? condition(body, defined_) : (defined_.count(std::string(word_at(body))) ? 1 : -1);
      if (name == "ifndef") value = -value;
      const bool take = active() && value >= 0;
      branches_.push_back({take, take, value == 0});
    } else if (branches_.empty()) {
      return;
    } else if (name == "elif") {
      Branch& b = branches_.back();
      const int value = condition(body, defined_);
      b.active = parent_active() && !b.taken && value >= 0;
      b.taken = b.taken || b.active;
      b.unknown = b.unknown || value == 0;
    } else if (name == "else") {
      Branch& b = branches_.back();
      b.active = parent_active() && !b.taken;
      b.taken = true;
    } else {
      branches_.pop_back();
    }
  }

  void include(std::string_view body, const Where& at, std::string_view whole) {
    if (body.size() < 2 || (body[0] != '<' && body[0] != '"')) return;
    Include inc;
    size_t close = 0;
    inc.angled = body[0] == '<';
    if (!unquote(body, inc.angled ? '>' : '"', &inc.name, &close)) return;
    inc.conditional = unknown();
    inc.where = at;
    inc.text = std::string(whole);
    out_.includes.push_back(std::move(inc));
  }

  // #line N ["file"]: the line after it is N, in that file.
  void line_directive(std::string_view body, long long* next_line) {
    long long number = 0;
    const auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), number);
    if (ec != std::errc() || number < 1 || number > MAX_LINE) return;
    *next_line = number;
    const std::string_view rest = trim(body.substr(static_cast<size_t>(ptr - body.data())));
    std::string named;
    size_t close = 0;
    if (!rest.empty() && rest.front() == '"' && unquote(rest, '"', &named, &close)) file_ = named;
  }

  // 1'000: a digit separator, not a character literal.
  bool digit_separator(size_t i) const {
    if (text_[i] != '\'' || i == 0 || !std::isxdigit(static_cast<unsigned char>(text_[i - 1])) ||
        i + 1 >= text_.size() || !std::isxdigit(static_cast<unsigned char>(text_[i + 1])))
      return false;
    size_t k = i;
    while (k > 0 && ident_char(text_[k - 1])) --k;
    return std::isdigit(static_cast<unsigned char>(text_[k]));
  }

  bool raw_string_start(size_t i) const {
    return text_[i] == '"' && i > 0 && text_[i - 1] == 'R' &&
           (i < 2 || !ident_char(text_[i - 2]) || text_[i - 2] == '8' || text_[i - 2] == 'u' ||
            text_[i - 2] == 'U' || text_[i - 2] == 'L');
  }

  // R"delim(...)delim": nothing inside is escaped or counted. False when it
  // does not close: the scan ends with that error.
  bool raw_string(size_t& i) {
    const size_t paren = text_.find('(', i);
    const std::string_view delim = paren == std::string_view::npos ? "" : text_.substr(i + 1, paren - i - 1);
    const size_t end =
        paren == std::string_view::npos ? paren : text_.find(")" + std::string(delim) + "\"", paren + 1);
    if (end == std::string_view::npos) {
      error(where(i), "unterminated raw string", line_text(line_start_));
      return false;
    }
    for (size_t k = i; k < end; ++k)
      if (text_[k] == '\n') newline(k);
    ++out_.strings;
    i = end + delim.size() + 2;
    return true;
  }

  // A string or character literal, which must close on its line.
  void literal(size_t& i) {
    const char c = text_[i];
    const Where at = where(i);
    size_t j = i + 1;
    while (j < text_.size() && text_[j] != c && text_[j] != '\n') {
      if (text_[j] == '\\' && j + 1 < text_.size()) {
        if (text_[j + 1] == '\n') newline(j + 1);
        j += 2;
      } else {
        ++j;
      }
    }
    if (j >= text_.size() || text_[j] != c) {
      error(at, std::string("missing terminating ") + c + " character", line_text(line_start_));
      i = j;
      return;
    }
    if (c == '"') ++out_.strings;
    i = j + 1;
  }

  // A bracket opened or closed, or a statement's end.
  void token(size_t i) {
    const char c = text_[i];
    if (c == '(' || c == '[' || c == '{') {
      open_.push_back({c, where(i), line_text(line_start_)});
    } else if (c == ')' || c == ']' || c == '}') {
      if (open_.empty()) {
        error(where(i),
              c == '}' ? "expected declaration before '}' token"
                       : std::string("expected unqualified-id before '") + c + "' token",
              line_text(line_start_));
      } else if (closer_of(open_.back().bracket) != c) {
        error(where(i),
              std::string("expected '") + closer_of(open_.back().bracket) + "' before '" + c + "' token",
              line_text(line_start_));
        open_.pop_back();
      } else {
        open_.pop_back();
      }
    } else if (c == ';') {
      ++out_.statements;
    }
  }

  // gcc names the end of the input for a bracket still open: the end of its
  // last line that holds anything.
  void unclosed_at_end() {
    size_t end = text_.find_last_not_of(" \t\r\n");
    end = end == std::string_view::npos ? 0 : end + 1;
    const size_t start = text_.rfind('\n', end == 0 ? 0 : end - 1);
    const size_t from = start == std::string_view::npos ? 0 : start + 1;
    long long last_line = line_;
    for (size_t k = end; k < text_.size(); ++k)
      if (text_[k] == '\n') --last_line;
    error(Where{file_, last_line, static_cast<long long>(end - from) + 1},
          std::string("expected '") + closer_of(open_.back().bracket) + "' at end of input",
          std::string(text_.substr(from, end - from)));
  }

  std::string line_text(size_t start) const {
    const size_t end = text_.find('\n', start);
    return std::string(
        text_.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
  }
  Where where(size_t i) const { return Where{file_, line_, static_cast<long long>(i - line_start_) + 1}; }
  // Only the first error is kept, as gcc's first is the one that counts.
  void error(const Where& at, std::string words, std::string shown) {
    if (out_.broken) return;
    out_.broken = true;
    out_.error_at = at;
    out_.error = std::move(words);
    out_.error_line = std::move(shown);
  }
  bool active() const { return branches_.empty() || branches_.back().active; }
  bool unknown() const {
    for (const Branch& b : branches_)
      if (b.unknown) return true;
    return false;
  }
  // The parent's state decides whether a nested #if can be taken at all.
  bool parent_active() const { return branches_.size() < 2 || branches_[branches_.size() - 2].active; }
  void newline(size_t at) {
    ++line_;
    line_start_ = at + 1;
  }

  std::string_view text_;
  std::string file_;
  std::set<std::string> defined_;
  SourceScan out_;
  std::vector<Open> open_;
  std::vector<Branch> branches_;
  long long line_ = 1;
  size_t line_start_ = 0;
  bool in_block_comment_ = false;
  Where comment_at_;
  std::string comment_line_;
};

}  // namespace

SourceScan source_scan(std::string_view text, std::string_view file_name,
                       const std::set<std::string>& defined_in) {
  return Scanner(text, file_name, defined_in).run();
}

}  // namespace standin
