/*
 * Builds the failures that end a run early and carries them out. The builders only fill a
 * PostCompileFailure, so code deep in the run can return it and leave the ending to main, which
 * passes it to post_compile_fail. That writes, logs, closes the connection and exits, whereas
 * print_fault prints and returns.
 */
#include "front_end.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "loader_log.h"

namespace {

constexpr const char* USAGE =
    "\n"
    "kestro_post_compile - inform the Kestro Loader of freshly compiled code\n"
    "\n"
    "Usage:\n"
    "   kestro_post_compile [-v] -file=<file> -path=<path> [-tools=<toolspath>]\n"
    "                       [-board=<board>] [-port=<port>] [-portlabel=<name>]\n"
    "                       [-reboot]\n"
    "\n"
    "      -file=<file>        Code to program (without .hex) to your Kestro board\n"
    "      -path=<path>        Directory where <file.hex> is located\n"
    "      -tools=<toolspath>  Directory where Kestro Loader is located\n"
    "      -board=<board>      Board expected to be found\n"
    "      -port=<port>        USB location (from kestro_ports)\n"
    "      -portlabel=<name>   User visiable name for port\n"
    "      -reboot             Send request to go into bootloader mode\n"
    "      -v                  Show verbose info\n"
    "\n";

void write_all(const std::string& text, FILE* stream) { std::fwrite(text.data(), 1, text.size(), stream); }

}  // namespace

// The record leaves out the support notice, and the last word stays the default "quit".
PostCompileFailure failure_text(const std::string& text, bool notice) {
  PostCompileFailure failure;
  failure.err = text + (notice ? loader_support_notice() : "");
  failure.records = {text};
  return failure;
}

PostCompileFailure usage_failure() {
  PostCompileFailure failure;
  failure.out = USAGE;
  failure.last = "usage\n";
  return failure;
}

PostCompileFailure tools_unknown(bool logged) {
  const std::string text = "Tools directory is unknown!\n\n";
  // Starting from usage_failure keeps its standard output text and its last word.
  PostCompileFailure failure = usage_failure();
  failure.err = text + loader_support_notice();
  if (logged) failure.records = {text};
  return failure;
}

void post_compile_fail(LoaderClient& loader, const PostCompileFailure& failure) {
  write_all(failure.out, stdout);
  // Flushed before the error text, so that the order holds where both streams share one
  // destination.
  std::fflush(stdout);
  write_all(failure.err, stderr);
  // Through loader_log, so that a record is cut as every message is.
  for (const std::string& record : failure.records) loader_log(loader.log, "%s", record.c_str());
  if (failure.last) {
    std::fputs(failure.last, stderr);
    loader_log_text(loader.log, failure.last, std::strlen(failure.last));
  }
  std::fflush(stderr);
  // Closing delivers the log, so it follows the last log call; a fault here is printed and the
  // exit status stays 1.
  std::string fault;
  if (!loader_close(loader, &fault)) print_fault(fault);
  std::exit(1);
}

void print_fault(const std::string& err) {
  write_all(err, stdout);
  std::fputs(loader_support_notice(), stdout);
  std::fflush(stdout);
}
