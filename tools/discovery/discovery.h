// kestro_discovery: Kestro boards for Arduino IDE 2.x and arduino-cli, as a
// pluggable discovery (protocol version 1) on standard input and output,
// over the same USB discovery and debounce as kestro_ports.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "client_command.h"
#include "loader_connection.h"
#include "ports.h"
#include "usb_tree.h"

/// When the add events of every present board go out after a START_SYNC
/// answer, in milliseconds after it: never in the answer's own write, and
/// again for a client that consumed the answer late (a second add of a port
/// is an update to the client, not a second port).
constexpr int SYNC_BURSTS_MS[] = {2, 50, 250};

/// How long a port's changes settle before the client hears of them: a
/// plug brings the USB device, its interface and its tty within
/// milliseconds, and the client's port list would flicker through each
/// label and board name. The add goes ADD_SETTLE_MS after the last change,
/// and no later than ADD_SETTLE_MAX_MS after the first; it carries what is
/// known by then.
constexpr int ADD_SETTLE_MS = 150;
constexpr int ADD_SETTLE_MAX_MS = 1000;

/// Where the client's conversation stands.
enum class DiscoveryPhase { WAITING_FOR_HELLO, IDLING, RUNNING, SYNCING };

/// What the client has heard of the ports, and what it is yet to hear.
struct DiscoveryState {
  DiscoveryPhase phase = DiscoveryPhase::WAITING_FOR_HELLO;
  bool started = false;                     ///< a START or START_SYNC began the USB discovery
  std::map<std::string, std::string> sent;  ///< the last port object sent (its client_text), by address
  struct Settling {
    long long first = 0;  ///< on monotonic_ms(): the first change since the last add
    long long due = 0;    ///< on monotonic_ms(): when the add goes
  };
  std::map<std::string, Settling> settling;  ///< ports changed since their last add, by address
  std::vector<long long> bursts;             ///< when the pending bursts are due, on monotonic_ms()
};

/// One run of kestro_discovery, which its main owns and hands down.
struct DiscoveryRun {
  LoaderClient loader;
  ClientOutput client;
  UsbTree tree;
  PortTable ports;
  DiscoveryState state;
};

/// The port object of `entry`, as the client reads it in add and list.
ClientValue discovery_port(const PortEntry& entry);

/// Handles one command line and writes its answer. False once QUIT was
/// answered, or when udev cannot be used (`fatal` then holds the text to
/// end the tool with): the tool then ends.
bool discovery_command(DiscoveryRun& run, std::string_view line, std::string* fatal);

/// Milliseconds until discovery_tick has work (a burst, a port's change
/// settled, a board's debounce running out), or -1 when nothing waits.
int discovery_timeout_ms(const DiscoveryRun& run);

/// Sends the bursts and the settled changes, and reports the boards whose
/// debounce ran out.
void discovery_tick(DiscoveryRun& run);
