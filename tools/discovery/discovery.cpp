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

void add_event(DiscoveryRun& run, const PortEntry& entry) {
  ClientValue port = discovery_port(entry);
  run.state.sent[entry.address] = client_text(port);
  client_send(run.client, {{"eventType", "add"}, {"port", std::move(port)}});
}

// A udev event that changes nothing the client sees (another node of the
// same board, a second look at the same one) is no change to report; a
// change goes once it has settled (discovery_tick), with what is known then.
void on_present(DiscoveryRun& run, const PortEntry& entry) {
  if (run.state.phase != DiscoveryPhase::SYNCING) return;
  const auto it = run.state.sent.find(entry.address);
  if (it != run.state.sent.end() && it->second == client_text(discovery_port(entry))) return;
  // Each change waits for the next one, so a plug's nodes give one add
  // however slowly they are handled; a port that keeps changing still goes
  // out within ADD_SETTLE_MAX_MS.
  const long long now = monotonic_ms();
  auto [it_settling, fresh] = run.state.settling.emplace(entry.address, DiscoveryState::Settling{now, now});
  it_settling->second.due = std::min(now + ADD_SETTLE_MS, it_settling->second.first + ADD_SETTLE_MAX_MS);
}

// A remove names the protocol too: the client keys its ports on address
// and protocol, and a remove without it would never clear the port.
void on_gone(DiscoveryRun& run, const PortEntry& entry) {
  run.state.sent.erase(entry.address);
  run.state.settling.erase(entry.address);
  if (run.state.phase != DiscoveryPhase::SYNCING) return;
  client_send(run.client, {{"eventType", "remove"},
                           {"port", {{"address", entry.address}, {"protocol", KESTRO_PROTOCOL}}}});
}

bool start_discovery(DiscoveryRun& run, std::string* fatal) {
  if (run.state.started) return true;
  run.state.started = true;
  ports_set_reporter(run.ports,
                     PortReporter{[&run](const PortEntry& e, const UsbDevice&) { on_present(run, e); },
                                  [&run](const PortEntry& e) { on_gone(run, e); }});
  std::string err;
  if (!usb_discovery_start(run.tree, run.loader, port_table_hooks(run.ports, run.loader), &err)) {
    *fatal = err;
    return false;
  }
  loader_session_flush(run.loader.session);
  return true;
}

const char* state_name(DiscoveryPhase s) {
  switch (s) {
    case DiscoveryPhase::WAITING_FOR_HELLO:
      return "before HELLO";
    case DiscoveryPhase::IDLING:
      return "idle";
    case DiscoveryPhase::RUNNING:
      return "started";
    case DiscoveryPhase::SYNCING:
      return "syncing";
  }
  return "";
}

void not_now(DiscoveryRun& run, const std::string& verb) {
  client_error(run.client, client_event_name(verb),
               "Command " + verb + " is not allowed while " + state_name(run.state.phase));
}

}  // namespace

ClientValue discovery_port(const PortEntry& e) {
  char vid[8], pid[8];
  std::snprintf(vid, sizeof vid, "0x%04x", e.vid & 0xFFFF);
  std::snprintf(pid, sizeof pid, "0x%04x", e.pid & 0xFFFF);
  // The client finds a board again by this after an upload or a reboot
  // into the bootloader. A board without a serial number is told by its USB
  // location, which stays while it is plugged in and no other board has.
  const std::string hardware_id = e.serial_number ? std::to_string(e.serial_number) : e.address;
  return {{"address", e.address},
          {"label", e.devnode + " " + usb_type_name(e.vid, e.pid, e.version)},
          {"protocol", KESTRO_PROTOCOL},
          {"protocolLabel", KESTRO_PROTOCOL_LABEL},
          {"hardwareId", hardware_id},
          {"properties",
           {{"vid", vid},
            {"pid", pid},
            {"serialNumber", std::to_string(e.serial_number)},
            {"boardName", model_name(e.model)}}}};
}

bool discovery_command(DiscoveryRun& run, std::string_view line, std::string* fatal) {
  ClientCommand command;
  if (!client_parse_or_refuse(run.client, line, command)) return true;
  const std::string& verb = command.verb;
  const DiscoveryPhase s = run.state.phase;
  if (verb == "QUIT") {
    client_answer_quit(run.client);
    return false;
  }
  if (verb == "HELLO") {
    if (s != DiscoveryPhase::WAITING_FOR_HELLO) return not_now(run, verb), true;
    if (client_answer_hello(run.client, command)) run.state.phase = DiscoveryPhase::IDLING;
    return true;
  }
  if (verb == "START") {
    if (s != DiscoveryPhase::IDLING) return not_now(run, verb), true;
    // The answer first: listing the bus takes longer than the client
    // should wait for it.
    client_ok(run.client, "start");
    if (!start_discovery(run, fatal)) return false;
    run.state.phase = DiscoveryPhase::RUNNING;
  } else if (verb == "LIST") {
    if (s != DiscoveryPhase::RUNNING) return not_now(run, verb), true;
    ClientValue ports = ClientValue::array();
    for (const PortEntry& e : run.ports.entries) ports.push_back(discovery_port(e));
    client_send(run.client, {{"eventType", "list"}, {"ports", std::move(ports)}});
  } else if (verb == "START_SYNC") {
    if (s != DiscoveryPhase::IDLING) return not_now(run, verb), true;
    // The boards found while the bus is listed go out in the bursts, after
    // the answer, never before it.
    client_ok(run.client, "start_sync");
    if (!start_discovery(run, fatal)) return false;
    run.state.phase = DiscoveryPhase::SYNCING;
    const long long now = monotonic_ms();
    run.state.bursts.clear();
    for (const int ms : SYNC_BURSTS_MS) run.state.bursts.push_back(now + ms);
  } else if (verb == "STOP") {
    if (s != DiscoveryPhase::RUNNING && s != DiscoveryPhase::SYNCING) return not_now(run, verb), true;
    run.state.phase = DiscoveryPhase::IDLING;
    run.state.bursts.clear();
    run.state.sent.clear();
    run.state.settling.clear();
    client_ok(run.client, "stop");
  } else {
    client_error(run.client, "command_error", "Command " + verb + " not supported");
  }
  loader_session_flush(run.loader.session);
  return true;
}

int discovery_timeout_ms(const DiscoveryRun& run) {
  long long soonest = -1;
  const long long now = monotonic_ms();
  auto sooner = [&](long long due) {
    const long long left = due > now ? due - now : 0;
    if (soonest < 0 || left < soonest) soonest = left;
  };
  for (const long long due : run.state.bursts) sooner(due);
  for (const auto& [address, settling] : run.state.settling) sooner(settling.due);
  const int purge = ports_purge_timeout_ms(run.ports);
  if (purge >= 0 && (soonest < 0 || purge < soonest)) soonest = purge;
  return static_cast<int>(soonest);
}

void discovery_tick(DiscoveryRun& run) {
  const long long now = monotonic_ms();
  bool burst = false;
  for (auto it = run.state.bursts.begin(); it != run.state.bursts.end();) {
    if (*it <= now) {
      burst = true;
      it = run.state.bursts.erase(it);
    } else {
      ++it;
    }
  }
  if (burst && run.state.phase == DiscoveryPhase::SYNCING)
    for (const PortEntry& e : run.ports.entries) add_event(run, e);
  for (auto it = run.state.settling.begin(); it != run.state.settling.end();) {
    if (it->second.due > now) {
      ++it;
      continue;
    }
    for (const PortEntry& e : run.ports.entries) {
      if (e.address != it->first || run.state.phase != DiscoveryPhase::SYNCING) continue;
      const auto sent = run.state.sent.find(e.address);
      if (sent == run.state.sent.end() || sent->second != client_text(discovery_port(e))) add_event(run, e);
    }
    it = run.state.settling.erase(it);
  }
  if (ports_purge_pending(run.ports) && ports_purge_timeout_ms(run.ports) == 0) {
    ports_purge(run.ports, run.loader);
    loader_session_flush(run.loader.session);
  }
}
