// The stand-in binutils: ar, objcopy and size, each with the command
// lines the platform's recipes give the real ones.
#pragma once

#include <string>
#include <vector>

#include "standin_run.h"

namespace standin {

/// ar rcs ARCHIVE OBJECT...: the objects replaced in, or added to, the
/// archive. The exit status.
int ar_main(const Run& run, const std::vector<std::string>& argv);

/// objcopy -O ihex|binary [-R SECTION] IN OUT: the program's loaded
/// sections as Intel HEX or a flash image. The exit status.
int objcopy_main(const Run& run, const std::vector<std::string>& argv);

/// size -A PROGRAM...: each program's sections in `size -A`'s text on
/// standard output. The exit status.
int size_main(const Run& run, const std::vector<std::string>& argv);

}  // namespace standin
