// Fuzzes the wizard's PNG decoder on pictures of any shape: a malformed one
// must give an empty image, never a read outside the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "png_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  my_png_image image(data, size);
  if (image.w() < 0 || image.h() < 0) std::abort();
  if (image.w() > 0 && image.h() > 0 && !image.array) std::abort();
  return 0;
}
