// The udev-fed tree on a umockdev testbed.
#include "usb_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loader_connection.h"
#include "loader_peer_process.h"
#include "usb_testbed.h"

namespace {

std::string board(const std::string& port) {
  return "P: /devices/pci0000:00/usb1/" + port +
         "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: idVendor=16c0\nA: idProduct=0483\nA: "
         "bcdDevice=0275\n";
}

std::string location(const std::string& port) { return "/sys/devices/pci0000:00/usb1/" + port; }

// When the monitor overflows, the events of a burst are lost: here one
// board left and another came without a word. Listing the bus again
// reports just that, and nothing for the board that stayed.
TEST(UsbTreeTest, ListingTheBusAgainReportsOnlyTheDifference) {
  enter_private_network();  // the log never meets a real loader
  LoaderClient loader;
  UsbTree tree;
  std::vector<std::string> changed, removed;
  const UsbHooks hooks{[&](const UsbDevice& d) { changed.push_back(d.location); },
                       [&](const UsbDevice& d) { removed.push_back(d.location); }};
  UsbTestbed testbed;
  testbed.add(board("1-2"));
  testbed.add(board("1-3"));
  std::string err;
  ASSERT_TRUE(usb_discovery_start(tree, loader, hooks, &err)) << err;
  EXPECT_EQ(changed, (std::vector<std::string>{location("1-2"), location("1-3")}));

  changed.clear();
  testbed.remove(location("1-3"));
  testbed.add(board("1-4"));
  usb_tree_resynchronise(tree, loader);
  EXPECT_EQ(removed, std::vector<std::string>{location("1-3")});
  EXPECT_EQ(changed, std::vector<std::string>{location("1-4")});
  ASSERT_EQ(tree.devices.size(), 2u);
  EXPECT_EQ(tree.devices.front().location, location("1-2"));
}

}  // namespace
