/*
 * Keeps the table of boards seen on the USB bus and reports their coming and going, to a reporter
 * where one is set, or else as JSON on standard output. The hooks of port_table_hooks feed it: an
 * arrival is reported at once, while a departure only marks the entry offline. ports_purge, which
 * the tool's loop must call while purge_pending is set, reports and erases entries that stayed
 * offline longer than PURGE_AGE_S. A board that returns to its location before that keeps its
 * entry, and no removal is reported.
 */
#include "ports.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "board_id.h"
#include "loader_connection.h"
#include "tool_clock.h"

namespace {

// The IDE 1.8.x port list's fixed format carries a serial number of 0 for
// every board; the IDE 2.x discovery reports the real one.
constexpr unsigned IDE18_SERIAL_NUMBER = 0;

// Modes other than the two JSON ones print nothing here, as the quick list is printed from the
// finished table. The ids are padded to four hex digits: 0x477 prints as 0477.
void print_present(PortsMode mode, const PortEntry& e, const UsbDevice& d) {
  const std::string address = json_escaped(e.address);
  if (mode == PortsMode::JsonOld) {
    std::printf(
        "{\n  \"address\": \"%s\",\n  \"online\": true,\n  \"label\": \"%s\",\n  \"vid\": \"%04X\",\n"
        "  \"pid\": \"%04X\",\n  \"iserial\": \"%u\",\n  \"boardName\": \"%s\",\n  \"protocol\": "
        "\"Kestro\"\n}\n",
        address.c_str(), json_escaped(e.label).c_str(), d.vid, d.pid, IDE18_SERIAL_NUMBER,
        model_name(e.model));
  } else if (mode == PortsMode::JsonNew) {
    std::printf(
        "{\n  \"eventType\": \"add\",\n  \"port\": {\n    \"address\": \"%s\",\n    \"protocol\": "
        "\"Kestro\",\n"
        "    \"protocolLabel\": \"Kestro Ports\",\n    \"boardName\": \"%s\",\n    \"label\": \"%s %s\",\n"
        "    \"identificationPrefs\": {\n    },\n    \"prefs\": {\n      \"vendorId\": \"%04X\",\n"
        "      \"productId\": \"%04X\",\n      \"serialNumber\": \"%u\"\n    },\n    \"online\": \"true\"\n  "
        "}\n}\n",
        address.c_str(), model_name(e.model), json_escaped(d.devnode).c_str(),
        usb_type_name(d.vid, d.pid, d.version), d.vid, d.pid, IDE18_SERIAL_NUMBER);
  } else {
    return;
  }
  // Standard output to a pipe is buffered in full, so without the flush the client would not see
  // the event until much later.
  std::fflush(stdout);
}

void print_gone(PortsMode mode, const PortEntry& e) {
  const std::string address = json_escaped(e.address);
  if (mode == PortsMode::JsonOld)
    std::printf("{\n  \"address\": \"%s\",\n  \"online\": false\n}\n", address.c_str());
  else if (mode == PortsMode::JsonNew)
    std::printf(
        "{\n  \"eventType\": \"remove\",\n  \"port\": {\n    \"address\": \"%s\",\n    \"online\": "
        "\"false\"\n  }\n}\n",
        address.c_str());
  else
    return;
  std::fflush(stdout);
}

}  // namespace

void ports_set_mode(PortTable& table, PortsMode mode) {
  table.mode = mode;
  // Setting a mode drops the reporter, so a tool that wants its own must set it after the mode.
  table.reporter = PortReporter{};
}

void ports_set_reporter(PortTable& table, PortReporter reporter) { table.reporter = std::move(reporter); }

int ports_purge_timeout_ms(const PortTable& table) {
  // -1 is poll's value for waiting without a limit.
  if (!table.purge_pending) return -1;
  const timespec t = monotonic_now();
  // If each offline board has come back meanwhile, the wait is the full PURGE_AGE_S, and the purge
  // after it clears the flag.
  double soonest = PURGE_AGE_S;
  // The entry closest to its end decides: with 0.25 s left the result is 250 + 1 = 251 ms.
  for (const PortEntry& e : table.entries)
    if (!e.online) soonest = std::min(soonest, PURGE_AGE_S - seconds_between(e.time, t));
  // A millisecond past the age, so that the purge finds the entry old enough.
  return soonest <= 0 ? 0 : static_cast<int>(soonest * 1000) + 1;
}

std::string json_escaped(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\u%04x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void port_add(PortTable& table, LoaderClient& loader, const UsbDevice& d) {
  if (d.vid == KESTRO_VID && d.pid == 0x0477) {
    loader_verbose(loader.log, "ignoring wakebox\n");
    return;
  }
  // Unlike the id above, this one is ignored only with this exact version; other versions of it
  // are listed.
  if (d.vid == KESTRO_VID && d.pid == 0x0476 && d.version == 0x9999) {
    loader_verbose(loader.log, "ignoring hubflipper\n");
    return;
  }
  // The location identifies a board, so one that comes back or changes its USB type there updates
  // its entry instead of adding a second.
  PortEntry* entry = nullptr;
  for (PortEntry& e : table.entries)
    if (e.address == d.location) {
      entry = &e;
      break;
    }
  if (!entry) {
    entry = &table.entries.emplace_back();
    entry->address = d.location.substr(0, ADDRESS_MAX);
  }
  entry->online = 1;
  entry->time = monotonic_now();
  // A device that reports no model keeps the one its entry already has, so the label still names
  // the board.
  if (d.model) entry->model = d.model;
  entry->devnode = d.devnode;
  entry->vid = d.vid;
  entry->pid = d.pid;
  entry->version = d.version;
  entry->serial_number = d.serial_number;
  char label[LABEL_MAX + 1];
  // snprintf cuts a label that is too long at LABEL_MAX characters and still ends it with a null.
  std::snprintf(label, sizeof label, "%s (%s) %s", d.devnode.c_str(), model_name(entry->model),
                usb_type_name(d.vid, d.pid, d.version));
  entry->label = label;
  loader_verbose(loader.log, "usb_add: %s\n", label);
  if (table.reporter.present)
    table.reporter.present(*entry, d);
  else
    print_present(table.mode, *entry, d);
}

void port_gone(PortTable& table, const UsbDevice& d) {
  for (PortEntry& e : table.entries) {
    if (e.address != d.location) continue;
    e.online = 0;
    // The time now holds the moment of leaving, from which the purge counts the age; a further
    // report for the same location starts it anew.
    e.time = monotonic_now();
    table.purge_pending = true;
  }
}

UsbHooks port_table_hooks(PortTable& table, LoaderClient& loader) {
  // The hooks hold references, so the table and the loader must outlive them.
  return UsbHooks{[&table, &loader](const UsbDevice& d) { port_add(table, loader, d); },
                  [&table](const UsbDevice& d) { port_gone(table, d); }};
}

void ports_purge(PortTable& table, LoaderClient& loader) {
  const timespec t = monotonic_now();
  bool waiting = false;
  for (auto it = table.entries.begin(); it != table.entries.end();) {
    // The next position is taken first, because erasing an entry ends the use of its own iterator.
    auto next = std::next(it);
    if (!it->online) {
      const double age = seconds_between(it->time, t);
      if (age > PURGE_AGE_S) {
        loader_verbose(loader.log, "purge, name=%s, loc=%s, age=%.3f\n", it->label.c_str(),
                       it->address.c_str(), age);
        // The report comes before the erase, as it reads the entry's address.
        if (table.reporter.gone)
          table.reporter.gone(*it);
        else
          print_gone(table.mode, *it);
        table.entries.erase(it);
      } else {
        waiting = true;
      }
    }
    it = next;
  }
  // The flag stays set only while some entry is offline but not yet old enough, so the loop's
  // timed wake-ups stop with the last one.
  table.purge_pending = waiting;
}

bool ports_purge_pending(const PortTable& table) { return table.purge_pending; }

void ports_print_quick_list(const PortTable& table) {
  for (const PortEntry& e : table.entries) std::printf("%s %s\n", e.address.c_str(), e.label.c_str());
  std::fflush(stdout);
}
