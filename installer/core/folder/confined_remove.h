// Removing names and whole trees from a folder reached through its
// descriptor, never following a link.
#pragma once

/// Removes the name `name` (no folder) from folder `dir_fd`. True when it is
/// gone, also when it was never there.
bool remove_name_at(int dir_fd, const char* name);

/// Removes folder `name` in `dir_fd` and everything below it. Links are
/// removed, never followed; the walk keeps one descriptor open and no
/// recursion on the stack, however deep the tree. True when it is gone.
bool remove_tree_at(int dir_fd, const char* name);
