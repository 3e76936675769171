// kestrokit: adds the Kestro boards to an Arduino IDE folder.
#include "core/entry.h"
#include "core/install_check.h"
#include "core/library_select.h"
#include "core/payload.h"
#include "core/uninstall.h"
#include "options.h"
#include "wizard/wizard.h"

int main(int argc, char** argv) {
  payload_init();
  const InstallerOptions options = parse_installer_options(argc, argv);
  if (const int code = run_informational_options(options); code >= 0) return code;
  if (options.check) return command_line_check(options.dir);
  if (options.uninstall) return command_line_uninstall(options.dir);
  if (options.dir) {
    // Without --without= there is no list: every library is installed.
    FixedLibraryList chosen(options.without);
    if (options.has_without) library_list_attach(&chosen);
    const int code = command_line_install(options.dir);
    library_list_attach(nullptr);
    return code;
  }
  return wizard_run(argc, argv);
}
