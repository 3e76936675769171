// kestrokit: adds the Kestro boards to an Arduino IDE folder.
#include "command_line.h"
#include "ide2_command.h"
#include "library_select.h"
#include "options.h"
#include "payload.h"
#include "undo_commands.h"
#include "wizard.h"

int main(int argc, char** argv) {
  const InstallerOptions options = parse_installer_options(argc, argv);
  // Past this line the options agree with each other: --dir= and --ide2 are not both given, and at
  // most one of --check, --uninstall and --without= is.
  if (const int code = run_informational_options(options); code >= 0) return code;
  // Must stay ahead of the --check and --uninstall lines below, which pass options.dir on: in an
  // --ide2 run that pointer is nullptr.
  if (options.ide2) {
    const FixedLibraryList chosen(options.without);
    const Ide2Mode mode = options.check       ? Ide2Mode::CHECK
                          : options.uninstall ? Ide2Mode::UNINSTALL
                                              : Ide2Mode::INSTALL;
    return command_line_ide2(options.ide2_dir, mode, options.has_without ? &chosen : nullptr);
  }
  if (options.check) return command_line_check(options.dir);
  if (options.uninstall) return command_line_uninstall(options.dir);
  if (options.dir) {
    // Without --without= there is no list: every library is installed.
    const FixedLibraryList chosen(options.without);
    return command_line_install(options.dir, options.has_without ? &chosen : nullptr);
  }
  return wizard_run(argc, argv);
}
