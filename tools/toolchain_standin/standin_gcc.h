// gcc's command line as the stand-in reads it, for the compiler, the
// assembler and the linker, which are one program under three names.
#pragma once

#include <string>
#include <vector>

#include "standin_args.h"
#include "standin_run.h"

namespace standin {

/// What a program does with its inputs: gcc as its options ask, ld links, as assembles.
enum class Stage { AS_ASKED, COMPILE, LINK };

/// Runs gcc, as or ld with `argv` (without the program's name): every
/// input that is not there is named first, as gcc does, then the sources
/// are compiled (compile_source) or the objects linked (link_program). The
/// program's exit status.
int gcc_main(const Run& run, const std::vector<std::string>& argv, Stage stage);

}  // namespace standin
