// The Arduino folder, reached through a descriptor of it. The installer often
// runs as root in a folder that its user owns: a link or a folder renamed at
// the wrong moment must never lead a write, a mode change or a removal
// outside it. Every path below the folder is resolved from this descriptor;
// a link that stays inside is followed, one that leads out is refused.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "handles.h"

/// Splits a path below the folder at its last "/": "a/b/c" gives the folder
/// "a/b" and the name "c"; "c" gives "" (the root) and "c".
void split_last(const std::string& path, std::string& dir, std::string& name);

/// Why a call below failed, so that no caller reads errno.
enum class Fault {
  NONE,
  MISSING,    ///< a level of the path is not there, or is no folder
  LEADS_OUT,  ///< the path would leave the folder (a link, "..", an absolute path or link target)
  LOCKED,     ///< another run holds the folder's install lock
  OTHER,      ///< refused for another reason (permissions, a full disk, a file where a folder goes)
};

/// A folder below the root as it was when a run opened it, for
/// confined_moved_folders.
struct HeldFolder {
  std::string dir;  ///< below the root, without a trailing "/"
  dev_t dev = 0;
  ino_t ino = 0;
};

/// One run's Arduino folder, open as the root that every path below it is
/// resolved from, with the folder's install lock held while it is open.
struct ConfinedFolder {
  std::string path;       ///< the folder as messages name it, ending in "/"
  unique_fd root;         ///< the folder's descriptor; the lock goes with it
  bool walk = false;      ///< resolve a level at a time: the kernel cannot resolve beneath a folder itself
  std::string last_dir;   ///< the folder of the last confined_directory call,
  unique_fd last_dir_fd;  ///< kept open, since entries come sorted by folder
  /// Every folder that confined_directory opened, in order: a descriptor
  /// kept open follows its folder wherever it is moved, so a run checks
  /// these against their paths before it says it is done.
  std::vector<HeldFolder> held;

  bool open() const { return static_cast<bool>(root); }
};

/// Opens `path` (ending in "/") as `folder` and takes its install lock.
/// Finds out once whether the kernel resolves beneath a folder itself
/// (openat2, Linux 5.6); where it does not, or a seccomp filter refuses the
/// call (ENOSYS or EPERM), the calls below walk the path a level at a time
/// with the same results. Returns Fault::NONE, or why not (LOCKED: another
/// run holds the lock), with `folder` closed.
Fault confined_begin(const char* path, ConfinedFolder& folder);

/// Closes the folder and gives up the lock.
void confined_end(ConfinedFolder& folder);

/// Another handle on the open `folder`, for another thread: the same folder
/// (its descriptor duplicated, so the lock is the same), with a cache of
/// its own. Not open when the descriptor cannot be duplicated.
ConfinedFolder confined_view(const ConfinedFolder& folder);

/// openat() of `relative` below the folder. Links are followed only while
/// they stay inside it (a link at the end too, unless `flags` has
/// O_NOFOLLOW). -1 on failure, with `why` (when given) saying why.
int confined_open(const ConfinedFolder& folder, const char* relative, int flags, mode_t mode = 0,
                  Fault* why = nullptr);

/// One thread's open folder below a ConfinedFolder, kept for the next path
/// in it: a run that reads thousands of files folder by folder resolves
/// each folder once, not each file's whole path.
struct FolderCache {
  std::string dir;  ///< below the root, without a trailing "/"
  unique_fd fd;     ///< open, or not when `dir` could not be opened
  bool valid = false;
  std::vector<HeldFolder> held;  ///< every folder it opened, for confined_moved_folders
};

/// confined_open of `relative` for reading (`flags` without O_PATH), with
/// the same results, through `cache`.
int confined_open_cached(const ConfinedFolder& folder, FolderCache& cache, const char* relative, int flags,
                         Fault* why = nullptr);

/// The descriptor of folder `relative` (empty for the root itself),
/// creating the missing levels with mode 0755 less the umask. Another
/// process creating a level at the same moment is no error. The descriptor
/// stays owned by `folder` (the last one is kept for the next call). -1 on
/// failure, with `failed_level` the level that failed and `why` why.
int confined_directory(ConfinedFolder& folder, const std::string& relative, std::string& failed_level,
                       Fault* why);

/// The folders of `held` that no longer stand at their paths: each is
/// resolved again from the root and compared by device and inode, and a
/// folder held twice as two different folders moved too. One lookup per
/// folder, sorted by path, each named once.
std::vector<std::string> confined_moved_folders(const ConfinedFolder& folder,
                                                const std::vector<HeldFolder>& held);

/// The first level of `relative` (a level of folders ending in "/", or the
/// whole path) whose lookup leads outside the folder through a link; empty
/// when none does.
std::string confined_level_leading_out(const ConfinedFolder& folder, const std::string& relative);

/// openat() of `name` in folder `dir_fd`, never following a link there. -1
/// on failure, with `why` (when given) saying why.
int open_at(int dir_fd, const char* name, int flags, Fault* why = nullptr);
