// kestrokit --ide2: the front end of the IDE 2.x install, its check and its
// undoing; the only part of it that prints and picks exit codes.
#pragma once

class LibraryList;

enum class Ide2Mode { INSTALL, CHECK, UNINSTALL };

/// Runs `mode` on the data folder `data` (nullptr: the one IDE 2.x and
/// arduino-cli use, from ~/.arduinoIDE/arduino-cli.yaml or ~/.arduino15).
/// An install places the optional libraries `chosen` (nullptr: every one)
/// and then checks the udev rules. Returns the exit code.
int command_line_ide2(const char* data, Ide2Mode mode, const LibraryList* chosen);
