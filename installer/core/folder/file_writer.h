// Writing payload entries below the Arduino folder, and never outside it.
#pragma once

#include <string>

/// Creates the folders, then writes the bytes of
/// payload entry `entry` to dir_part + relative below the Arduino folder
/// `folder` (the one confined_begin opened; `folder` names it in messages).
/// The file is replaced whole or not at all. An executable ends with mode
/// 0755 exactly. Returns 1, or a negative value after report_error.
int write_entry_file(const char* folder, const char* dir_part, const char* relative, int entry,
                     bool executable);

/// Splits `path` (below the Arduino folder `folder`, which names it in
/// messages) into its folder and name, and returns the folder's descriptor,
/// creating its missing levels (see confined_directory; the module keeps the
/// descriptor). A negative value after report_error: a level leads out
/// through a link, cannot be made, or the path names no file.
int entry_directory(const char* folder, const std::string& path, std::string& dir, std::string& name);

/// Removes the file `relative` below the Arduino folder, if it is there
/// (a link is removed itself). Returns 1 when a file was removed, 0 when
/// there was none, or a negative value after report_error.
int remove_entry_file(const char* folder, const std::string& relative);

/// Reports that `relative` (a path below the Arduino folder) leads outside
/// it through a link. Returns the negative value of report_error.
int report_leads_out(const std::string& relative);
