// The data folder of IDE 2.x and arduino-cli as an install run holds it:
// open beneath its descriptor and locked, with whoever owns it, and the
// folders made, moved and removed below it. Nothing here follows a link
// out of the data folder, and as root nothing made here is root's.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "confined.h"
#include "confined_replace.h"
#include "handles.h"

/// The run's data folder, open and locked, and who its files belong to.
struct DataFolder {
  ConfinedFolder folder;
  std::optional<FileOwner> owner;  ///< as root, the data folder's owner
};

/// The folder above `path` ("" for a name at the top of the data folder).
std::string parent_of(const std::string& path);
/// The last level of `path`.
std::string name_of(const std::string& path);

/// Makes the data folder `data` (absolute) where it is missing, a level at
/// a time through the one above; as root, each level it makes belongs to
/// the owner of the folder it is made in. False with `err` set.
bool make_data_folder(const std::string& data, std::string* err);

/// Opens `data` as `d` and takes its lock; `writing`: a run that changes
/// it, which this user must be able to write. False with `err` set.
bool open_data_folder(const std::string& data, bool writing, DataFolder& d, std::string* err);

/// A folder below the data folder ("" is the data folder itself), or not
/// open when it is not there or leads out.
unique_fd folder_at(const DataFolder& d, const std::string& relative);

/// Makes every missing level of `relative`, each owned by `d.owner` when
/// set, and returns the last level's descriptor; not open, with `err` set,
/// when a level leads out through a link or cannot be made.
unique_fd owned_directory(const DataFolder& d, const std::string& relative, std::string* err);

/// The names in folder `relative`, sorted; none when it is not there.
std::vector<std::string> names_in(const DataFolder& d, const std::string& relative);

/// Whether anything (a link included) stands at `relative`.
bool exists_at(const DataFolder& d, const std::string& relative);

/// Renames `from` to `to`, making the levels above `to`. False with `err`
/// naming both and why.
bool move_at(const DataFolder& d, const std::string& from, const std::string& to, std::string* err);

/// Removes `relative` and everything below it, never following a link.
void remove_at(const DataFolder& d, const std::string& relative);

/// The levels of `places`, the places included, that are not there.
std::set<std::string> absent_levels(const DataFolder& d, const std::vector<std::string>& places);

/// Removes those of `levels` that are empty folders, deepest first.
void remove_empty(const DataFolder& d, const std::set<std::string>& levels);
