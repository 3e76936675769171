// The data folder of Arduino IDE 2.x and its arduino-cli, where --ide2
// installs: the directories.data of the settings file that the IDE writes,
// or the folder they use when it names none.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

/// The largest settings file read; a larger one is refused.
constexpr std::size_t IDE2_CONFIG_SIZE_LIMIT = std::size_t{1} << 20;
/// The settings file, below the user's home.
constexpr const char* IDE2_CONFIG_FILE = "/.arduinoIDE/arduino-cli.yaml";
/// The data folder when the settings name none, below the user's home.
constexpr const char* IDE2_DEFAULT_DATA_FOLDER = "/.arduino15";

/// Reads directories.data from the settings text `yaml`; `file_name` only
/// names the file in messages. `data` is the folder, absolute and without a
/// trailing "/" ("/" stays), or no value when the text names none. False with
/// `err` set to one line naming the file and the line when the text is
/// anything but the YAML this reads, or the folder is empty, relative or
/// begins with "~". Only directories is read; the rest is followed only as
/// far as telling where it ends.
bool ide2_config_data(std::string_view yaml, const std::string& file_name, std::optional<std::string>& data,
                      std::string* err);

/// The data folder for the user whose home is `home` (absolute; trailing
/// "/" allowed): what the settings file below it names, else
/// home/.arduino15, also when there is no settings file. The file is read
/// only when it is a regular file, without blocking, and up to
/// IDE2_CONFIG_SIZE_LIMIT bytes. Whether the folder exists or can be written
/// is the caller's question. False with `err` set to one line.
bool ide2_data_folder(const std::string& home, std::string& folder, std::string* err);

/// The home folder the clients use: $HOME, or the password database's
/// where it is not set.
std::string ide2_home();
