// The limit of an Arduino folder's path, shared by everything that joins a
// path below it to the folder's own.
#pragma once

#include <cstddef>

constexpr std::size_t TARGET_FOLDER_SIZE = 4096;
/// Longest --dir= path: with the added "/" and the terminator it fills
/// target_folder exactly.
constexpr std::size_t MAX_FOLDER_ARGUMENT = TARGET_FOLDER_SIZE - 2;
/// Longest target of a link in the payload that the router places; the
/// payload build refuses longer ones.
constexpr unsigned LINK_PATH_MAX = 511;
