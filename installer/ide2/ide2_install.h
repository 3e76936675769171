// Kestro boards for Arduino IDE 2.x and arduino-cli, written into their
// data folder from kestrokit's own files, with no network: the platform
// and its tools laid out as the client's own install of this release's
// package leaves them, with its installed-platform record.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "installed_record.h"
#include "package_layout.h"

class LibraryList;

/// What an install places: the layout and where each part of it goes.
struct Ide2Plan {
  LayoutTexts texts;
  PlatformLayout layout;
  std::string record_text;  ///< installed.json, as the client would write it
  InstalledRecord record;
  std::string platform_dir;  ///< below the data folder: packages/P/hardware/ARCH/VERSION
  std::vector<std::pair<std::string, std::string>>
      tool_dirs;  ///< tool name, its folder below the data folder
};

/// Whether this installer was built with the IDE 2.x files (a vendor tree
/// without ide2/ makes an installer for IDE 1.8.x alone).
bool ide2_carried();

/// The plan from kestrokit's IDE 2.x files, with the optional libraries
/// `chosen` (nullptr: every one). False with `err` set when the files do not
/// make a platform (a build fault: the record and the payload disagree).
bool ide2_plan(const LibraryList* chosen, Ide2Plan& plan, std::string* err);

/// Installs `plan` into the data folder `data` (absolute), making it when
/// it is missing. Every file goes first into a folder of its own below
/// packages/P/, and each finished release folder is then renamed into
/// place; any failure puts back what was there and removes the rest, so
/// the data folder is as it was. Run as root, what it makes belongs to the
/// data folder's owner. A newer release of the platform there is refused
/// (`refusal` gets the lines to show). False with `err` set.
bool ide2_install(const std::string& data, const Ide2Plan& plan, std::vector<std::string>& refusal,
                  std::string* err);

/// What --check finds: each file of the plan that is missing or differs.
struct Ide2Check {
  bool installed = false;  ///< the platform's folder is there
  long files = 0;          ///< files checked
  std::vector<std::string> differences;
};

/// Compares the data folder with `plan`, writing nothing; an optional
/// library whose folder is not there at all was left out of the install and
/// is not compared. False with `err` set when the folder cannot be read.
bool ide2_check(const std::string& data, const Ide2Plan& plan, Ide2Check& out, std::string* err);

/// Removes the platform's folder and the tools' folders of `plan` from
/// `data`, and the folders above them left empty. `removed` tells whether
/// there was anything to remove. False with `err` set.
bool ide2_uninstall(const std::string& data, const Ide2Plan& plan, bool& removed, std::string* err);
