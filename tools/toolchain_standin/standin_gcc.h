// gcc's command line as the stand-in reads it, for the compiler, the
// assembler and the linker, which are one program under three names.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "standin_run.h"

namespace standin {

/// What a command line asks for, as far as it changes a byte written.
struct Args {
  bool compile = false, preprocess = false, deps = false;
  std::string output;
  /// What #ifdef sees: the -D names and what a GCC for these boards defines itself.
  std::set<std::string> defined = {"__GNUC__", "__arm__", "__thumb__", "__ARMEL__", "__ELF__"};
  std::vector<std::string> include_dirs, library_dirs, libraries, scripts, inputs;
};

/// What a program does with its inputs: gcc as its options ask, ld links, as assembles.
enum class Stage { AS_ASKED, COMPILE, LINK };

/// Runs gcc, as or ld with `argv` (without the program's name): every
/// input that is not there is named first, as gcc does, then the sources
/// are compiled (compile_source) or the objects linked (link_program). The
/// program's exit status.
int gcc_main(const Run& run, const std::vector<std::string>& argv, Stage stage);

}  // namespace standin
