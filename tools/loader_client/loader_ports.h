// Where the Kestro Loader listens, and how long its peers wait for it: the
// blocking connection and the session share them.
#pragma once

#include <cstddef>

constexpr int LOADER_PORTS[] = {3149, 25981, 6837};
constexpr int LOADER_PORT_COUNT = sizeof LOADER_PORTS / sizeof LOADER_PORTS[0];
constexpr std::size_t RECEIVE_BUFFER_SIZE = 4096;
constexpr int GREETING_TIMEOUT_MS = 5500;
