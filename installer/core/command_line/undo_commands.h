// kestrokit --check and --uninstall: what they print and the exit codes.
#pragma once

struct ConfinedFolder;
struct InstallerState;

/// Opens the target folder of `state` as `folder` for a --check or
/// --uninstall run: takes the install
/// lock and finds the release, from validation or, for a folder whose
/// changed jars no longer validate, from its backup. Returns 0, or 1 after
/// printing why not.
int open_installed_folder(InstallerState& state, ConfinedFolder& folder);

/// Compares the Arduino folder `path` with what the payload places for the
/// folder's release: every file (bytes and mode), every jar member, and
/// lib/kestrokit.txt. An optional library counts as installed while its
/// folder is there. Prints one line per difference and a summary line to
/// standard output, writes nothing, and returns the exit code: 0 when
/// everything matches, 1 otherwise (errors go to standard error).
int command_line_check(const char* path);

/// Undoes the installs into the Arduino folder `path` (see
/// uninstall_folder), printing what was left and a summary. Returns the
/// exit code: 0 when the folder is back as the IDE shipped it, 1 otherwise.
int command_line_uninstall(const char* path);
