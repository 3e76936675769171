// The udev-fed tree of Kestro boards and their interfaces.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>

#include "tool_loop.h"

struct LoaderClient;

struct udev;
struct udev_device;
struct udev_monitor;

constexpr std::size_t LOCATION_MAX = 239;
constexpr std::size_t DEVNODE_MAX = 1023;

struct UdevDeviceUnref {
  void operator()(udev_device* d) const;
};
using UdevDevicePtr = std::unique_ptr<udev_device, UdevDeviceUnref>;
struct UdevUnref {
  void operator()(udev* u) const;
};
struct UdevMonitorUnref {
  void operator()(udev_monitor* m) const;
};

/// One udev node below a board's USB device (an interface, tty, hid or
/// hidraw node).
struct UsbChild {
  UdevDevicePtr device;
};

/// One supported USB device that is present.
struct UsbDevice {
  std::string location;  ///< syspath of the USB device, at most 239 characters
  std::string devnode;   ///< chosen node, "[no_device]", or empty before the first refresh
  std::uint32_t vid = 0, pid = 0, version = 0;
  std::uint32_t model = 0;
  std::uint32_t serial_number = 0;  ///< from the USB serial-number text (serial_from_text), or 0
  UdevDevicePtr device;
  bool has_subsystem = false;
  std::string subsystem;  ///< subsystem of the chosen node, when has_subsystem
  int ifacenum = -1;
  std::list<UsbChild> children;  ///< oldest first
};

/// The tool's two hooks: a device appeared or changed, and a device is about
/// to go (every field still valid). Each binds the part of the tool's run
/// that it updates.
struct UsbHooks {
  std::function<void(const UsbDevice&)> changed;
  std::function<void(const UsbDevice&)> removed;
};

/// One tool's view of the bus: the udev monitor and the supported devices
/// present, which its run owns and hands to the functions below. Empty (no
/// monitor, no devices) until usb_discovery_start.
struct UsbTree {
  std::unique_ptr<udev, UdevUnref> context;
  std::unique_ptr<udev_monitor, UdevMonitorUnref> monitor;
  std::list<UsbDevice> devices;  ///< in order of arrival
  UsbHooks hooks;
};

/// Creates the udev context and monitor (receiving before the enumeration
/// starts, so a board plugged in meanwhile is not missed), enumerates the
/// present devices through the hooks, logging to `loader`'s log. The tool
/// then hands its log to the loader. False, with `err` the text to end the
/// tool with, when udev cannot be used.
bool usb_discovery_start(UsbTree& tree, LoaderClient& loader, UsbHooks hooks, std::string* err);

/// The monitor's descriptor, readable when an event waits; -1 before
/// usb_discovery_start.
int usb_monitor_fd(const UsbTree& tree);

/// Receives and handles one monitor event. True where the tool is to hand
/// its log to the loader now: after a removal, a device that is no board's,
/// or a new listing of the bus (a board's arrival goes to the hook, which
/// decides).
bool usb_monitor_event(UsbTree& tree, LoaderClient& loader);

/// `tree`'s monitor as one part of a tool's loop: once usb_discovery_start has
/// run, it waits on the monitor and handles each event, and asks the
/// loader session for a delivery where usb_monitor_event says so.
LoopPart usb_monitor_part(UsbTree& tree, LoaderClient& loader);

/// Lists the bus again and reports the difference through the hooks: a
/// removal for each board that left, a change for each that appeared,
/// nothing for boards that stayed. A monitor overflow (ENOBUFS, events
/// lost) calls it; tests call it directly, since no emulated monitor can
/// overflow. The tool then hands its log to the loader.
void usb_tree_resynchronise(UsbTree& tree, LoaderClient& loader);
