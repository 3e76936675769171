/*
 * Keeps a tree of supported boards in step with udev, each board holding the tty, hid, hidraw and
 * other usb nodes found below it. Start-up enumeration and monitor "add" events both run through
 * add and place, which file a node as a board or as a child of one, then call refresh to pick the
 * board's device node and model, then the changed hook. Removals and lost events edit the same
 * list in UsbTree. The monitor has to receive before the bus is enumerated, and a board has to be
 * in the tree before its children arrive.
 */
#include "usb_tree.h"

#include <libudev.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board_id.h"
#include "loader_connection.h"

// Frees the reference that UdevDevicePtr holds. Nodes returned by the parent lookups below belong
// to the child they were reached from, so they are never wrapped in this pointer.
void UdevDeviceUnref::operator()(udev_device* d) const { udev_device_unref(d); }
void UdevUnref::operator()(udev* u) const { udev_unref(u); }
void UdevMonitorUnref::operator()(udev_monitor* m) const { udev_monitor_unref(m); }

namespace {

// The monitor filter and the enumeration share this list, so both see the same kinds of node.
constexpr const char* SUBSYSTEMS[] = {"usb", "tty", "hid", "hidraw"};

const char* text_or_null(const char* s) { return s ? s : "(null)"; }

// A null string equals nothing, not even another null, so missing udev properties simply fail to
// match.
bool same(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

// The search starts at the node's parent, so a node that is itself a usb_interface gives -1, as
// does one with no interface above it.
int interface_number(udev_device* node) {
  udev_device* iface = udev_device_get_parent_with_subsystem_devtype(node, "usb", "usb_interface");
  if (!iface) return -1;
  return parse_interface_number(udev_device_get_sysattr_value(iface, "bInterfaceNumber"));
}

bool is_seremu_node(udev_device* node) {
  udev_device* hid = udev_device_get_parent_with_subsystem_devtype(node, "hid", nullptr);
  if (!hid) return false;
  const char* descriptor = udev_device_get_sysattr_value(hid, "report_descriptor");
  // The attribute arrives as a zero-terminated string without a length, so the matcher has to stop
  // at the terminator.
  return descriptor && is_seremu_descriptor(reinterpret_cast<const unsigned char*>(descriptor));
}

// The child that a pass picks, walking from the newest to the oldest.
template <typename Test>
udev_device* newest_child(UsbDevice& r, Test test) {
  for (auto it = r.children.rbegin(); it != r.children.rend(); ++it)
    if (test(it->device.get())) return it->device.get();
  return nullptr;
}

// Picks the node in three passes, each tried only when the one before found nothing: a tty, a
// hidraw node with a seremu descriptor, then any node on the interface that seremu_interface
// gives. A tty therefore wins even over a newer hidraw node. Every pass demands a devnode, so a
// chosen child always has one.
void refresh(LoaderClient& loader, UsbDevice& r) {
  udev_device* chosen = nullptr;
  if (!r.children.empty()) {
    chosen = newest_child(r, [](udev_device* c) {
      return same(udev_device_get_subsystem(c), "tty") && udev_device_get_devnode(c);
    });
    if (!chosen)
      chosen = newest_child(r, [](udev_device* c) {
        return same(udev_device_get_subsystem(c), "hidraw") && udev_device_get_devnode(c) &&
               is_seremu_node(c);
      });
    const int n = seremu_interface(r.vid, r.pid);
    // Product 0x0486 gives interface 1, while 0x0483 gives -1 and skips this pass. Without the
    // check, -1 would match children that have no interface number.
    if (!chosen && n >= 0)
      chosen = newest_child(
          r, [n](udev_device* c) { return udev_device_get_devnode(c) && interface_number(c) == n; });
  }
  std::string devnode;
  const char* subsystem = nullptr;
  int ifacenum = -1;
  if (chosen) {
    devnode = udev_device_get_devnode(chosen);
    subsystem = udev_device_get_subsystem(chosen);
    ifacenum = interface_number(chosen);
  } else if (const char* own = udev_device_get_devnode(r.device.get())) {
    devnode = own;
    subsystem = udev_device_get_subsystem(r.device.get());
  } else {
    devnode = "[no_device]";
  }
  // Cut before the comparison below, or an overlong name would look changed at every refresh.
  if (devnode.size() > DEVNODE_MAX) devnode.resize(DEVNODE_MAX);
  // Subsystem and interface number describe the chosen node, so they are replaced only together
  // with it. The stored name starts empty, which makes the first refresh fill them in.
  if (devnode != r.devnode) {
    r.devnode = devnode;
    r.has_subsystem = subsystem != nullptr;
    r.subsystem = subsystem ? subsystem : "";
    r.ifacenum = ifacenum;
    loader_verbose(loader.log, "  devnode=%s, subsystem=%s, ifacenum=%d\n", r.devnode.c_str(),
                   text_or_null(subsystem), ifacenum);
  }
  if (r.children.empty()) return;
  std::uint32_t model = 0;
  if (r.vid == KESTRO_VID && r.pid == PID_BOOTLOADER) {
    // Stops at the newest hid child whose descriptor names a model; a result of 0 lets the search
    // go on.
    for (auto it = r.children.rbegin(); it != r.children.rend() && !model; ++it) {
      udev_device* c = it->device.get();
      if (!same(udev_device_get_subsystem(c), "hid")) continue;
      const char* descriptor = udev_device_get_sysattr_value(c, "report_descriptor");
      if (descriptor) model = model_from_descriptor(reinterpret_cast<const unsigned char*>(descriptor));
    }
  }
  // Falls back to the USB version number. If that gives 0 too, a model found earlier stays in
  // place.
  if (!model) model = model_from_version(r.vid, r.pid, r.version);
  if (model && model != r.model) {
    r.model = model;
    loader_verbose(loader.log, "  model=%u (%s)\n", model, model_name(model));
  }
}

// Takes the device: true when the tree keeps it (and the tool heard of
// it), false when it is no board's and was freed.
bool place(UsbTree& tree, LoaderClient& loader, UdevDevicePtr owned) {
  udev_device* d = owned.get();
  const char* syspath = udev_device_get_syspath(d);
  const char* subsystem = udev_device_get_subsystem(d);
  if (!syspath || !subsystem) return false;
  const char* devtype = udev_device_get_devtype(d);
  std::uint32_t vid = 0, pid = 0, version = 0;
  // Interfaces are also in subsystem "usb", so the devtype is what tells a whole device from a
  // part of one.
  if (devtype && same(subsystem, "usb") && same(devtype, "usb_device")) {
    if (!read_usb_ids(d, vid, pid, version) || !is_supported(vid, pid)) return false;
    UsbDevice& r = tree.devices.emplace_back();
    r.location.assign(syspath, std::min(std::strlen(syspath), LOCATION_MAX));
    r.vid = vid;
    r.pid = pid;
    r.version = version;
    r.serial_number = serial_from_text(vid, pid, udev_device_get_sysattr_value(d, "serial"));
    // Only the ownership moves: d, syspath and the other strings stay valid, because the tree's
    // entry now keeps the device alive.
    r.device = std::move(owned);
    loader_verbose(loader.log, "add device: subsys=%s, type=%s, location=%s\n", subsystem, devtype, syspath);
    refresh(loader, r);
    tree.hooks.changed(r);
    return true;
  }
  udev_device* usb = udev_device_get_parent_with_subsystem_devtype(d, "usb", "usb_device");
  if (!usb || !read_usb_ids(usb, vid, pid, version) || !is_supported(vid, pid)) return false;
  const char* parent_path = udev_device_get_syspath(usb);
  if (!parent_path) return false;
  for (UsbDevice& r : tree.devices) {
    // Compares udev's full syspath, not the location field, which may have been cut to
    // LOCATION_MAX.
    if (!same(udev_device_get_syspath(r.device.get()), parent_path)) continue;
    r.children.emplace_back().device = std::move(owned);
    loader_verbose(loader.log, "add child:  subsys=%s, type=%s, location=%s\n", subsystem,
                   text_or_null(devtype), syspath);
    loader_verbose(loader.log, "  parent location=%s\n", parent_path);
    refresh(loader, r);
    tree.hooks.changed(r);
    return true;
  }
  // The parent is supported but not in the tree, so the child is dropped and freed on return.
  return false;
}

// What the tool hears of comes with a log flush from its hook; a device
// that is no board's asks the tool for one, as every event does.
bool add(UsbTree& tree, LoaderClient& loader, UdevDevicePtr owned) {
  return !place(tree, loader, std::move(owned));
}

// Walks the whole tree without stopping at a match, comparing the path with boards and with their
// children. The result is true even when nothing matched; only a missing syspath gives false.
bool remove(UsbTree& tree, LoaderClient& loader, udev_device* d) {
  const char* syspath = udev_device_get_syspath(d);
  if (!syspath) return false;
  for (auto it = tree.devices.begin(); it != tree.devices.end();) {
    // Taken before the erase, which invalidates the erased iterator and no other.
    auto next = std::next(it);
    if (same(udev_device_get_syspath(it->device.get()), syspath)) {
      // The hook runs before the erase, while the entry it is given still exists.
      tree.hooks.removed(*it);
      loader_verbose(loader.log, "del device: location=%s\n", syspath);
      tree.devices.erase(it);
    } else {
      bool changed = false;
      for (auto c = it->children.begin(); c != it->children.end();) {
        auto c_next = std::next(c);
        if (same(udev_device_get_syspath(c->device.get()), syspath)) {
          loader_verbose(loader.log, "del child: location=%s\n", syspath);
          it->children.erase(c);
          changed = true;
        }
        c = c_next;
      }
      // The lost child may have been the chosen node, so the choice is made again from those left.
      if (changed) refresh(loader, *it);
    }
    it = next;
  }
  return true;
}

void enumerate_bus(UsbTree& tree, LoaderClient& loader) {
  udev_enumerate* e = udev_enumerate_new(tree.context.get());
  if (!e) return;
  for (const char* s : SUBSYSTEMS) udev_enumerate_add_match_subsystem(e, s);
  udev_enumerate_scan_devices(e);
  for (udev_list_entry* entry = udev_enumerate_get_list_entry(e); entry;
       entry = udev_list_entry_get_next(entry)) {
    udev_device* d = udev_device_new_from_syspath(tree.context.get(), udev_list_entry_get_name(entry));
    // A node that vanished since the scan gives null and is skipped. The flush request that add
    // returns is not used here.
    if (d) add(tree, loader, UdevDevicePtr(d));
  }
  udev_enumerate_unref(e);
}

bool has_location(const std::list<UsbDevice>& devices, const std::string& location) {
  for (const UsbDevice& d : devices)
    if (d.location == location) return true;
  return false;
}

}  // namespace

// The kernel dropped events (the monitor's buffer overflowed in a burst):
// the tree no longer matches the bus. The bus is listed again, and the
// tool hears of the difference only.
void usb_tree_resynchronise(UsbTree& tree, LoaderClient& loader) {
  loader_verbose(loader.log, "udev events were lost, listing the bus again\n");
  // The old entries live on in this list until the end, so the removed hook can still read their
  // fields.
  std::list<UsbDevice> before = std::move(tree.devices);
  tree.devices.clear();
  UsbHooks hooks = std::move(tree.hooks);
  // Silent hooks keep the listing from reporting every board as new. They have to be callable,
  // since place calls changed unconditionally and an empty std::function would throw.
  tree.hooks = {[](const UsbDevice&) {}, [](const UsbDevice&) {}};
  enumerate_bus(tree, loader);
  tree.hooks = std::move(hooks);
  // Boards are matched by location alone, and removals are reported before arrivals. A board that
  // stayed gets a fresh UsbDevice without a hook call, so references to the old entry end here.
  for (const UsbDevice& d : before)
    if (!has_location(tree.devices, d.location)) tree.hooks.removed(d);
  for (const UsbDevice& d : tree.devices)
    if (!has_location(before, d.location)) tree.hooks.changed(d);
}

bool usb_discovery_start(UsbTree& tree, LoaderClient& loader, UsbHooks hooks, std::string* err) {
  tree.hooks = std::move(hooks);
  tree.context.reset(udev_new());
  if (!tree.context) {
    *err = "unable to use udev";
    return false;
  }
  tree.monitor.reset(udev_monitor_new_from_netlink(tree.context.get(), "udev"));
  if (tree.monitor) {
    // The filters are added before receiving is enabled, which is when libudev installs them on
    // the socket.
    for (const char* s : SUBSYSTEMS)
      udev_monitor_filter_add_match_subsystem_devtype(tree.monitor.get(), s, nullptr);
  }
  if (!tree.monitor || udev_monitor_enable_receiving(tree.monitor.get()) < 0) {
    *err = "unable to monitor udev events\n";
    return false;
  }
  enumerate_bus(tree, loader);
  return true;
}

int usb_monitor_fd(const UsbTree& tree) {
  return tree.monitor ? udev_monitor_get_fd(tree.monitor.get()) : -1;
}

bool usb_monitor_event(UsbTree& tree, LoaderClient& loader) {
  if (!tree.monitor) return false;
  // Cleared first, so that an ENOBUFS seen after a null result comes from this call and not from
  // an earlier one.
  errno = 0;
  UdevDevicePtr d(udev_monitor_receive_device(tree.monitor.get()));
  if (!d) {
    if (errno != ENOBUFS) return false;
    usb_tree_resynchronise(tree, loader);
    return true;
  }
  const char* action = udev_device_get_action(d.get());
  if (same(action, "add")) return add(tree, loader, std::move(d));
  // The event's device is only lent to remove and is freed when this function returns.
  if (same(action, "remove")) return remove(tree, loader, d.get());
  loader_verbose(loader.log, "unknown action: %s\n", text_or_null(action));
  return false;
}

// Both lambdas hold references, so the tree and the loader must outlive the returned part.
LoopPart usb_monitor_part(UsbTree& tree, LoaderClient& loader) {
  return LoopPart{[&tree](LoopWait& wait) { wait.watch(usb_monitor_fd(tree), POLLIN); },
                  [&tree, &loader](const LoopWait& wait) {
                    // An overflow shows as an error on the socket, and is read
                    // as one (ENOBUFS) to list the bus again.
                    if ((wait.revents(usb_monitor_fd(tree)) & (POLLIN | POLLERR | POLLHUP)) &&
                        usb_monitor_event(tree, loader))
                      loader_session_flush(loader.session);
                  }};
}
