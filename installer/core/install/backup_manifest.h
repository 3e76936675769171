// The backup's manifest: what the first install into a folder found there
// and what it created, as lines of text that --uninstall reads back. The
// manifest lies in a folder that its user may write to and an uninstall may
// run as root, so its parser takes only plain paths below the folder and
// modes without set-id bits.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

struct ReplacedFile {
  std::string path;
  mode_t mode;  ///< the original's permission bits (no set-id or sticky bit)
};

struct BackupManifest {
  std::vector<std::string> releases;          ///< the releases installed for, the folder's present one last
  std::vector<std::string> dirs;              ///< folders the installs made, parents first
  std::vector<std::string> created;           ///< files the installs made
  std::vector<ReplacedFile> replaced;         ///< files that were there; copies under BACKUP_COPIES
  std::string preferences;                    ///< the preferences file the wizard changed, or empty
  std::vector<std::string> preference_lines;  ///< its board lines before that change
};

/// Parses a manifest's text; false when it is not one this build
/// understands (a path that is absolute, has "." or ".." levels, or a line
/// cut short; a preference line that is no board line or holds a control
/// character). Repeated entries are read once.
bool backup_parse(const std::string& text, BackupManifest& manifest);

/// The manifest as text (what backup_parse reads).
std::string backup_text(const BackupManifest& manifest);

/// A preferences line that a manifest may carry: a board, package or
/// platform line of printable characters (a CRLF file's last "\r" allowed).
bool backup_preference_line_ok(const std::string& line);

/// True when `text` holds no control character: what a manifest's release
/// and preferences values may hold.
bool backup_value_printable(std::string_view text);
