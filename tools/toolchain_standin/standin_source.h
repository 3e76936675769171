#pragma once
// What the stand-in compiler reads in a C, C++ or assembler source: its
// #include lines and whether its brackets, comments and literals close, in
// the file and line terms that #line directives give (the build engine
// writes them into the sketch it assembles, and the user's errors must name
// the user's own file).
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

struct Where {
  std::string file;  // as #line named it, else the file scanned
  long long line = 1;
  long long column = 1;
};

struct Include {
  std::string name;
  bool angled = false;
  /// Under a condition the scan cannot decide (#if with an expression): a
  /// missing header there is not an error, as it may not be wanted.
  bool conditional = false;
  Where where;
  std::string text;  // the directive's whole line, which gcc echoes under its error
};

struct SourceScan {
  std::vector<Include> includes;
  bool broken = false;  // the first syntax error, in gcc's words, is below
  Where error_at;
  std::string error;
  std::string error_line;
  /// Counts that shape the object's sections, so that a bigger sketch gives
  /// a bigger program.
  size_t statements = 0;
  size_t strings = 0;
};

/// The largest line number a #line directive may give, as in gcc.
constexpr long long MAX_LINE = 2147483647;

/// Scans `text`, named `file`, with the macros in `defined` (the -D names and
/// the compiler's own) deciding #ifdef, #ifndef and #if defined(...); what
/// an inactive branch holds is skipped, as the preprocessor skips it. Never
/// fails: a source that does not close comes back `broken`, with the place
/// and the words of gcc's first error.
SourceScan source_scan(std::string_view text, std::string_view file,
                       const std::set<std::string>& defined = {});

}  // namespace standin
