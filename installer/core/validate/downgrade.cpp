/*
 * Compares the number in a folder's lib/kestrokit.txt with the payload's own version and refuses
 * the folder when the installed one is newer. A step that yields no number, such as a missing file
 * or plain text, allows the install.
 */
#include "downgrade.h"

#include <cstdio>
#include <memory>

#include "error_report.h"
#include "file_io.h"
#include "payload.h"

bool downgrade_guard(ValidationLog* log, const char* folder) {
  float own = 0;
  if (std::sscanf(payload_version().c_str(), "%f", &own) != 1) return true;
  char path[INSTALLED_VERSION_PATH_SIZE];
  std::snprintf(path, sizeof path, "%slib/kestrokit.txt", folder);
  char line[INSTALLED_VERSION_PATH_SIZE];
  {
    // Only a regular file counts, opened without blocking: a FIFO here
    // would otherwise hang the validation.
    unique_file f(fopen_regular(path));
    if (!f || !std::fgets(line, sizeof line, f.get())) return true;
  }
  float installed = 0;
  if (std::sscanf(line, "%f", &installed) != 1) return true;
  // The margin of 0.0001 keeps nearly equal values from counting as newer. Versions compare as
  // decimals: against 1.57, an installed 1.58 is refused, but 1.100 reads as 1.1 and passes.
  if (static_cast<double>(installed) <= static_cast<double>(own) + 0.0001) return true;
  log_printf(log, "     Kestrokit %.2f is installed in this copy of Arduino !!!\n",
             static_cast<double>(installed));
  log_printf(log, "     This installer can not be used to downgrade, because it\n");
  log_printf(log, "     is not able to anticipate and delete files added by future\n");
  log_printf(log, "     versions.  To downgrade, please extract a fresh copy of\n");
  log_printf(log, "     Arduino, then run this installer on the fresh copy.\n");
  return false;
}
