/*
 * Turns the argument list into an InstallerOptions, then decides whether the run ends before any
 * mode starts. Parsing never refuses anything: it records the arguments it knows and passes over
 * the rest. The second step prints what was asked for, or refuses options that do not go together
 * and library names that do not exist. It stops at the first rule that applies, so the order of
 * its tests settles what the user sees.
 */
#include "options.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "command_line.h"
#include "library_select.h"
#include "payload.h"
#include "validation.h"

namespace {

constexpr const char* USAGE =
    "Usage: kestrokit --dir=ARDUINO_FOLDER [--without=LIBRARY,...]\n"
    "       kestrokit --check --dir=ARDUINO_FOLDER\n"
    "       kestrokit --uninstall --dir=ARDUINO_FOLDER\n"
    "       kestrokit --ide2[=DATA_FOLDER] [--check | --uninstall | --without=LIBRARY,...]\n"
    "       kestrokit [FLTK options]\n"
    "       kestrokit --list | --help | --version\n"
    "\n"
    "Adds the Kestro boards to an Arduino IDE folder. Without --dir= the\n"
    "installer opens its window, where FLTK's options (-display, -geometry,\n"
    "-scheme, ...) apply.\n"
    "\n"
    "  --dir=FOLDER      install into the Arduino IDE folder FOLDER, without the window\n"
    "  --ide2            install into the data folder of Arduino IDE 2.x and arduino-cli, without\n"
    "                    the window or a network: directories.data of ~/.arduinoIDE/arduino-cli.yaml,\n"
    "                    or ~/.arduino15; --ide2=FOLDER names another\n"
    "  --without=A,B     with --dir= or --ide2: leave out these optional libraries (see --list)\n"
    "  --check           with --dir= or --ide2: compare the installed add-on with this installer's files;\n"
    "                    exit 0 when everything is as installed, 1 otherwise (writes nothing)\n"
    "  --uninstall       with --dir= or --ide2: remove the add-on and put back the IDE's own files; files\n"
    "                    changed since the install stay and are listed; exit 0 when the folder\n"
    "                    is back as the IDE shipped it, 1 otherwise\n"
    "  --list            print the supported Arduino releases and the optional libraries\n"
    "  --version         print the installer's version\n"
    "  --help            print this help\n"
    "\n"
    "--list, --version and --help do not combine with --dir=: where an argument begins\n"
    "with --dir=, the first such argument runs the install and they are ignored.\n";

// Splits `text` at its commas and appends each name not yet in `names`, so several --without=
// arguments add up in the order first given. Empty pieces are dropped: "A,,B,A" adds A and B, and
// an empty text adds nothing.
void add_names(const char* text, std::vector<std::string>& names) {
  for (const char* p = text;;) {
    const char* comma = std::strchr(p, ',');
    std::string name = comma ? std::string(p, comma) : std::string(p);
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    // The last piece has no comma after it. This is the loop's only way out, and it comes after
    // that piece was added.
    if (!comma) return;
    p = comma + 1;
  }
}

std::string known_libraries() {
  std::string known;
  for (const std::string& name : optional_libraries()) known += (known.empty() ? "" : ", ") + name;
  return known;
}

}  // namespace

InstallerOptions parse_installer_options(int argc, char** argv) {
  InstallerOptions o;
  // The loop below has no case for --dir=, so o.dir comes from this call alone.
  o.dir = find_dir_argument(argc, argv);
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "--help") == 0) {
      o.help = true;
    } else if (std::strcmp(a, "--version") == 0) {
      o.version = true;
    } else if (std::strcmp(a, "--list") == 0) {
      o.list = true;
    } else if (std::strcmp(a, "--check") == 0) {
      o.check = true;
    } else if (std::strcmp(a, "--uninstall") == 0) {
      o.uninstall = true;
    } else if (std::strcmp(a, "--ide2") == 0) {
      o.ide2 = true;
    } else if (std::string_view(a).starts_with("--ide2=")) {
      o.ide2 = true;
      // The first --ide2= wins, and a bare --ide2 before or after it does not clear its folder.
      // The 7 skips the length of "--ide2=". The result points into argv, so it is valid only as
      // long as argv is; "--ide2=" with nothing after it gives an empty text, not nullptr.
      if (!o.ide2_dir) o.ide2_dir = a + 7;
    } else if (std::string_view(a).starts_with("--without=")) {
      // Set even when no name follows: main then passes an empty list instead of nullptr.
      o.has_without = true;
      add_names(a + 10, o.without);
    }
  }
  return o;
}

int run_informational_options(const InstallerOptions& o) {
  // Tested before --help, so this conflict is reported even when help is asked for as well.
  if (o.ide2 && o.dir) {
    std::fputs("--dir= and --ide2 name different IDEs; give one of them\n", stderr);
    return 1;
  }
  // The first --dir= wins over every other argument; only --check,
  // --uninstall and --without= go with it.
  if (o.help && !o.dir) {
    std::fputs(USAGE, stdout);
    return 0;
  }
  if (o.version && !o.dir) {
    std::printf("Kestrokit %s\n", payload_version().c_str());
    return 0;
  }
  if (o.list && !o.dir) {
    std::printf("Supported Arduino releases: %s\n", supported_versions());
    std::printf("Optional libraries: %s\n", known_libraries().c_str());
    return 0;
  }
  // With --help, --version or --list and no --dir=, the run has already ended above, so "--check
  // --help" prints the help instead of this message.
  if ((o.check || o.uninstall) && !o.dir && !o.ide2) {
    std::fprintf(stderr, "%s needs the Arduino folder: kestrokit %s --dir=FOLDER\n",
                 o.check ? "--check" : "--uninstall", o.check ? "--check" : "--uninstall");
    return 1;
  }
  // Each bool adds 0 or 1, so the sum counts the kinds given: --check with --without=A makes 2 and
  // is refused, while two --without= arguments still count as 1.
  if (o.check + o.uninstall + o.has_without > 1) {
    std::fputs("--check, --uninstall and --without= each make a run of their own; give one of them\n",
               stderr);
    return 1;
  }
  if (o.has_without && !o.dir && !o.ide2) {
    std::fputs("--without= chooses libraries for --dir=; in the window, uncheck them on the library page\n",
               stderr);
    return 1;
  }
  const std::vector<std::string> known = optional_libraries();
  // Names must match exactly, upper and lower case included. The first unknown one ends the run
  // before anything is installed; an empty list passes.
  for (const std::string& name : o.without) {
    if (std::find(known.begin(), known.end(), name) == known.end()) {
      std::fprintf(stderr, "Unknown library \"%s\" in --without=; the optional libraries are: %s\n",
                   name.c_str(), known_libraries().c_str());
      return 1;
    }
  }
  return -1;
}
