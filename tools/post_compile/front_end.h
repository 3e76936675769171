// What kestro_post_compile tells its user when it cannot finish its run,
// and its one way to end then. Only the program's own files use it: the
// loader client returns its failures, and this program prints and ends.
#pragma once

#include <string>
#include <vector>

#include "loader_connection.h"

/// One failure as the user and the loader learn it.
struct PostCompileFailure {
  std::string out;                   ///< for standard output
  std::string err;                   ///< for standard error
  std::vector<std::string> records;  ///< for the log, in order
  /// The last word, to standard error and the log after everything else;
  /// nullptr for none.
  const char* last = "quit";
};

/// `text` on standard error (with the support notice when `notice`), the
/// same text in the log, then "quit".
PostCompileFailure failure_text(const std::string& text, bool notice = false);

/// The usage text on standard output, then "usage\n".
PostCompileFailure usage_failure();

/// No -tools= to start a program from: said on standard error (and in the
/// log when `logged`), then the usage.
PostCompileFailure tools_unknown(bool logged);

/// Writes the failure, logs it, delivers the log, closes the connection and
/// ends the process with status 1.
[[noreturn]] void post_compile_fail(LoaderClient& loader, const PostCompileFailure& failure);

/// A fault of the loader client's own (no socket could be made), on
/// standard output with the support notice; the run goes on.
void print_fault(const std::string& err);
