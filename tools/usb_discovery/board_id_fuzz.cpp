// Fuzzes board identification from what sysfs gives: a HID report
// descriptor (as libudev hands it over, up to its first zero byte) and the
// interface number text, and the serial-number text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "board_id.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto* descriptor = reinterpret_cast<const unsigned char*>(text.c_str());
  const std::uint32_t model = model_from_descriptor(descriptor);
  if (model != 0 && (model < DESCRIPTOR_MODEL_FIRST || model > DESCRIPTOR_MODEL_LAST)) std::abort();
  if (model != 0 && !model_name(model)) std::abort();
  is_seremu_descriptor(descriptor);
  parse_interface_number(text.c_str());
  // The serial-number text (up to its first zero byte, as libudev gives
  // it): a number below 1000000 is one that was divided by 10.
  const std::string serial_text(text.c_str());
  const std::uint32_t serial = serial_from_text(KESTRO_VID, 0x0483, serial_text.c_str());
  if (serial != 0 && serial < 1000000 && serial_text.back() != '0') std::abort();
  serial_from_text(KESTRO_VID, PID_BOOTLOADER, text.c_str());
  return 0;
}
