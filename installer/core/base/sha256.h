// SHA-256: the checksums a Boards Manager index gives each archive, and the
// fingerprints of the files earlier releases placed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

/// The SHA-256 of `size` bytes at `bytes`, as 64 lower-case hex digits.
std::string sha256_hex(const void* bytes, std::size_t size);

class Sha256 {
 public:
  Sha256();
  void add(const void* bytes, std::size_t size);
  /// The digest as 64 lower-case hex digits. The object is spent after it.
  std::string hex();

 private:
  void block(const unsigned char* p);
  std::uint32_t h_[8];
  unsigned char buffer_[64];
  std::size_t fill_ = 0;
  std::uint64_t length_ = 0;
};
