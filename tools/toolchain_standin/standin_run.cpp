#include "standin_run.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "fail_with.h"

namespace fs = std::filesystem;

namespace standin {

int complain(const Run& run, const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", run.program.c_str(), what.c_str());
  return 1;
}

bool read_file(const fs::path& path, std::string* bytes, std::string* err) {
  std::error_code ec;
  const uintmax_t size = fs::file_size(path, ec);
  if (ec || !fs::is_regular_file(path, ec))
    return fail_with(err, path.string() + ": No such file or directory");
  // The size is checked before opening, so an oversized file is never loaded.
  if (size > INPUT_LIMIT) return fail_with(err, path.string() + ": file too large");
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  if (!in.good() && !in.eof()) return fail_with(err, path.string() + ": cannot read");
  *bytes = std::move(all).str();
  return true;
}

bool write_file(const std::string& path, const std::string& bytes, std::string* err) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  // Closing flushes the buffer, so the test below also catches writes that fail late.
  out.close();
  if (!out) return fail_with(err, "cannot open output file " + path + ": No such file or directory");
  return true;
}

std::string deterministic_bytes(std::string_view seed, size_t size) {
  uint64_t h = 1469598103934665603ull;  // FNV-1a, then a xorshift stream from it
  for (const char c : seed) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  std::string out(size, '\0');
  // Each byte depends only on the seed and the steps before it, so a shorter result is a prefix of
  // a longer one.
  for (char& c : out) {
    h ^= h << 13;
    h ^= h >> 7;
    h ^= h << 17;
    c = static_cast<char>(h & 0xff);
  }
  return out;
}

}  // namespace standin
