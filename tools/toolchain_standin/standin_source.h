#pragma once
// What the stand-in compiler reads in a C, C++ or assembler source: its
// #include lines and whether its brackets, comments and literals close, in
// the file and line terms that #line directives give (the build engine
// writes them into the sketch it assembles, and the user's errors must name
// the user's own file).
#include <string>
#include <string_view>
#include <vector>

namespace standin {

struct Where {
  std::string file;  // as #line named it, else the file scanned
  int line = 1;
  int column = 1;
};

struct Include {
  std::string name;
  bool angled = false;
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

/// Scans `text`, named `file`. Never fails: a source that does not close
/// comes back `broken`, with the place and the words of gcc's first error.
SourceScan source_scan(std::string_view text, std::string_view file);

}  // namespace standin
