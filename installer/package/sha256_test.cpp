/*
 * Checks the hasher against published SHA-256 digests, feeding each input once whole and once in
 * pieces.
 */
#include "sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Sha256Test, KnownDigests) {
  // The third input is 56 bytes long, so the padding and length no longer fit its block and spill
  // into a second.
  const struct {
    std::string in;
    const char* hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    Sha256 whole;
    whole.add(c.in.data(), c.in.size());
    EXPECT_EQ(whole.hex(), c.hex) << c.in.size();
    // In pieces that cross the 64-byte blocks every way.
    Sha256 pieces;
    // Piece sizes run from 1 to 97 and start over; min trims the last one.
    for (std::size_t at = 0, step = 1; at < c.in.size(); at += step, step = step % 97 + 1)
      pieces.add(c.in.data() + at, std::min(step, c.in.size() - at));
    EXPECT_EQ(pieces.hex(), c.hex) << c.in.size();
  }
}

}  // namespace
