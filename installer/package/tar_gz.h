// Reproducible .tar.gz archives: the same entries give the same bytes on
// every run and machine. Entries are sorted by path, every folder above a
// file has an entry of its own, and times, owners and modes are fixed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/// The time every entry carries (2020-01-01), and the gzip level (what
/// `gzip` and `tar -z` use by default).
constexpr std::int64_t ARCHIVE_TIME = 1577836800;
constexpr int ARCHIVE_GZIP_LEVEL = 6;

struct ArchiveFile {
  std::string path;  ///< below the archive's one top folder
  const unsigned char* bytes = nullptr;
  std::size_t size = 0;
  bool executable = false;  ///< 0755, otherwise 0644 (folders are 0755)
};

/// What a written archive is, for the index.
struct ArchiveResult {
  std::string sha256;  ///< 64 hex digits
  std::uint64_t size = 0;
};

/// Writes `files` as the gzip-compressed tar archive `out_path`, all of
/// them below the folder `top`. Paths of any length are kept (a POSIX
/// extended header carries a long one). False on a write error, with `err`
/// (when given) saying which.
bool write_tar_gz(const std::string& out_path, const std::string& top, std::vector<ArchiveFile> files,
                  ArchiveResult& result, std::string* err);
