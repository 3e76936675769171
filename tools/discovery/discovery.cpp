#include "discovery.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "board_id.h"
#include "client_command.h"
#include "loader_connection.h"
#include "loader_session.h"
#include "tool_clock.h"
#include "usb_tree.h"

namespace {

enum class State { ALIVE, IDLING, RUNNING, SYNCING };

struct DiscoveryState {
  State state = State::ALIVE;
  bool started = false;
  std::map<std::string, std::string> sent;  // the last port object sent, by address
  struct Settling {
    long long first = 0, due = 0;  // on monotonic_ms(): the first change since the last add, and when it goes
  };
  std::map<std::string, Settling> settling;  // ports changed since their last add, by address
  std::vector<long long> bursts;             // when the pending bursts are due, on monotonic_ms()
};

DiscoveryState discovery;

void add_event(const PortEntry& entry) {
  std::string port = discovery_port_json(entry);
  client_send("{\"eventType\":\"add\",\"port\":" + port + "}");
  discovery.sent[entry.address] = std::move(port);
}

// A udev event that changes nothing the client sees (another node of the
// same board, a second look at the same one) is no change to report; a
// change goes once it has settled (discovery_tick), with what is known then.
void on_present(const PortEntry& entry, const UsbDevice&) {
  if (discovery.state != State::SYNCING) return;
  const auto it = discovery.sent.find(entry.address);
  if (it != discovery.sent.end() && it->second == discovery_port_json(entry)) return;
  // Each change waits for the next one, so a plug's nodes give one add
  // however slowly they are handled; a port that keeps changing still goes
  // out within ADD_SETTLE_MAX_MS.
  const long long now = monotonic_ms();
  auto [it_settling, fresh] = discovery.settling.emplace(entry.address, DiscoveryState::Settling{now, now});
  it_settling->second.due = std::min(now + ADD_SETTLE_MS, it_settling->second.first + ADD_SETTLE_MAX_MS);
}

// A remove names the protocol too: the client keys its ports on address
// and protocol, and a remove without it would never clear the port.
void on_gone(const PortEntry& entry) {
  discovery.sent.erase(entry.address);
  discovery.settling.erase(entry.address);
  if (discovery.state != State::SYNCING) return;
  client_send("{\"eventType\":\"remove\",\"port\":{\"address\":\"" + json_text(entry.address) +
              "\",\"protocol\":\"" + KESTRO_PROTOCOL + "\"}}");
}

bool start_discovery(LoaderClient& loader, std::string* fatal) {
  if (discovery.started) return true;
  discovery.started = true;
  ports_set_reporter(PortReporter{on_present, on_gone});
  std::string err;
  if (!usb_discovery_start(loader, UsbHooks{port_add, port_gone}, &err)) {
    *fatal = err;
    return false;
  }
  loader_session_flush(loader.session);
  return true;
}

const char* state_name(State s) {
  switch (s) {
    case State::ALIVE:
      return "before HELLO";
    case State::IDLING:
      return "idle";
    case State::RUNNING:
      return "started";
    case State::SYNCING:
      return "syncing";
  }
  return "";
}

void not_now(const std::string& verb) {
  client_error(client_event_name(verb),
               "Command " + verb + " is not allowed while " + state_name(discovery.state));
}

}  // namespace

std::string discovery_port_json(const PortEntry& e) {
  char ids[96];
  std::snprintf(ids, sizeof ids, "\"vid\":\"0x%04x\",\"pid\":\"0x%04x\",\"serialNumber\":\"%u\"",
                e.vid & 0xFFFF, e.pid & 0xFFFF, e.serial_number);
  // The client finds a board again by this after an upload or a reboot
  // into the bootloader. A board without a serial number is told by its USB
  // location, which stays while it is plugged in and no other board has.
  const std::string hardware_id = e.serial_number ? std::to_string(e.serial_number) : e.address;
  return "{\"address\":\"" + json_text(e.address) + "\",\"label\":\"" +
         json_text(e.devnode + " " + usb_type_name(e.vid, e.pid, e.version)) + "\",\"protocol\":\"" +
         KESTRO_PROTOCOL + "\",\"protocolLabel\":\"" + KESTRO_PROTOCOL_LABEL + "\",\"hardwareId\":\"" +
         json_text(hardware_id) + "\",\"properties\":{" + ids + ",\"boardName\":\"" +
         json_text(model_name(e.model)) + "\"}}";
}

bool discovery_command(LoaderClient& loader, std::string_view line, std::string* fatal) {
  ClientCommand command;
  if (!client_parse_or_refuse(line, command)) return true;
  const std::string& verb = command.verb;
  const State s = discovery.state;
  if (verb == "QUIT") {
    client_ok("quit");
    return false;
  }
  if (verb == "HELLO") {
    if (s != State::ALIVE) return not_now(verb), true;
    if (hello_version(command) == 0) return client_error("hello", "Invalid HELLO command"), true;
    discovery.state = State::IDLING;
    client_send("{\"eventType\":\"hello\",\"protocolVersion\":1,\"message\":\"OK\"}");
    return true;
  }
  if (verb == "START") {
    if (s != State::IDLING) return not_now(verb), true;
    // The answer first: listing the bus takes longer than the client
    // should wait for it.
    client_ok("start");
    if (!start_discovery(loader, fatal)) return false;
    discovery.state = State::RUNNING;
  } else if (verb == "LIST") {
    if (s != State::RUNNING) return not_now(verb), true;
    std::string ports;
    for (const PortEntry& e : ports_entries()) ports += (ports.empty() ? "" : ",") + discovery_port_json(e);
    client_send("{\"eventType\":\"list\",\"ports\":[" + ports + "]}");
  } else if (verb == "START_SYNC") {
    if (s != State::IDLING) return not_now(verb), true;
    // The boards found while the bus is listed go out in the bursts, after
    // the answer, never before it.
    client_ok("start_sync");
    if (!start_discovery(loader, fatal)) return false;
    discovery.state = State::SYNCING;
    const long long now = monotonic_ms();
    discovery.bursts.clear();
    for (const int ms : SYNC_BURSTS_MS) discovery.bursts.push_back(now + ms);
  } else if (verb == "STOP") {
    if (s != State::RUNNING && s != State::SYNCING) return not_now(verb), true;
    discovery.state = State::IDLING;
    discovery.bursts.clear();
    discovery.sent.clear();
    discovery.settling.clear();
    client_ok("stop");
  } else {
    client_error("command_error", "Command " + verb + " not supported");
  }
  loader_session_flush(loader.session);
  return true;
}

int discovery_timeout_ms() {
  long long soonest = -1;
  const long long now = monotonic_ms();
  auto sooner = [&](long long due) {
    const long long left = due > now ? due - now : 0;
    if (soonest < 0 || left < soonest) soonest = left;
  };
  for (const long long due : discovery.bursts) sooner(due);
  for (const auto& [address, settling] : discovery.settling) sooner(settling.due);
  const int purge = ports_purge_timeout_ms();
  if (purge >= 0 && (soonest < 0 || purge < soonest)) soonest = purge;
  return static_cast<int>(soonest);
}

void discovery_tick(LoaderClient& loader) {
  const long long now = monotonic_ms();
  bool burst = false;
  for (auto it = discovery.bursts.begin(); it != discovery.bursts.end();) {
    if (*it <= now) {
      burst = true;
      it = discovery.bursts.erase(it);
    } else {
      ++it;
    }
  }
  if (burst && discovery.state == State::SYNCING)
    for (const PortEntry& e : ports_entries()) add_event(e);
  for (auto it = discovery.settling.begin(); it != discovery.settling.end();) {
    if (it->second.due > now) {
      ++it;
      continue;
    }
    for (const PortEntry& e : ports_entries()) {
      if (e.address != it->first || discovery.state != State::SYNCING) continue;
      const auto sent = discovery.sent.find(e.address);
      if (sent == discovery.sent.end() || sent->second != discovery_port_json(e)) add_event(e);
    }
    it = discovery.settling.erase(it);
  }
  if (ports_purge_pending() && ports_purge_timeout_ms() == 0) {
    ports_purge(loader);
    loader_session_flush(loader.session);
  }
}

int discovery_monitor_fd() { return discovery.started ? usb_monitor_fd() : -1; }
