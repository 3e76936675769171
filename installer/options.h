// The installer's command line: which mode runs, and what it is given.
#pragma once

#include <string>
#include <vector>

/// What the arguments ask for. The first --dir= wins; every --without= adds
/// its comma-separated names. Anything else is left to FLTK in wizard mode.
struct InstallerOptions {
  bool help = false, version = false, list = false;
  bool check = false, uninstall = false;
  const char* dir = nullptr;       ///< the text after the first "--dir=", or nullptr
  bool ide2 = false;               ///< --ide2 or --ide2=FOLDER: the IDE 2.x data folder
  const char* ide2_dir = nullptr;  ///< the text after "--ide2=", or nullptr for the clients' own
  bool has_without = false;
  std::vector<std::string> without;
};

InstallerOptions parse_installer_options(int argc, char** argv);

/// Runs --help, --version or --list when asked (printing to standard
/// output) and checks --without= against the optional libraries. Returns an
/// exit code when the program should end here, or -1 to go on.
int run_informational_options(const InstallerOptions& options);
