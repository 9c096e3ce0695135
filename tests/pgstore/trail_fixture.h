// Stations' trails on the test's own database: each station a journal of its
// own in a scratch folder, on a connection of its own (or one through a proxy).
#pragma once

#include <memory>
#include <set>
#include <string>

#include "audit/postgres_trail.h"
#include "platform/linux/scratch_folder.h"
#include "tests/pgstore/store_fixture.h"

namespace corvel::pgstore::testing {

struct TrailTest : StoreTest {
    ScratchFolder scratch;
    // 2026-12-24T04:00:00Z on the trail's clock; the station runs at UTC+01:00.
    audit::Clock::time_point now = audit::Clock::from_time_t(1798084800);
    audit::Actor anna{"Panel 1", "127.0.0.2", "Anna", 3};

    // The server runs again after a test that stopped it.
    void TearDown() override { server.start(); }

    std::shared_ptr<Connection> connection(const std::string& uri) const {
        return std::make_shared<Connection>(settings(uri));
    }
    audit::StoreOptions storeOptions(audit::Retention keep = {}) {
        audit::StoreOptions o;
        o.retention = keep;
        o.now = [this] { return now; };
        o.utcOffsetMinutes = [](audit::Clock::time_point) { return 60; };
        return o;
    }
    audit::PostgresTrailOptions trailOptions(const std::string& station, bool required = true) const {
        audit::PostgresTrailOptions o;
        o.station = station;
        o.journal = scratch.file(station + ".journal.sqlite");
        o.confirmIntent = required;
        o.idBlock = 50;  // new blocks now and then within one test
        return o;
    }
    // A station's trail on its own connection to the test's database, or on `via`.
    std::unique_ptr<audit::AuditStore> trail(const std::string& station, bool required = true,
                                             std::shared_ptr<Connection> via = nullptr, audit::Retention keep = {}) {
        if (!via) via = connection(uri());
        return std::make_unique<audit::AuditStore>(audit::openPostgresTrail(via, trailOptions(station, required)),
                                                   storeOptions(keep));
    }
    // Every row the store took is on the server.
    static bool settled(const audit::AuditStore& t) { return t.waitingRows() == 0; }
    // Every station's rows on the server, oldest first.
    static audit::StoreOptions reading() {
        audit::StoreOptions o;
        o.readOnly = true;
        return o;
    }
    std::vector<audit::Row> serverRows(const std::string& station = "") {
        audit::AuditStore reader(audit::openPostgresReader(connection(uri()), station), reading());
        audit::RowFilter all;
        all.oldestFirst = true;
        return reader.rows(all);
    }
    audit::VerifyResult verifyAll() {
        audit::AuditStore reader(audit::openPostgresReader(connection(uri())), reading());
        return reader.verify();
    }
};

}  // namespace corvel::pgstore::testing
