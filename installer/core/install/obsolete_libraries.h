// Library folders that older add-ons installed and this one replaces.
#pragma once

#include <string>
#include <vector>

struct ConfinedFolder;

/// Removes the library folders that older add-ons installed and this one
/// replaces, below the LIBRARY_SUBDIR of `release` in `folder`, which the
/// install run holds open. Links are never followed out of the folder.
/// Returns false when one could not be removed, with each such folder
/// (relative to `folder`) added to `left`; the others are removed still.
bool remove_obsolete_libraries(const ConfinedFolder& folder, const std::string& release,
                               std::vector<std::string>* left);
