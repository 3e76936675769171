// What a gcc command line asks of the stand-in: what its command line,
// its compiler and its linker share.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace standin {

/// What a command line asks for, as far as it changes a byte written.
struct Args {
  bool compile = false, preprocess = false, deps = false;
  std::string output;
  /// What #ifdef sees: the -D names and what a GCC for these boards defines itself.
  std::set<std::string> defined = {"__GNUC__", "__arm__", "__thumb__", "__ARMEL__", "__ELF__"};
  std::vector<std::string> include_dirs, library_dirs, libraries, scripts, inputs;
};

}  // namespace standin
