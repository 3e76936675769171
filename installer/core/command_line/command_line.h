// The installer's entry: the mode choice and the command-line install.
#pragma once

#include "installer_state.h"

/// The text after "--dir=" of the first argument (after the program name)
/// that begins with it, or nullptr when there is none: then the wizard runs.
const char* find_dir_argument(int argc, char** argv);

/// Copies `path` into the target folder of `state` with exactly one
/// trailing "/". Returns false, leaving it alone, when it is longer than
/// MAX_FOLDER_ARGUMENT.
bool set_target_folder(InstallerState& state, const char* path);

/// The start of every --dir= run: sets the target folder of `state` from
/// `path` and checks that it is a directory. Returns 0, or 1 after printing
/// why not.
int command_line_target(InstallerState& state, const char* path);

/// Prints that the target folder of `state` is no supported Arduino, with
/// the supported releases. Returns 1, the exit code.
int command_line_unsupported(const InstallerState& state);

class LibraryList;

/// The whole command-line install into `path` of the optional libraries
/// `chosen` (nullptr: every one). Messages go to standard error; success
/// prints nothing. Returns the exit code: 0 or 1.
int command_line_install(const char* path, const LibraryList* chosen);
