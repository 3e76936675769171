// The stand-in linker: objects and archives into one ELF program at the
// linker script's FLASH origin.
#pragma once

#include "standin_args.h"
#include "standin_run.h"

namespace standin {

/// Links the inputs of `args` (objects, and the members of ar archives)
/// into the program `args.output` (a.out by default): its startup code,
/// then every .text, .data right after it, .bss after that. A linker script
/// or library that cannot be found fails as ld fails. The exit status.
int link_program(const Run& run, const Args& args);

}  // namespace standin
