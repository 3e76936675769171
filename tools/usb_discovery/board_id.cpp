/*
 * Turns USB ids, a HID report descriptor and short sysfs texts into a board's model, names,
 * interface number and serial number. The ids that read_usb_ids extracts feed the other lookups,
 * and is_supported gates those for the model by version and the emulated-serial interface. The
 * descriptor route needs no ids and relies on the bytes alone. Nothing is kept between calls, and
 * input that is not recognised gives false, 0, -1 or a fallback name.
 */
#include "board_id.h"

#include <libudev.h>

#include <cstdio>
#include <cstdlib>

namespace {

bool read_hex(udev_device* device, const char* attribute, std::uint32_t& out) {
  const char* text = udev_device_get_sysattr_value(device, attribute);
  unsigned value = 0;
  // sscanf stops at the first character that is not hexadecimal, so a trailing newline does no
  // harm. `out` is left untouched on failure.
  if (!text || std::sscanf(text, "%x", &value) != 1) return false;
  out = value;
  return true;
}

// Compares up to `n` pattern bytes; a zero byte in the descriptor ends it.
bool starts_with_bytes(const unsigned char* descriptor, const unsigned char* pattern, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (descriptor[i] != pattern[i]) return false;
    // Needed only when the pattern itself holds a zero, as the line above already stops a zero
    // that differs. Either way nothing past the descriptor's end is read.
    if (descriptor[i] == 0) return false;
  }
  return true;
}

}  // namespace

bool read_usb_ids(udev_device* device, std::uint32_t& vid, std::uint32_t& pid, std::uint32_t& version) {
  vid = pid = version = 0;
  // Reading into locals keeps the result whole: if bcdDevice fails after idVendor was read, the
  // caller still sees three zeros.
  std::uint32_t v = 0, p = 0, r = 0;
  if (!read_hex(device, "idVendor", v) || !read_hex(device, "idProduct", p) ||
      !read_hex(device, "bcdDevice", r))
    return false;
  vid = v;
  pid = p;
  version = r;
  return true;
}

bool is_supported(std::uint32_t vid, std::uint32_t pid) {
  return vid == KESTRO_VID && pid >= PID_FIRST && pid <= PID_LAST;
}

std::uint32_t model_from_version(std::uint32_t vid, std::uint32_t pid, std::uint32_t version) {
  // Version 0 has to be turned away here, because rows with no version of their own store 0 and
  // the first of them would match, giving model 25.
  if (!is_supported(vid, pid) || version == 0) return 0;
  for (const BoardModel& row : BOARD_MODELS)
    if (row.version == version) return row.model;
  return 0;
}

std::uint32_t model_from_descriptor(const unsigned char* d) {
  static const unsigned char head[] = {0x06, 0x9C, 0xFF, 0x09};
  static const unsigned char tail[] = {0xA1, 0x88, 0x75, 0x08, 0x15};
  // The order matters: d[4] is checked for the terminating zero before anything at d + 5 is read.
  // A 0x1B between head and tail gives model 27.
  if (!starts_with_bytes(d, head, 4) || d[4] == 0 || !starts_with_bytes(d + 5, tail, 5)) return 0;
  const std::uint32_t model = d[4];
  // The range is wider than the table, so 40 is returned although model_name has only the fallback
  // name for it.
  return model >= DESCRIPTOR_MODEL_FIRST && model <= DESCRIPTOR_MODEL_LAST ? model : 0;
}

bool is_seremu_descriptor(const unsigned char* d) {
  static const unsigned char prefix[] = {0x06, 0xC9, 0xFF, 0x09, 0x04, 0xA1, 0x5C, 0x75, 0x08};
  return starts_with_bytes(d, prefix, sizeof prefix);
}

int seremu_interface(std::uint32_t vid, std::uint32_t pid) {
  // The switch looks at the product alone, so this check is what keeps out other vendors. A
  // supported product with no case, such as 0x0483, also gives -1.
  if (!is_supported(vid, pid)) return -1;
  switch (pid) {
    case 0x0482:
    case 0x0484:
    case 0x04D4:
      return 2;
    case 0x0485:
    case 0x0486:
    case 0x0488:
    case 0x04D0:
    case 0x04D3:
      return 1;
    case 0x04D1:
    case 0x04D2:
      return 0;
    default:
      return -1;
  }
}

// Model 0, the "not known" result of the lookups above, matches no row and gets the fallback, so
// the result is never null.
const char* model_name(std::uint32_t model) {
  for (const BoardModel& row : BOARD_MODELS)
    if (row.model == model) return row.name;
  return MODEL_UNKNOWN_NAME;
}

const char* usb_type_name(std::uint32_t, std::uint32_t pid, std::uint32_t version) {
  switch (pid) {
    case 0x0476:
      return "Everything";
    case 0x0478:
      return "Bootloader";
    case 0x0482:
      return "Keyboard+Mouse+Joystick";
    case 0x0483:
      return "Serial";
    case 0x0485:
      // Here bcdDevice tells the MIDI variants apart; neither value is in BOARD_MODELS, so
      // model_from_version gives 0 for them.
      return version == 0x0212 ? "MIDIx16" : version == 0x0211 ? "MIDIx4" : "MIDI";
    case 0x0486:
      return "RawHID";
    case 0x0487:
      return "Serial+Keyboard+Mouse+Joystick";
    case 0x0488:
      return "FlightSim";
    case 0x0489:
      return version == 0x0212 ? "Serial+MIDIx16" : version == 0x0211 ? "Serial+MIDIx4" : "Serial+MIDI";
    case 0x048A:
      return version == 0x0212 ? "Serial+MIDIx16+Audio" : "Serial+MIDI+Audio";
    case 0x048B:
      return "Dual Serial";
    case 0x048C:
      return "Triple Serial";
    case 0x04D0:
      return "Keyboard";
    case 0x04D1:
      return "MTPDisk";
    case 0x04D2:
      return "Audio";
    case 0x04D3:
      return "Keyboard+TouchScreen";
    case 0x04D4:
      return "Keyboard+Mouse+TouchScreen";
    case 0x04D5:
      return "Serial+MTPDisk";
    case 0x04D9:
      return "FlightSim+Joystick";
    default:
      return "Unknown";
  }
}

int parse_interface_number(const char* text) {
  if (!text) return -1;
  char* end = nullptr;
  const long n = std::strtol(text, &end, 16);
  // No digits leaves `end` at the start, and a number too large for long comes back as LONG_MAX,
  // which the upper bound rejects.
  if (end == text || n < 0 || n > 255) return -1;
  while (*end == '\n' || *end == ' ') ++end;
  return *end == '\0' ? static_cast<int>(n) : -1;
}

std::uint32_t serial_from_text(std::uint32_t vid, std::uint32_t pid, const char* text) {
  if (!text || !*text) return 0;
  const bool bootloader = vid == KESTRO_VID && pid == PID_BOOTLOADER;
  // The same text differs by device: "100" is 256 from the bootloader, but decimal 100, then 10,
  // from a program.
  const unsigned base = bootloader ? 16 : 10;
  std::uint64_t value = 0;
  for (const char* p = text; *p; ++p) {
    const char c = *p;
    unsigned digit = 0;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (bootloader && c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else if (bootloader && c >= 'A' && c <= 'F')
      digit = static_cast<unsigned>(c - 'A' + 10);
    else
      return 0;
    value = value * base + digit;
    // Checking after each digit keeps `value` within 32 bits before the next multiplication, so
    // the 64-bit sum cannot wrap however long the text is.
    if (value > 0xFFFFFFFFu) return 0;
  }
  const auto n = static_cast<std::uint32_t>(value);
  if (bootloader) return n;
  // Must come before the next test, which would return 4294967295 as a real number.
  if (n == 12345 || n == 0xFFFFFFFFu) return 0;
  // A seven-digit number times 10 is at most 99999990, so larger values are taken as they are:
  // 99999990 gives 9999999, but 100000000 stays.
  if (n > 99999990) return n;
  if (n % 10 == 0) return n / 10;
  return n < 10000000 ? 0 : n;
}
