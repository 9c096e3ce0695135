// The store's connection: statements with parameters and refusals, the password
// and what is shown of the URI, and a server that hangs, goes away or refuses,
// behind a proxy: the caller is never held past its deadline, the state answers
// at once, and the connection is made again when the server is back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "pgstore/settings.h"
#include "platform/linux/scratch_folder.h"
#include "tests/pgstore/store_fixture.h"
#include "tests/support/tcp_proxy.h"

namespace corvel::pgstore::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Kind = StoreError::Kind;
using corvel::testing::TcpProxy;

std::optional<Kind> failureOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const StoreError& e) {
        return e.kind();
    }
    return std::nullopt;
}

TEST_F(StoreTest, StatementsTakeParametersAndNullsAndARefusalSpoilsNothing) {
    auto c = connect();
    c->run([](Session& s) { s.script("CREATE TABLE t (n bigint, s text, b boolean)"); }, patience);
    const std::string awkward = "it's \"quoted\"; DROP TABLE t; -- Übertragung";
    c->run(
        [&](Session& s) {
            s.exec("INSERT INTO t VALUES ($1, $2, $3)", {int64_t{9007199254740993}, awkward, true});
            s.exec("INSERT INTO t VALUES ($1, $2, $3)", {std::nullopt, std::optional<std::string>(), false});
        },
        patience);
    const Rows rows = c->run([](Session& s) { return s.exec("SELECT n, s, b FROM t ORDER BY n NULLS LAST"); }, patience);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows.number(0, 0), 9007199254740993);
    EXPECT_EQ(rows.text(0, 1), awkward);
    EXPECT_EQ(rows.text(0, 2), "t");
    EXPECT_EQ(rows.text(1, 0), std::nullopt);
    EXPECT_EQ(rows.text(1, 1), std::nullopt);

    // A statement the server refuses: its SQLSTATE, and the transaction it was in leaves nothing.
    try {
        c->run(
            [](Session& s) {
                s.transaction([&] {
                    s.exec("INSERT INTO t VALUES (1, 'half', false)");
                    s.exec("SELECT * FROM no_such_table");
                });
            },
            patience);
        ADD_FAILURE() << "the refusal was not reported";
    } catch (const StoreError& e) {
        EXPECT_EQ(e.kind(), Kind::Refused);
        EXPECT_EQ(e.sqlState(), "42P01");
        EXPECT_THAT(e.what(), HasSubstr("no_such_table"));
    }
    // A job that fails inside a transaction of its own making leaves none open either.
    EXPECT_EQ(failureOf([&] {
                  c->run(
                      [](Session& s) {
                          s.exec("BEGIN");
                          s.exec("INSERT INTO t VALUES (2, 'open', false)");
                          s.exec("SELECT 1/0");
                      },
                      patience);
              }),
              Kind::Refused);
    const Rows after = c->run([](Session& s) { return s.exec("SELECT count(*) FROM t"); }, patience);
    EXPECT_EQ(after.number(0, 0), 2);
    EXPECT_TRUE(connected(*c));
}

TEST(StoreUri, ShownWithoutItsPassword) {
    const struct {
        std::string uri, shown;
    } cases[] = {
        {"postgresql://corvel@db.example:5432/plant", "postgresql://corvel@db.example:5432/plant"},
        {"postgresql://corvel:geheim@db.example/plant?sslmode=require",
         "postgresql://corvel@db.example/plant?sslmode=require"},
        {"postgresql://corvel@db.example/plant?password=geheim&connect_timeout=3",
         "postgresql://corvel@db.example/plant?connect_timeout=3"},
        {"host=db.example port=5433 user=corvel password=geheim dbname=plant",
         "postgresql://corvel@db.example:5433/plant"},
        {"postgresql://a:5432,b:5433/plant", "postgresql://a:5432,b:5433/plant"},
        {"postgresql://corvel:geheim@db.example/plant?no_such_option=1", "(a store setting that cannot be read)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(redactedUri(c.uri), c.shown) << c.uri;
        EXPECT_THAT(redactedUri(c.uri), Not(HasSubstr("geh"))) << c.uri;
    }
    EXPECT_TRUE(isPostgres("postgresql://db/plant"));
    EXPECT_TRUE(isPostgres("host=db dbname=plant"));
    EXPECT_FALSE(isPostgres("sqlite"));
    EXPECT_FALSE(isPostgres(""));
}

TEST_F(StoreTest, ThePasswordComesFromItsFileOrTheEnvironmentAndIsNeverShown) {
    const std::string password = "Kz7-plant-secret";
    const std::string role = corvel::testing::uniqueName("station");
    server.createRole(role, password, database);
    const std::string withUser = server.uri(database, role);
    ScratchFolder folder;
    const std::string right = folder.write("right", password + "\n").string();
    const std::string wrong = folder.write("wrong", "not-it\n").string();
    const struct {
        const char* what;
        std::string uri, file, environment;
        bool connects;
        const char* reason;
    } cases[] = {
        {"the right file", withUser, right, "", true, ""},
        {"a wrong file", withUser, wrong, "", false, "password authentication failed"},
        {"a file that is not there", withUser, folder.file("missing"), "", false, "missing"},
        {"PGPASSWORD", withUser, "", password, true, ""},
        {"the file before PGPASSWORD", withUser, wrong, password, false, "password authentication failed"},
        {"the password in the URI", "postgresql://" + role + ":" + password + "@127.0.0.1:" +
                                        std::to_string(server.port()) + "/" + database,
         "", "", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.environment.empty()) ::setenv("PGPASSWORD", c.environment.c_str(), 1);
        StoreSettings s = settings(c.uri);
        s.passwordFile = c.file;
        Connection conn(s);
        ASSERT_TRUE(eventually([&] { return conn.state().status != StoreState::Status::Connecting; }));
        const StoreState state = conn.state();
        ::unsetenv("PGPASSWORD");
        EXPECT_EQ(state.status == StoreState::Status::Connected, c.connects) << state.reason;
        EXPECT_THAT(state.reason, HasSubstr(c.reason));
        EXPECT_THAT(state.reason, Not(HasSubstr(password)));
        EXPECT_THAT(state.server, Not(HasSubstr(password)));
        EXPECT_EQ(state.server, "postgresql://" + role + "@127.0.0.1:" +
                                    std::to_string(server.port()) + "/" + database);
    }
}

TEST_F(StoreTest, AStatementPastItsTimeIsEndedAndTheConnectionStays) {
    // The server's own limit.
    StoreSettings s = settings(uri());
    s.statementTimeout = 200ms;
    Connection limited(s);
    try {
        limited.run([](Session& session) { session.exec("SELECT pg_sleep(30)"); }, patience);
        ADD_FAILURE() << "the statement ran past its time";
    } catch (const StoreError& e) {
        EXPECT_EQ(e.kind(), Kind::Refused);
        EXPECT_EQ(e.sqlState(), "57014");  // canceled
    }
    // The job's deadline: the caller gets its answer then, and the statement is cancelled.
    auto c = connect();
    ASSERT_TRUE(eventually([&] { return connected(*c); }));
    const Deadline deadline = SteadyClock::now() + 300ms;
    auto reply = c->post([](Session& session) { return session.exec("SELECT pg_sleep(30)").size(); }, deadline);
    EXPECT_EQ(failureOf([&] { reply.get(deadline + patience); }), Kind::Timeout);
    // Cancelled, not dropped: the same connection answers the next job.
    EXPECT_EQ(c->run([](Session& session) { return session.exec("SELECT 7").number(0, 0); }, patience), 7);
    EXPECT_EQ(c->state().reconnects, 0u);
    EXPECT_TRUE(connected(*c));
    EXPECT_THAT(c->state().reason, HasSubstr("no answer within 300 ms"));
}

TEST_F(StoreTest, AHangingServerHoldsUpNoCaller) {
    TcpProxy proxy(server.port());
    StoreSettings s = settings("postgresql://" + std::string(PostgresServer::superuser) + "@127.0.0.1:" +
                               std::to_string(proxy.port()) + "/" + database);
    s.connectTimeout = 300ms;
    Connection c(s);
    EXPECT_EQ(c.run([](Session& session) { return session.exec("SELECT 1").number(0, 0); }, patience), 1);

    proxy.hang();
    const Deadline deadline = SteadyClock::now() + 300ms;
    auto reply = c.post([](Session& session) { return session.exec("SELECT 2").number(0, 0); }, deadline);
    // The proxy forwards nothing from here until told otherwise; every call below
    // returns all the same, or the test never ends.
    const StoreState during = c.state();
    EXPECT_EQ(during.status, StoreState::Status::Connected);
    ASSERT_TRUE(reply.waitUntil(deadline + patience)) << "the worker did not end the job at its deadline";
    EXPECT_EQ(reply.error()->kind(), Kind::Timeout);
    EXPECT_THAT(reply.error()->what(), HasSubstr("no answer within 300 ms"));
    // The cancel does not get through either: after its grace the connection is
    // dropped, and attempts to make it anew end by their time-out.
    ASSERT_TRUE(eventually([&] { return unreachable(c); }));
    EXPECT_THAT(c.state().reason, HasSubstr("no "));
    const Deadline second = SteadyClock::now() + 200ms;
    auto another = c.post([](Session& session) { return session.exec("SELECT 3").number(0, 0); }, second);
    ASSERT_TRUE(another.waitUntil(second + patience));
    EXPECT_TRUE(another.error().has_value());

    proxy.forward();
    ASSERT_TRUE(eventually([&] { return connected(c); })) << c.state().reason;
    EXPECT_EQ(c.run([](Session& session) { return session.exec("SELECT 4").number(0, 0); }, patience), 4);
    EXPECT_GE(c.state().reconnects, 1u);
}

TEST_F(StoreTest, EndingTheConnectionWhileTheServerHangsWaitsForNothing) {
    TcpProxy proxy(server.port());
    auto c = std::make_unique<Connection>(settings("postgresql://" + std::string(PostgresServer::superuser) +
                                                   "@127.0.0.1:" + std::to_string(proxy.port()) + "/" + database));
    c->run([](Session& session) { session.exec("SELECT 1"); }, patience);
    proxy.hang();
    auto reply = c->post([](Session& session) { return session.exec("SELECT 2").size(); }, SteadyClock::now() + patience);
    auto queued = c->post([](Session& session) { return session.exec("SELECT 3").size(); }, SteadyClock::now() + patience);
    c.reset();  // returns while the proxy still hangs
    ASSERT_TRUE(reply.ready());
    ASSERT_TRUE(queued.ready());
    EXPECT_EQ(reply.error()->kind(), Kind::Stopped);
    EXPECT_EQ(queued.error()->kind(), Kind::Stopped);
}

TEST_F(StoreTest, ALostConnectionIsNoticedAndMadeAgain) {
    TcpProxy proxy(server.port());
    Connection c(settings("postgresql://" + std::string(PostgresServer::superuser) + "@127.0.0.1:" +
                          std::to_string(proxy.port()) + "/" + database));
    ASSERT_TRUE(eventually([&] { return connected(c); }));
    // Cut while idle: noticed without a job, and made again by itself.
    proxy.cut();
    ASSERT_TRUE(eventually([&] { return c.state().reconnects == 1 && connected(c); })) << c.state().reason;

    // Refused: unreachable with the reason, and a job fails by its deadline saying so.
    proxy.refuse();
    ASSERT_TRUE(eventually([&] { return unreachable(c); }));
    const std::string reason = c.state().reason;
    EXPECT_FALSE(reason.empty());
    const Deadline deadline = SteadyClock::now() + 300ms;
    auto reply = c.post([](Session& session) { return session.exec("SELECT 1").size(); }, deadline);
    ASSERT_TRUE(reply.waitUntil(deadline + patience));
    EXPECT_EQ(reply.error()->kind(), Kind::Unreachable);
    EXPECT_FALSE(std::string(reply.error()->what()).empty());

    // Back: the next job gets through (it brings the next attempt forward).
    proxy.forward();
    EXPECT_EQ(c.run([](Session& session) { return session.exec("SELECT 5").number(0, 0); }, patience), 5);
    EXPECT_TRUE(connected(c));

    // A callback instead of a wait, on the worker's thread.
    std::promise<int64_t> got;
    c.post([](Session& session) { return *session.exec("SELECT 6").number(0, 0); }, SteadyClock::now() + patience,
           [&](const Reply<int64_t>& r) { got.set_value(r.get(SteadyClock::now())); });
    auto f = got.get_future();
    ASSERT_EQ(f.wait_for(patience), std::future_status::ready);
    EXPECT_EQ(f.get(), 6);
}

}  // namespace
}  // namespace corvel::pgstore::testing
