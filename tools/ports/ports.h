// kestro_ports: tells the IDE which Kestro boards are plugged in.
#pragma once

#include <ctime>
#include <functional>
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
/// gone (after the debounce). kestro_ports prints its JSON or nothing
/// (an empty reporter); other front ends give their own.
struct PortReporter {
  std::function<void(const PortEntry& entry, const UsbDevice& device)> present;
  std::function<void(const PortEntry& entry)> gone;
};

/// The locations ever reported and not yet purged, which the tool's run
/// owns and hands to the functions below.
struct PortTable {
  PortsMode mode = PortsMode::JsonOld;
  PortReporter reporter;  ///< empty: kestro_ports' JSON for `mode`
  std::list<PortEntry>
      entries;  ///< not yet reported gone (a board in its bootloader among them), in order of arrival
  bool purge_pending = false;
};

/// Chooses kestro_ports' own output, in `mode`.
void ports_set_mode(PortTable& table, PortsMode mode);

/// Replaces the output that ports_set_mode chose.
void ports_set_reporter(PortTable& table, PortReporter reporter);

/// Milliseconds until ports_purge has work, or -1 when nothing waits.
int ports_purge_timeout_ms(const PortTable& table);

/// `text` as the inside of a JSON string of the IDE 1.8.x port list: quote,
/// backslash and control characters escaped as `\u00XX`, everything else
/// (DEL, any other byte) as it is. The list's readers were written against
/// these bytes, so they stay; the IDE 2.x answers have their own writer,
/// client_text.
std::string json_escaped(const std::string& text);

/// Device-changed hook: revives or makes the entry and reports it.
void port_add(PortTable& table, LoaderClient& loader, const UsbDevice& d);

/// Device-removed hook: marks the entry offline; the purge reports it.
void port_gone(PortTable& table, const UsbDevice& d);

/// The two hooks above, for usb_discovery_start, on `table` and `loader`.
UsbHooks port_table_hooks(PortTable& table, LoaderClient& loader);

/// Reports and drops the entries offline for more than 0.8 s.
void ports_purge(PortTable& table, LoaderClient& loader);

bool ports_purge_pending(const PortTable& table);

/// One line per entry: "address label".
void ports_print_quick_list(const PortTable& table);
