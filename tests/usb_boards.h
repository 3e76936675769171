// Descriptions of simulated USB boards, in umockdev's text format.
#pragma once

#include <string>
#include <vector>

/// A USB device at /sys/devices/pci0000:00/usb1/<port> with the given IDs.
/// `serial`, when not empty, is its USB serial-number text.
inline std::string usb_device(const std::string& port, const char* vid, const char* pid, const char* version,
                              const std::string& node = "bus/usb/001/002", const std::string& serial = "") {
  return "P: /devices/pci0000:00/usb1/" + port + "\nN: " + node +
         "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n" + "E: DEVNAME=/dev/" + node + "\nA: idVendor=" + vid +
         "\nA: idProduct=" + pid + "\nA: bcdDevice=" + version +
         (serial.empty() ? "" : "\nA: serial=" + serial) + "\n\n";
}

inline std::string usb_syspath(const std::string& port) { return "/sys/devices/pci0000:00/usb1/" + port; }

inline std::string interface(const std::string& port, int number) {
  return "P: /devices/pci0000:00/usb1/" + port + "/" + port + ":1." + std::to_string(number) +
         "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nA: bInterfaceNumber=0" + std::to_string(number) +
         "\n\n";
}

inline std::string interface_syspath(const std::string& port, int number) {
  return usb_syspath(port) + "/" + port + ":1." + std::to_string(number);
}

inline std::string tty(const std::string& port, int number, const std::string& name) {
  return "P: /devices/pci0000:00/usb1/" + port + "/" + port + ":1." + std::to_string(number) + "/tty/" +
         name + "\nN: " + name + "\nE: SUBSYSTEM=tty\nE: DEVNAME=/dev/" + name + "\n\n";
}

inline std::string tty_syspath(const std::string& port, int number, const std::string& name) {
  return interface_syspath(port, number) + "/tty/" + name;
}

/// A hid node with its report descriptor (hex) and, below it, a hidraw node.
inline std::string hid(const std::string& port, int number, const std::string& descriptor_hex,
                       const std::string& hidraw = "") {
  const std::string base = "/devices/pci0000:00/usb1/" + port + "/" + port + ":1." + std::to_string(number) +
                           "/0003:16C0:0486." + std::to_string(number + 1);
  std::string s = "P: " + base + "\nE: SUBSYSTEM=hid\nH: report_descriptor=" + descriptor_hex + "\n\n";
  if (!hidraw.empty())
    s += "P: " + base + "/hidraw/" + hidraw + "\nN: " + hidraw + "\nE: SUBSYSTEM=hidraw\nE: DEVNAME=/dev/" +
         hidraw + "\n\n";
  return s;
}

inline std::string hid_syspath(const std::string& port, int number) {
  return interface_syspath(port, number) + "/0003:16C0:0486." + std::to_string(number + 1);
}

constexpr const char* SEREMU_DESCRIPTOR = "06C9FF0904A15C75089520";
inline std::string bootloader_descriptor(int model) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "%02X", model);
  return std::string("069CFF09") + hex + "A188750815";
}

/// A board running a Serial program (a Kestro Iris) at `port`: its USB
/// device, its interface 0 and that interface's tty. `serial`, when not
/// empty, is its USB serial-number text.
inline std::string serial_board(const std::string& port, const std::string& tty_name = "ttyACM0",
                                const std::string& node = "bus/usb/001/002", const std::string& serial = "") {
  return usb_device(port, "16c0", "0483", "0275", node, serial) + interface(port, 0) + tty(port, 0, tty_name);
}

/// The nodes of serial_board(`port`, `tty_name`), its tty first, for an
/// unplug.
inline std::vector<std::string> serial_nodes(const std::string& port,
                                             const std::string& tty_name = "ttyACM0") {
  return {tty_syspath(port, 0, tty_name), interface_syspath(port, 0), usb_syspath(port)};
}

/// A board running a RawHID program at `port`, whose interface 1 is an
/// emulated serial port (hidraw3).
inline std::string seremu_board(const std::string& port) {
  return usb_device(port, "16c0", "0486", "0276") + interface(port, 0) + interface(port, 1) +
         hid(port, 1, SEREMU_DESCRIPTOR, "hidraw3");
}
