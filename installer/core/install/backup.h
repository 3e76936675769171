// What the first install into a folder keeps, so that --uninstall can put
// the folder back as the IDE shipped it: byte copies of every file it is
// about to replace (the two jars among them) and a manifest of what it
// creates. Later installs never touch what is kept; they only add the paths
// that no earlier install touched, and, after an IDE of another release was
// unpacked over the folder, that IDE's own files.
//
// The backup lies in a folder that its user may write to, and the uninstall
// may run as root: a manifest is honoured only where it names what this
// installer places for the releases it names.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "backup_manifest.h"
#include "confined.h"
#include "confined_replace.h"
#include "entry_router.h"
#include "placed_paths.h"

/// The backup's folder below the Arduino folder, its manifest and copies.
constexpr const char* BACKUP_FOLDER = "lib/kestrokit-backup";
constexpr const char* BACKUP_MANIFEST = "lib/kestrokit-backup/manifest.txt";
constexpr const char* BACKUP_COPIES = "lib/kestrokit-backup/files/";
/// The manifest's name once an uninstall has undone everything: what is
/// left of the backup is only to be removed, by this run or the next.
constexpr const char* BACKUP_UNDONE = "lib/kestrokit-backup/uninstalled";

/// Longest manifest read: a full install of every release writes a small
/// fraction of it.
constexpr std::size_t BACKUP_MANIFEST_LIMIT = std::size_t{16} << 20;

/// Largest copy read back: the jars are the largest files an install
/// replaces, a few megabytes.
constexpr std::size_t BACKUP_COPY_LIMIT = std::size_t{1} << 30;

/// Reads the manifest in `folder` and checks it against what the payload
/// places for its releases (`placed` is filled with that). `found` tells
/// whether there is one. False with `err` set when it cannot be read, is
/// not one this build understands, or names a path that no install of its
/// releases writes.
bool backup_read(const ConfinedFolder& folder, BackupManifest& manifest, PlacedPaths& placed, bool& found,
                 std::string* err);

/// Reads the kept copy of `path` with its mode and owner: a regular file
/// with one name (a copy that is a second name of another file could be any
/// file on the disk), reached without a link. False when there is none such.
bool backup_read_copy(const ConfinedFolder& folder, const std::string& path, std::string& bytes,
                      struct stat& st);

/// What the backup found, in this run, at each path that it kept a copy of
/// or recorded as missing: the install writes over or deletes only that.
using FoundFiles = std::unordered_map<std::string, FileIdentity>;

/// Called when an install run begins, with the folder validated and open:
/// at the folder's first install, keeps copies of what the install will
/// replace (with their modes and owners) and a manifest of what it will
/// create; at a later one, adds what the manifest does not cover yet. A
/// file that holds what an install places is recorded as created, never
/// as the IDE's. A backup that this folder's history does not explain is
/// refused, and so is a file that cannot be kept (not readable, not a
/// regular file, changed while it was read): nothing is written then. A
/// folder that an earlier build installed without a backup gets none (its
/// originals are gone). Everything kept is on disk before the first file
/// of the install is written, and `found` tells what was at each path it
/// recorded. False with `err` set on failure.
bool backup_prepare(ConfinedFolder& folder, const PlanInputs& plan, FoundFiles& found, std::string* err);

/// Records the preferences lines that a wizard install replaced, when the
/// folder has a backup. Best effort, like the preferences change itself.
void backup_note_preferences(ConfinedFolder& folder, const std::string& path,
                             const std::vector<std::string>& old_lines);

/// Writes `manifest` durably in place of the current one, never visible
/// half-written. False with `err` set on failure.
bool backup_write(ConfinedFolder& folder, const BackupManifest& manifest, std::string* err);

/// Removes what is left of a backup without a manifest (an uninstall that
/// is done, or a first install killed before it wrote one): the copies
/// first, the BACKUP_UNDONE marker last, then the folder. True when it is
/// gone.
bool backup_remove_undone(const ConfinedFolder& folder);
