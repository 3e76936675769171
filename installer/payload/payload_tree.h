// Reading a staging tree into payload entries.
#pragma once

#include <string>
#include <vector>

#include "payload_order.h"

namespace payload_build {

/// The staging tree's folder of IDE 2.x platform texts (boards.txt and
/// platform.txt for the Boards Manager package), which the installer's
/// payload leaves out.
constexpr const char* IDE2_FOLDER = "ide2";

/// Walks the staging directory `root` (but for IDE2_FOLDER) and appends one entry per regular file
/// and per symbolic link. A symbolic link becomes a link entry: its target is
/// resolved relative to the link's own folder and must name a regular file
/// inside the tree (chains of links are followed to that file). Anything else
/// (a link to a folder or outside the tree, a device, a fifo) is an error,
/// appended to `errors` as "<path>: <reason>".
void tree_scan(const std::string& root, std::vector<SourceEntry>& entries, std::vector<std::string>& errors);

/// Appends an entry `name` with the bytes of the file `file` (the programs
/// that the build itself makes). A `name` inside a folder replaces the
/// tree's own file of that name, if there is one: the sample tree's
/// toolchain is a placeholder that the build's stand-in replaces.
void tree_add_file(const std::string& name, const std::string& file, std::vector<SourceEntry>& entries,
                   std::vector<std::string>& errors);

}  // namespace payload_build
