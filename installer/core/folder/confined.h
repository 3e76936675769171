// The Arduino folder, reached through a descriptor of it. The installer often
// runs as root in a folder that its user owns: a link or a folder renamed at
// the wrong moment must never lead a write, a mode change or a removal
// outside it. Every path below the folder is resolved from this descriptor;
// a link that stays inside is followed, one that leads out is refused.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

/// Splits a path below the folder at its last "/": "a/b/c" gives the folder
/// "a/b" and the name "c"; "c" gives "" (the root) and "c".
void split_last(const std::string& path, std::string& dir, std::string& name);

/// Opens `folder` as the root of the calls below and takes the folder's
/// install lock. Finds out once whether the kernel resolves beneath a
/// folder itself (openat2, Linux 5.6); where it does not, or a seccomp
/// filter refuses the call (ENOSYS or EPERM), the calls below walk the path
/// a level at a time with the same results. Returns 0, or -1 with errno
/// (EWOULDBLOCK: another install holds the lock).
int confined_begin(const char* folder);

/// Closes the folder and gives up the lock.
void confined_end();

/// The folder's descriptor, or -1 outside confined_begin/confined_end.
int confined_root();

/// openat() of `relative` below the folder. Links are followed only while
/// they stay inside it (a link at the end too, unless `flags` has
/// O_NOFOLLOW). -1 with errno EXDEV for a path that would leave the folder
/// (through a link, "..", or an absolute path or link target).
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

/// A file's owner, for WriteOptions.
struct FileOwner {
  uid_t uid;
  gid_t gid;
};

/// How replace_file_at writes a file. Mode and owner are always given on
/// the new file's descriptor, before its name exists: nothing is changed by
/// name afterwards, where a link renamed over the name could redirect it.
struct WriteOptions {
  bool executable = false;     ///< mode 0755 exactly
  std::optional<mode_t> mode;  ///< these permission bits; otherwise the old file's, or 0666 less the umask
  std::optional<FileOwner> owner;  ///< as root, this owner; otherwise the old file's (a new file is root's)
  bool durable = false;            ///< the bytes and the name reach the disk before the call returns
  bool whole = false;              ///< a new file, too, is written under a temporary name: never seen short
};

/// Replaces file `name` in folder `dir_fd` (whose path below the root is
/// `relative_dir`) with `size` bytes, the way package managers do: the bytes
/// go to a new file of a temporary name in the same folder, which is then
/// renamed over the old one. On any failure the old file stays byte for byte
/// and the temporary file is gone. Where there is no old file (and
/// how.whole is not set), the new one is made exclusively under its own
/// name and removed again on a failure; a process killed meanwhile can leave
/// it short. A running program can be replaced. A link in the name's place
/// is replaced itself, unless it leads out of the folder (LEADS_OUT).
Replace replace_file_at(int dir_fd, const std::string& relative_dir, const char* name, const void* bytes,
                        std::size_t size, const WriteOptions& how);

/// The start of every temporary name replace_file_at uses:
/// ".kestrokit-<pid>-<n>". A process killed between the create and the
/// rename leaves one behind.
constexpr const char* CONFINED_TEMP_PREFIX = ".kestrokit-";

/// A new temporary name of that shape, for other writers of the folder.
std::string confined_temp_name();

/// True for a name that confined_temp_name made, alone or with the six
/// characters that libzip adds to the name it writes a jar under.
bool is_confined_temp_name(const char* name);

/// Removes folder `name` in `dir_fd` and everything below it. Links are
/// removed, never followed; the walk keeps one descriptor open and no
/// recursion on the stack, however deep the tree. True when it is gone.
bool remove_tree_at(int dir_fd, const char* name);

/// Tests only: resolve by walking one level at a time, as on kernels
/// without openat2 (before 5.6).
void confined_force_walk(bool walk);
