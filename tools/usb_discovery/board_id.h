// Which USB devices are Kestro boards, which model, and what to call them.
#pragma once

#include <cstddef>
#include <cstdint>

struct udev_device;

constexpr std::uint32_t KESTRO_VID = 0x16C0;
constexpr std::uint32_t PID_FIRST = 0x0474;
constexpr std::uint32_t PID_LAST = 0x04D7;
constexpr std::uint32_t PID_BOOTLOADER = 0x0478;

/// One Kestro board model: the number its bootloader's HID report
/// descriptor carries, the bcdDevice its running program reports (0: it
/// reports none of its own), and the name the IDE shows, which the
/// platform's boards.txt matches a port's `boardName` against.
struct BoardModel {
  std::uint32_t model;
  std::uint32_t version;
  const char* name;
};

/// Every model Kestrokit knows, the one place its numbers and names are
/// written. A model missing here is still found by its bootloader and
/// called "Kestro" (MODEL_UNKNOWN_NAME).
constexpr BoardModel BOARD_MODELS[] = {
    {25, 0, "Kestro Amber"},        {26, 0, "Kestro Basil"},      {27, 0x0271, "Kestro Cedar"},
    {28, 0x0272, "Kestro Dune"},    {29, 0x0274, "Kestro Ember"}, {30, 0, "Kestro Fern"},
    {31, 0x0276, "Kestro Garnet"},  {32, 0x0273, "Kestro Hazel"}, {33, 0x0275, "Kestro Iris"},
    {34, 0x0277, "Kestro Juniper"}, {35, 0x0278, "Kestro Kelp"},  {36, 0x0279, "Kestro Linden"},
    {37, 0x0280, "Kestro Maple"},   {38, 0x0281, "Kestro Nova"},
};

/// The model numbers a bootloader's descriptor may carry, named or not.
constexpr std::uint32_t DESCRIPTOR_MODEL_FIRST = 25;
constexpr std::uint32_t DESCRIPTOR_MODEL_LAST = 44;

/// The name of a board whose model is not known.
constexpr const char* MODEL_UNKNOWN_NAME = "Kestro";

/// Reads idVendor, idProduct and bcdDevice ("%x"). The outputs are 0 and
/// the result false unless all three read.
bool read_usb_ids(udev_device* device, std::uint32_t& vid, std::uint32_t& pid, std::uint32_t& version);

bool is_supported(std::uint32_t vid, std::uint32_t pid);

/// The model that a supported device's bcdDevice names (BOARD_MODELS), or 0.
std::uint32_t model_from_version(std::uint32_t vid, std::uint32_t pid, std::uint32_t version);

/// The model (DESCRIPTOR_MODEL_FIRST to DESCRIPTOR_MODEL_LAST) that a
/// bootloader's HID report descriptor carries, or 0. `descriptor` ends at
/// its first zero byte.
std::uint32_t model_from_descriptor(const unsigned char* descriptor);

/// The board's serial number from its USB serial-number text (nullptr or
/// empty: 0). The bootloader writes it in hexadecimal; a board's program in
/// decimal, where 12345 and 4294967295 are placeholders (0), a multiple of
/// 10 is the number times 10, and other values below 10000000 are not
/// serial numbers (0). A text that is not a whole number of 32 bits is 0.
std::uint32_t serial_from_text(std::uint32_t vid, std::uint32_t pid, const char* text);

/// True when the descriptor starts with the emulated-serial prefix.
bool is_seremu_descriptor(const unsigned char* descriptor);

/// An interface number as the kernel writes bInterfaceNumber: two hex
/// digits ("0a" for 10). -1 when the text is not one.
int parse_interface_number(const char* text);

/// The interface that carries the emulated serial port, or -1.
int seremu_interface(std::uint32_t vid, std::uint32_t pid);

/// The name of `model` in BOARD_MODELS; MODEL_UNKNOWN_NAME for any other.
const char* model_name(std::uint32_t model);

/// The USB configuration the board's program was built with ("Serial", ...).
const char* usb_type_name(std::uint32_t vid, std::uint32_t pid, std::uint32_t version);
