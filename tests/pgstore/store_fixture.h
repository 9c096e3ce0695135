// A database of the test's own on the test program's PostgreSQL, and connections
// to it with times short enough for a test.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "pgstore/connection.h"
#include "tests/support/eventually.h"
#include "tests/support/servers.h"

namespace corvel::pgstore::testing {

using namespace std::chrono_literals;
using corvel::testing::PostgresServer;
using corvel::testing::eventually;
using corvel::testing::patience;
using corvel::testing::sharedPostgres;

struct StoreTest : ::testing::Test {
    PostgresServer& server = sharedPostgres();
    const std::string database = server.createDatabase(
        ::testing::UnitTest::GetInstance()->current_test_info()->name());

    // Short times: a test waits for what a station would wait for, only sooner.
    StoreSettings settings(const std::string& uri) const {
        StoreSettings s;
        s.uri = uri;
        s.applicationName = "corvel-test";
        s.connectTimeout = 2s;
        s.retryMin = 20ms;
        s.retryMax = 200ms;
        s.pingInterval = 0ms;
        s.cancelGrace = 300ms;
        return s;
    }
    std::string uri() const { return server.uri(database); }
    std::unique_ptr<Connection> connect() const { return std::make_unique<Connection>(settings(uri())); }

    static bool connected(const Connection& c) { return c.state().status == StoreState::Status::Connected; }
    static bool unreachable(const Connection& c) { return c.state().status == StoreState::Status::Unreachable; }
};

}  // namespace corvel::pgstore::testing
