// One install run into one Arduino folder, driven alike by the command line
// (all entries at once) and the wizard (in batches from its idle callback).
// The run is an object of its caller's, so a retry after a failure starts
// from a new one and never sees what the failed run left in memory.
#pragma once

#include <memory>
#include <string>

#include "backup.h"
#include "confined.h"
#include "entry_router.h"
#include "jar_patch.h"
#include "write_pool.h"

struct InstallRun {
  ConfinedFolder folder;             ///< open, with its lock, from install_begin to install_end
  PlanInputs plan;                   ///< what the run places
  JarPatch jar;                      ///< the jar it is patching
  std::unique_ptr<WritePool> files;  ///< the plain files, written on every core
  FoundFiles found;                  ///< what the backup found where it prepared for a write
  bool folders_checked = false;      ///< the folders written into were found still in place
  bool antivirus = false;  ///< the entry placed last is one that anti-virus software is known to block
};

/// Opens the Arduino folder `path` (ending in "/") as `folder` and takes its
/// install lock, as every run that reads or writes the folder does. False
/// with `err` set: another run holds the lock, or the folder is gone or
/// cannot be opened.
bool open_target_folder(const char* path, ConfinedFolder& folder, std::string* err);

/// Starts `run` into `path` (validated before): opens the folder, takes its
/// lock and keeps what --uninstall needs. `plan` says what the run places.
/// False with `err` set, and the folder closed again.
bool install_begin(InstallRun& run, const char* path, const PlanInputs& plan, std::string* err);

/// Between install_begin and install_commit, each entry goes through
/// install_entry in index order (the wizard does it in batches): queues it
/// to be written as a file, stages it into a jar, deletes the installed file
/// it marks as obsolete, or skips it. Everything else waits until the files
/// queued before it are written, and the files that say an install is done
/// (Placement::finishes) come after all the rest, once every folder written
/// into is found still at its path. False with `err` set on failure: the
/// failure first in install order, with every entry before it placed.
bool install_entry(InstallRun& run, int index, std::string* err);

/// Ends the entries: waits for the queued files, commits the last open jar
/// and removes the temporary files that killed runs left in the folders
/// written into. False with `err` set. The
/// folder stays open for the wizard's follow-up steps (preferences,
/// obsolete libraries) until install_end().
bool install_commit(InstallRun& run, std::string* err);

/// Ends the run: drops a jar that was never committed, without writing it,
/// closes the folder and gives up the lock. Safe to call twice.
void install_end(InstallRun& run);

/// The whole run for the command line: begin, every entry, commit, end.
bool install_all(const char* path, const PlanInputs& plan, std::string* err);
