// What every program of the toolchain stand-in shares: the run (the name
// it was called by and its folder), gcc's way of complaining, whole-file
// reads and writes, and the bytes it fills sections with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace standin {

/// The largest file a stand-in program reads: no sketch or object comes
/// near it.
constexpr std::uintmax_t INPUT_LIMIT = 64u << 20;

/// One run of a stand-in program.
struct Run {
  std::string program;             ///< the name it was called by, for its messages
  std::filesystem::path self_dir;  ///< its own folder, beside which its headers and libraries lie
};

/// Writes "PROGRAM: WHAT" to standard error, as the real tools do, and
/// returns their exit status, 1.
int complain(const Run& run, const std::string& what);

/// The whole of `path`, a regular file of at most INPUT_LIMIT bytes. False
/// with the reason after the path in `err`.
bool read_file(const std::filesystem::path& path, std::string* bytes, std::string* err);

/// Writes `bytes` as the whole of `path`. False with gcc's words in `err`.
bool write_file(const std::string& path, const std::string& bytes, std::string* err);

/// `size` bytes that depend on `seed` alone, so that the same sources give
/// the same objects on every run.
std::string deterministic_bytes(std::string_view seed, std::size_t size);

}  // namespace standin
