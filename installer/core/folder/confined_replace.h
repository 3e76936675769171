// Writing a file below the Arduino folder so that no reader ever sees it
// half-written and a failure leaves the old file as it was: the bytes go to
// a temporary name, which is renamed over the old one.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

#include "confined.h"
#include "file_io.h"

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
