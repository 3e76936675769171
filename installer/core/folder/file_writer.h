// Writing payload entries below the Arduino folder, and never outside it.
#pragma once

#include <string>

struct ConfinedFolder;
struct FileIdentity;
struct PayloadFile;

/// Creates the folders, then writes the bytes of payload entry `entry` to
/// `path` below `folder` (whose path names it in messages). The file is
/// replaced whole or not at all, and a file that holds these bytes already
/// is left as it is. An executable ends with mode 0755 exactly. `from`
/// (nullptr: none) lets the kernel copy the bytes from the payload's file.
/// `expect` (nullptr: none) is what the backup found at `path`: anything
/// else there is not written over. False with `err` set on failure.
bool write_entry_file(ConfinedFolder& folder, const std::string& path, int entry, bool executable,
                      const PayloadFile* from, const FileIdentity* expect, std::string* err);

/// Splits `path` (below `folder`) into its folder and name, and returns the
/// folder's descriptor, creating its missing levels (see
/// confined_directory; `folder` keeps the descriptor). -1 with `err` set: a
/// level leads out through a link, cannot be made, or the path names no
/// file.
int entry_directory(ConfinedFolder& folder, const std::string& path, std::string& dir, std::string& name,
                    std::string* err);

/// Removes the file `relative` below `folder`, if it is there (a link is
/// removed itself); `removed` (when given) tells whether it was. `expect`
/// (nullptr: none) is what the backup found there: another file is not
/// removed. False with `err` set when it cannot be removed, or a folder
/// stands in its place.
bool remove_entry_file(const ConfinedFolder& folder, const std::string& relative, bool* removed,
                       std::string* err, const FileIdentity* expect = nullptr);

/// The message that `relative` changed after the backup kept what was
/// there, in `err`. Returns false.
bool changed_since_kept(const std::string& relative, std::string* err);

/// The message that `relative` (a path below the Arduino folder) leads
/// outside it through a link, in `err`. Returns false.
bool leads_out(const std::string& relative, std::string* err);
