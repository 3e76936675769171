// The loader client's tests: each in a network of its own, with a client
// of its own.
#pragma once

#include <gtest/gtest.h>

#include "loader_connection.h"
#include "loader_log.h"
#include "loader_peer_process.h"

class LoaderClientTest : public ::testing::Test {
 protected:
  void SetUp() override { enter_private_network(); }
  LoaderClient loader;
};
