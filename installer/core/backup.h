// What the first install into a folder keeps, so that --uninstall can put
// the folder back as the IDE shipped it: byte copies of every file it is
// about to replace (the two jars among them) and a manifest of what it
// creates. Later installs never touch what is kept; they only add the paths
// that no earlier install touched.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

/// The backup's folder below the Arduino folder, its manifest and copies.
constexpr const char* BACKUP_FOLDER = "lib/kestrokit-backup";
constexpr const char* BACKUP_MANIFEST = "lib/kestrokit-backup/manifest.txt";
constexpr const char* BACKUP_COPIES = "lib/kestrokit-backup/files/";

struct ReplacedFile {
  std::string path;
  mode_t mode;  ///< the original's permission bits (no set-id or sticky bit)
};

struct BackupManifest {
  std::string release;                        ///< the Arduino release it was made for
  std::vector<std::string> dirs;              ///< folders the installs made, parents first
  std::vector<std::string> created;           ///< files the installs made
  std::vector<ReplacedFile> replaced;         ///< files that were there; copies under BACKUP_COPIES
  std::string preferences;                    ///< the preferences file the wizard changed, or empty
  std::vector<std::string> preference_lines;  ///< its board lines before that change
};

/// Reads the manifest through the confined root. Returns 1 when there is
/// one, 0 when there is none, or a negative value after report_error when it
/// cannot be read or is not one this build understands.
int backup_read(BackupManifest& manifest);

/// Parses a manifest's text; false when it is not one this build
/// understands (a path that is absolute, has "." or ".." levels, or a line
/// cut short).
bool backup_parse(const std::string& text, BackupManifest& manifest);

/// The manifest as text (what backup_parse reads).
std::string backup_text(const BackupManifest& manifest);

/// Called when an install run begins, with the folder validated and open:
/// at the folder's first install, keeps copies of what the install will
/// replace and a manifest of what it will create; at a later one, adds what
/// the manifest does not cover yet. A folder that an earlier build installed
/// without a backup gets none (its originals are gone). Everything kept is
/// on disk before the first file of the install is written. Returns 0, or a
/// negative value after report_error.
int backup_prepare();

/// Records the preferences lines that a wizard install replaced, when the
/// folder has a backup. Best effort, like the preferences change itself.
void backup_note_preferences(const std::string& path, const std::vector<std::string>& old_lines);

/// Writes `manifest` durably in place of the current one. Returns 0, or a
/// negative value after report_error.
int backup_write(const BackupManifest& manifest);
