// kestrokit --uninstall: takes the add-on out of a folder again.
#pragma once

/// Undoes the installs into the Arduino folder `path` with the backup that
/// the first one kept: removes what they created, puts back what they
/// replaced (the two jars among them) and the wizard's preferences change,
/// then removes lib/kestrokit.txt and the backup. A file changed since the
/// install is left and reported. Without a backup, only the files that the
/// add-on alone places are removed. Returns the exit code: 0 when the folder
/// is back as the IDE shipped it, 1 otherwise.
int command_line_uninstall(const char* path);
