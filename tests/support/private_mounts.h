// Gives the test process private copies of the system folders that the
// installer writes to, so that a test never touches the machine's own.
#pragma once

#include <string>

/// Moves the process into a mount namespace of its own (and, when
/// `own_network` is set, a network namespace with loopback up, which also
/// keeps X displays apart), then mounts fresh tmpfs over /tmp and over
/// /etc/udev/rules.d; a source or build tree under /tmp stays visible at its
/// path through the fresh /tmp. When the machine has no /etc/udev/rules.d, /etc gets
/// a writable overlay first; its changes vanish with the namespace.
/// Returns an empty string on success, otherwise what failed. Run it before
/// the process starts any thread.
std::string enter_private_mounts(bool own_network = false);

/// For a test program's global set-up: enters the private mounts or ends
/// the program with status 1, naming `who` and the problem. (A failed
/// assertion in a gtest environment would show as a skipped test in CTest.)
void enter_private_mounts_or_exit(const char* who, bool own_network = false);

/// Empties a folder inside the private mounts (the tmpfs above), except the
/// folders that lead to a source or build tree kept visible under /tmp.
void empty_folder(const std::string& path);
