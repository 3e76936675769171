// What "the same folder" means in the tests: every entry with its type,
// mode, owner and bytes (diff -r compares only bytes).
#pragma once

#include <map>
#include <set>
#include <string>

/// Every entry below `dir` by relative path: "0644 0:0 file <size> bytes
/// <digest>" (the bytes' 64-bit digest), "0755 0:0 dir", "0777 0:0 link
/// <target>" or "... other".
std::map<std::string, std::string> folder_tree(const std::string& dir);

/// The relative paths where the trees of `a` and `b` differ.
std::set<std::string> tree_differences(const std::string& a, const std::string& b);
