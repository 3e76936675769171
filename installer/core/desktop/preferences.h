// Points the Arduino IDE at a Kestro board after a wizard install, by
// editing the board lines of the IDE's preferences.txt.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

constexpr std::size_t PREFERENCES_PATH_SIZE = 4096;

struct ConfinedFolder;

/// The home folder of the real user id in the password database, or nullptr:
/// what the front ends pass as `home` below.
const char* user_home();

/// The path of the existing preferences file for the Arduino folder
/// `folder` (ending in "/") of version code `version`, with `home` the
/// user's home folder (nullptr: none). Empty when there is none, or when
/// its path would not fit in 4095 characters.
std::string preferences_path(const char* folder, int version, const char* home);

/// The preferences text with the board, package and platform lines set to
/// a Kestro board; returns false when the text already selects one.
bool preferences_rewrite(const std::string& old_text, std::string& new_text);

/// What a preferences update changed, for --uninstall to undo.
struct PreferencesChange {
  std::string path;                    ///< as preferences_path gave it
  std::vector<std::string> old_lines;  ///< the board lines before, without "\n"
};

/// Best effort, silent: rewrites the preferences file when it does not
/// select a Kestro board. The new text goes to a temporary file beside the
/// old one, which replaces it only when every byte is on disk, keeping its
/// mode; on any failure the old file stays as it was. True when the file
/// was rewritten; `change` then tells what was there.
bool update_preferences(const ConfinedFolder& folder, int version, const char* home,
                        PreferencesChange* change = nullptr);

/// True for a board, package or platform line (without its "\n").
bool preferences_is_board_line(std::string_view line);

/// The board, package and platform lines of `text`, each without its "\n",
/// in file order: what an undo puts back.
std::vector<std::string> preferences_board_lines(std::string_view text);

/// The preferences `text` with the wizard's board lines put back to
/// `old_lines` (a key the file did not have is dropped). False, when any
/// board line holds something else than the wizard wrote.
bool preferences_undo_text(const std::string& text, const std::vector<std::string>& old_lines,
                           std::string& new_text);

enum class PreferencesUndo { RESTORED, CHANGED, NOT_FOUND };

/// Undoes a wizard's change of the preferences file `recorded` while it
/// still holds the wizard's values (RESTORED); CHANGED when the user chose
/// another board since; NOT_FOUND when the file is gone, not the one the
/// installer would change, or cannot be written.
PreferencesUndo undo_preferences(const ConfinedFolder& folder, int version, const char* home,
                                 const std::string& recorded, const std::vector<std::string>& old_lines);
