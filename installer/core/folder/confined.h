// The Arduino folder, reached through a descriptor of it. The installer often
// runs as root in a folder that its user owns: a link or a folder renamed at
// the wrong moment must never lead a write, a mode change or a removal
// outside it. Every path below the folder is resolved from this descriptor;
// a link that stays inside is followed, one that leads out is refused.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "file_io.h"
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

/// Which file stood at a path when the backup kept its copy (or that none
/// did): a write or deletion that the backup prepared for goes ahead only
/// while the same file, unchanged, is there (or the place is still empty).
struct FileIdentity {
  bool present = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  struct timespec mtime {};
  struct timespec ctime {};
};

/// The identity of the file `st` describes.
FileIdentity file_identity(const struct stat& st);

/// True when `now` (nullptr: nothing at the path) is the file `was`,
/// unchanged, or both say that nothing is there.
bool identity_holds(const FileIdentity& was, const struct stat* now);

/// Result of replace_file_at.
enum class Replace {
  DONE,
  LEADS_OUT,
  CREATE_FAILED,
  WRITE_FAILED,
  MODE_FAILED,
  CLOSE_FAILED,
  RENAME_FAILED,
  CHANGED,  ///< what is at the name is not WriteOptions::expect; nothing was replaced
};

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
  /// An old file that is a regular file of one name with exactly these bytes
  /// (and mode 0755, for an executable) is left as it is: replacing it would
  /// give the same file, after writing it and freeing the old one's blocks.
  bool keep_same = false;
  /// The same bytes in an open file, for the kernel to copy from file to
  /// file; without one (or where the kernel refuses the copy) they are
  /// written from memory.
  ReadFrom from;
  /// What must stand at the name right before it is replaced (the file
  /// whose copy the backup kept, or nothing); nullptr: whatever is there.
  const FileIdentity* expect = nullptr;
};

/// Replaces file `name` in folder `dir_fd` (whose path below `within` is
/// `relative_dir`; `within` nullptr: a folder outside any Arduino folder,
/// where a link in the name's place is the caller's to judge) with `size`
/// bytes, the way package managers do: the bytes
/// go to a new file of a temporary name in the same folder, which is then
/// renamed over the old one. On any failure the old file stays byte for byte
/// and the temporary file is gone. Where there is no old file (and
/// how.whole is not set), the new one is made exclusively under its own
/// name and removed again on a failure; a process killed meanwhile can leave
/// it short. A running program can be replaced. A link in the name's place
/// is replaced itself, unless it leads out of the folder (LEADS_OUT). On a
/// failure, `reason` (when given) gets the system's words for it.
Replace replace_file_at(const ConfinedFolder* within, int dir_fd, const std::string& relative_dir,
                        const char* name, const void* bytes, std::size_t size, const WriteOptions& how,
                        std::string* reason = nullptr);

/// The start of every temporary name replace_file_at uses:
/// ".kestrokit-<pid>-<random number>". A process killed between the create
/// and the rename leaves one behind.
constexpr const char* CONFINED_TEMP_PREFIX = ".kestrokit-";

/// A new temporary name of that shape, for other writers of the folder.
std::string confined_temp_name();

/// True for a name that confined_temp_name made, alone or with the six
/// characters that libzip adds to the name it writes a jar under.
bool is_confined_temp_name(const char* name);

/// Removes the temporary files (regular files of a name is_confined_temp_name
/// gives) that runs killed before their rename left in folder `dir_fd`.
/// Only while the folder's install lock is held: then no run is writing one.
void remove_stale_temporaries_at(int dir_fd);

/// openat() of `name` in folder `dir_fd`, never following a link there. -1
/// on failure, with `why` (when given) saying why.
int open_at(int dir_fd, const char* name, int flags, Fault* why = nullptr);

/// Removes the name `name` (no folder) from folder `dir_fd`. True when it is
/// gone, also when it was never there.
bool remove_name_at(int dir_fd, const char* name);

/// Removes folder `name` in `dir_fd` and everything below it. Links are
/// removed, never followed; the walk keeps one descriptor open and no
/// recursion on the stack, however deep the tree. True when it is gone.
bool remove_tree_at(int dir_fd, const char* name);
