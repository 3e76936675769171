// Reading what an install left in the Arduino folder, for --check and
// --uninstall. Everything is reached through the confined root, so a link
// that leads out of the folder is never followed, and nothing here writes.
#pragma once

#include <sys/stat.h>
#include <zip.h>

#include <cstddef>
#include <string>

#include "file_io.h"
#include "handles.h"

struct ConfinedFolder;
struct FolderCache;

enum class Compare {
  SAME,       ///< a regular file with exactly these bytes
  MISSING,    ///< nothing of that name
  DIFFERENT,  ///< other bytes, or not a regular file (a FIFO, a folder, a link out)
};

/// Compares file `path` below the folder with `size` bytes at `bytes` (also
/// in `from`). Fills `st` (when given) for a regular file. `cache` (when
/// given) is the calling thread's, for reading many files folder by folder.
Compare compare_file(const ConfinedFolder& folder, const std::string& path, const void* bytes,
                     std::size_t size, struct stat* st = nullptr, FolderCache* cache = nullptr,
                     ReadFrom from = {});

/// True when nothing is found at `path` below the folder (a link that stays
/// inside is followed).
bool missing_below(const ConfinedFolder& folder, const std::string& path);

/// True when `path` below the folder is a folder.
bool directory_below(const ConfinedFolder& folder, const std::string& path);

/// Reads regular file `path` below the folder whole (at most `limit` bytes).
bool read_confined(const ConfinedFolder& folder, const std::string& path, std::string& bytes,
                   std::size_t limit = static_cast<std::size_t>(1) << 30);

/// Opens jar `path` below the folder to be read. nullptr when it is missing
/// (`missing` set), not a regular file or not a zip archive.
unique_zip open_jar_confined(const ConfinedFolder& folder, const std::string& path, bool& missing);

/// True when a member name occurs more than once in `jar`: libzip reads the
/// first of them, Java's class loader the last, so the jar is not as any
/// install wrote it.
bool jar_names_repeat(zip_t* jar);

/// Compares member `member` of `jar` with `size` bytes at `bytes`.
Compare compare_member(zip_t* jar, const char* member, const void* bytes, std::size_t size);

/// Reads member `member` of `jar` whole into `bytes`; false when it is not
/// there, cannot be read, or is larger than `limit`.
bool read_member(zip_t* jar, const char* member, std::string& bytes,
                 std::size_t limit = std::size_t{1} << 28);
