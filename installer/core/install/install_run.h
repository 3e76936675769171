// One install run into one Arduino folder, driven alike by the command line
// (all entries at once) and the wizard (in batches from its idle callback).
// The run owns its state and starts clean every time, so a retry after a
// failure never sees what the failed run left in memory.
#pragma once

#include "entry_router.h"
#include "folder_path.h"

/// Opens the Arduino folder `folder` (ending in "/") as the confined root
/// and takes its install lock, as every run that reads or writes the folder
/// does. Returns 0, or a negative value after report_error (another run
/// holds the lock, or the folder cannot be opened).
int open_target_folder(const char* folder);

/// Starts a run into `folder` (validated before): drops what an earlier run
/// left, opens the folder and takes its install
/// lock. Returns 0, or a negative value after report_error (another install
/// into the same folder holds the lock, or the folder cannot be opened).
/// `plan` says what the run places (the release, the libraries chosen).
int install_begin(const char* folder, const PlanInputs& plan);

/// Between install_begin and install_commit, each entry goes through
/// install_entry in index order (the wizard does it in batches): the run's
/// route_entry, with the plan inputs that install_begin was given (the
/// folder argument is the run's target folder). Returns what route_entry
/// does.
int install_entry(const char* folder, int index);

/// The whole run for the command line: begin, every entry, commit, end.
/// Returns 0, or a negative value after report_error.
int install_all(const char* folder, const PlanInputs& plan);

/// Ends the entries: commits the last open jar explicitly. Returns 0, or a
/// negative value after report_error. The folder stays open for the
/// wizard's follow-up steps (preferences, obsolete libraries) until
/// install_end().
int install_commit();

/// Ends the run: drops a jar that was never committed, without writing it,
/// closes the folder and gives up the lock. Safe to call twice.
void install_end();
