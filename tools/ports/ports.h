// kestro_ports: tells the IDE which Kestro boards are plugged in.
#pragma once

#include <ctime>
#include <list>
#include <string>

#include "usb_tree.h"

constexpr double PURGE_AGE_S = 0.8;
constexpr std::size_t ADDRESS_MAX = 1023;
constexpr std::size_t LABEL_MAX = 1279;

enum class PortsMode { QuickList = 0, JsonOld = 1, JsonNew = 2 };

/// One location ever reported and not yet purged.
struct PortEntry {
  std::string address;
  std::string label;
  int online = 0;
  std::uint32_t model = 0;
  timespec time{};
  /// The board as last seen there, for reporters that list it again.
  std::string devnode;
  std::uint32_t vid = 0, pid = 0, version = 0, serial_number = 0;
};

/// What is done when a board is reported present and when it is reported
/// gone (after the debounce). kestro_ports prints its JSON or nothing;
/// other front ends give their own.
struct PortReporter {
  void (*present)(const PortEntry& entry, const UsbDevice& device);
  void (*gone)(const PortEntry& entry);
};

void ports_set_mode(PortsMode mode);

/// Replaces the reporter that ports_set_mode chose.
void ports_set_reporter(PortReporter reporter);

/// The entries not yet reported gone (a board in its bootloader among
/// them), in order of arrival.
const std::list<PortEntry>& ports_entries();

/// Milliseconds until ports_purge has work, or -1 when nothing waits.
int ports_purge_timeout_ms();

/// `text` as the inside of a JSON string: quote, backslash and control
/// characters escaped.
std::string json_escaped(const std::string& text);

/// Device-changed hook: revives or makes the entry and prints it.
void port_add(LoaderClient& loader, const UsbDevice& d);

/// Device-removed hook: marks the entry offline; the purge reports it.
void port_gone(LoaderClient& loader, const UsbDevice& d);

/// Reports and drops the entries offline for more than 0.8 s.
void ports_purge(LoaderClient& loader);

bool ports_purge_pending();

/// One line per entry: "address label".
void ports_print_quick_list();
