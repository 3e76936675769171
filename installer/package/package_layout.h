// What the Kestro platform and its tools hold for IDE 2.x and arduino-cli:
// the files of the platform's folder and of each tool's folder, taken from
// the payload by the rules that place them for IDE 1.8.x. The package's
// archives are made from it, and kestrokit --ide2 writes it into a data
// folder: a tree that packages cleanly installs the same files.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "package_texts.h"

class LibraryList;

/// One file of the platform's folder or of a tool's.
struct LayoutFile {
  std::string path;  ///< below the platform's or the tool's own folder
  const unsigned char* bytes = nullptr;
  std::size_t size = 0;
  bool executable = false;  ///< 0755, otherwise 0644
  int source = -1;          ///< the payload entry the bytes are, or -1
};

/// A program of the build that is a tool of its own (the discovery, the
/// monitor): its name is the tool's and its one file's.
struct LayoutProgram {
  std::string name;
  std::string_view bytes;
};

/// The texts of the staging tree's ide2/ folder.
struct LayoutTexts {
  PackageFacts facts;
  std::string ide2_boards;    ///< ide2/boards.txt: keys after the release's boards.txt
  std::string platform_text;  ///< ide2/platform.txt
};

/// The platform and its tools. Files point into the payload, into
/// `boards_text` and into the programs' bytes, which must outlive it.
struct PlatformLayout {
  std::string release;       ///< the payload's newest release, whose placements are taken
  std::string version;       ///< the add-on's (kestrokit.txt)
  std::string architecture;  ///< the platform folder's name in hardware/PACKAGER/
  /// The release's boards.txt with the IDE 2.x keys after it; held apart so
  /// that moving the layout leaves the files pointing at it valid.
  std::unique_ptr<std::string> boards_text = std::make_unique<std::string>();
  std::vector<LayoutFile> platform;
  std::map<std::string, std::vector<LayoutFile>> tools;  ///< by tool name
};

/// The newest release the payload supports, or "" when it has none.
std::string layout_release();

/// The layout of the payload's newest release, with the optional libraries
/// `chosen` (nullptr: every one) and `programs` as tools of their own. Each
/// fault (no release, two entries at one path) is added to `errors`.
void package_layout(const LayoutTexts& texts, const LibraryList* chosen,
                    const std::vector<LayoutProgram>& programs, PlatformLayout& layout,
                    std::vector<std::string>& errors);
