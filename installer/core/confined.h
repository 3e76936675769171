// The Arduino folder, reached through a descriptor of it. The installer often
// runs as root in a folder that its user owns: a link or a folder renamed at
// the wrong moment must never lead a write, a mode change or a removal
// outside it. Every path below the folder is resolved from this descriptor;
// a link that stays inside is followed, one that leads out is refused.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

/// Splits a path below the folder at its last "/": "a/b/c" gives the folder
/// "a/b" and the name "c"; "c" gives "" (the root) and "c".
void split_last(const std::string& path, std::string& dir, std::string& name);

/// Opens `folder` as the root of the calls below and takes the folder's
/// install lock. Returns 0, or -1 with errno (EWOULDBLOCK: another install
/// holds the lock).
int confined_begin(const char* folder);

/// Closes the folder and gives up the lock.
void confined_end();

/// The folder's descriptor, or -1 outside confined_begin/confined_end.
int confined_root();

/// openat() of `relative` below the folder. Links are followed only while
/// they stay inside it. -1 with errno EXDEV for a path that would leave the
/// folder (through a link, "..", or an absolute path).
int confined_open(const char* relative, int flags, mode_t mode = 0);

/// The descriptor of folder `relative` (empty for the root itself),
/// creating the missing levels with mode 0755 less the umask. Another
/// process creating a level at the same moment is no error. The descriptor
/// stays owned by the module (the last one is kept for the next call, since
/// entries come sorted by folder). -1 with errno on failure; `failed_level`
/// then holds the level that failed.
int confined_directory(const std::string& relative, std::string& failed_level);

/// Result of replace_file_at.
enum class Replace { DONE, LEADS_OUT, CREATE_FAILED, WRITE_FAILED, MODE_FAILED, CLOSE_FAILED, RENAME_FAILED };

/// Replaces file `name` in folder `dir_fd` (whose path below the root is
/// `relative_dir`) with `size` bytes, the way package managers do: the bytes
/// go to a new file of a temporary name in the same folder, which is then
/// renamed over the old one. On any failure the old file stays byte for byte
/// and the temporary file is gone. Where there is no old file, the new one
/// is made exclusively under its own name and removed again on a failure. A running program can be replaced.
/// The mode is 0755 for executables, otherwise the old file's, or 0666 less the umask for a new one; as root
/// the old file's owner is kept. With `durable`, the bytes reach the disk before the rename (fsync), for a
/// file whose loss the user would notice at once, such as preferences.
Replace replace_file_at(int dir_fd, const std::string& relative_dir, const char* name, const void* bytes,
                        std::size_t size, bool executable, bool durable = false);

/// Removes folder `name` in `dir_fd` and everything below it. Links are
/// removed, never followed; the walk keeps one descriptor open and no
/// recursion on the stack, however deep the tree. True when it is gone.
bool remove_tree_at(int dir_fd, const char* name);

/// Tests only: resolve by walking one level at a time with O_NOFOLLOW, as on
/// kernels without openat2 (before 5.6), which refuses every link.
void confined_force_walk(bool walk);
