#include "ring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// Every position of the two ends on a ring of 8, the wrap included: what is
// free, what may be written and read in one piece.
TEST(RingTest, StretchesAtEveryPositionOfTheEnds) {
  const struct {
    std::uint32_t read_at, write_at;
    std::size_t free_total, free_stretch, filled_stretch;
  } cases[] = {
      {0, 0, 7, 7, 0},  // empty at the start: the last byte stays free
      {3, 3, 7, 5, 0},  // empty in the middle: up to the physical end
      {0, 7, 0, 0, 7},  // full without a wrap
      {4, 3, 0, 0, 4},  // full across the wrap: the stretch to the end first
      {5, 2, 2, 2, 3},  // filled across the wrap, free in the middle
      {2, 5, 4, 3, 3},  // filled in the middle, free across the wrap
      {7, 7, 7, 1, 0},  // empty at the last byte: one byte to the end
      {1, 0, 0, 0, 7},  // full, the write end just behind the read end
  };
  for (const auto& c : cases) {
    Ring<8> r;
    r.read_at = c.read_at;
    r.write_at = c.write_at;
    const std::string at = std::to_string(c.read_at) + "," + std::to_string(c.write_at);
    EXPECT_EQ(r.free_total(), c.free_total) << at;
    EXPECT_EQ(r.free_stretch(), c.free_stretch) << at;
    EXPECT_EQ(r.filled_stretch(), c.filled_stretch) << at;
    EXPECT_EQ(r.empty(), c.read_at == c.write_at) << at;
    EXPECT_EQ(r.has_space(), c.free_total > 0) << at;
  }
}

// Bytes written and read in the stretches the ring offers come out whole
// and in order, however the pieces fall across the wrap.
TEST(RingTest, BytesCrossTheWrapInOrder) {
  for (std::size_t piece = 1; piece <= 9; ++piece) {
    Ring<8> r;
    std::string in, out;
    for (int i = 0; i < 100; ++i) in += static_cast<char>('a' + i % 26);
    std::size_t sent = 0;
    while (out.size() < in.size()) {
      while (sent < in.size() && r.free_stretch() > 0) {
        const std::size_t n = std::min({piece, r.free_stretch(), in.size() - sent});
        std::memcpy(r.write_ptr(), in.data() + sent, n);
        r.added(n);
        sent += n;
      }
      const std::size_t n = std::min(piece, r.filled_stretch());
      out.append(reinterpret_cast<const char*>(r.read_ptr()), n);
      r.consumed(n);
    }
    EXPECT_EQ(out, in) << piece;
    EXPECT_TRUE(r.empty());
  }
}

}  // namespace
