// What kestrokit carries for IDE 2.x and arduino-cli besides the payload:
// the package's texts, its own programs (the discovery and the monitor) and
// the installed-platform record of this release, linked in when the
// installer is built from the same package build that vendors publish.
#pragma once

#include <string_view>

struct Ide2File {
  const char* name;  ///< "installed.json", "ide2/boards.txt", ... or a program's name
  const char* begin;
  const char* end;
  bool program;  ///< a program that is a tool of its own
};

/// Fixed when the installer is linked (a generated table defines them).
extern const Ide2File ide2_files[];
extern const int IDE2_FILE_COUNT;
