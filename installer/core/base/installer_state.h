// What a front end (the command line or the wizard) hands to a run: the
// Arduino folder it chose and what that folder's validation found.
#pragma once

#include <string>

#include "folder_path.h"

/// A front end's state: the Arduino folder of this run and what its
/// validation found, set by a command or the wizard's folder page and passed
/// on to the run.
struct InstallerState {
  char target_folder[TARGET_FOLDER_SIZE] = {};  ///< the Arduino folder, ending in "/"
  int arduino_version = 0;                      ///< version code of the last validation
  std::string release;                          ///< the release it found ("1.8.19"); empty: none
};
