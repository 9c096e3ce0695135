#include <atomic>
#include <chrono>
#include <thread>

#include "dataserver/support.h"
#include "platform/error.h"

namespace corvel::testing {
namespace {

using dataserver::ControllerTable;
using dataserver::EmbeddedDataServerFactory;
using dataserver::Faults;

const std::string plan = "M01_pp!b19-e25,g3-j9,b28-e34";

class Server : public ::testing::Test {
protected:
    ScratchFolder folder;
    PostQueue queue;
    std::shared_ptr<ControllerTable> table =
        std::make_shared<ControllerTable>(folder.file("controller.json"), queue.poster());
    EmbeddedDataServerFactory factory{table};

    // A server object that counts its new-data events.
    std::unique_ptr<DataServer> listening(int& events) {
        auto s = factory.create();
        s->setOnNewData([&events] { ++events; });
        return s;
    }
};

TEST_F(Server, RangesComeAsColumnsByRowsOfTheSubscribedItem) {
    std::vector<Variant> targets;
    for (int k = 0; k < 28; ++k) targets.emplace_back(double(k));
    table->setCells("M01_pp!g3-j9", targets);
    int events = 0;
    auto s = listening(events);
    s->SubscribeItem(plan, 0, 5000);

    Variant v;
    s->GetRangeValues(1, v, -1, 1, 0);
    const VariantArray& a = v.array();
    ASSERT_EQ(a.dimensions(), 2);
    EXPECT_EQ(a.upperBound(0), 3);
    EXPECT_EQ(a.upperBound(1), 6);
    EXPECT_EQ(a.at(2, 5), Variant(22.0));  // h8: shift 3 on Friday, the 23rd value
    s->GetRangeValues(0, v, -1, 1, 0);
    EXPECT_TRUE(v.array().at(0, 0).isEmpty());
    EXPECT_THROW(s->GetRangeValues(3, v, -1, 1, 0), PlatformError);
    EXPECT_THROW(factory.create()->GetRangeValues(0, v, -1, 1, 0), PlatformError);
}

TEST_F(Server, ReadsOneRangeAndWritesAListInValueOrder) {
    auto s = factory.create();
    s->WriteItem(
        "M01_pp!b11,c11-d12",
        Variant::array1({Variant(1.0), Variant(2.0), Variant(3.0), Variant(4.0), Variant(5.0)}),
        5000);
    Variant r;
    s->ReadItem("M01_pp!b11", r, 5000, 0);
    EXPECT_EQ(r.array().at(0, 0), Variant(1.0));
    s->ReadItem("M01_pp!c11-d12", r, 5000, 0);
    EXPECT_EQ(r.array().at(1, 0), Variant(3.0));
    EXPECT_EQ(r.array().at(0, 1), Variant(4.0));

    struct Case {
        const char* what;
        std::function<void()> call;
    } refused[] = {
        {"read of two ranges", [&] { s->ReadItem("M01_pp!b11,c11", r, 5000, 0); }},
        {"malformed item", [&] { s->ReadItem("M01_pp!b011", r, 5000, 0); }},
        {"too few values",
         [&] { s->WriteItem("M01_pp!b11-c11", Variant::array1({Variant(9.0)}), 5000); }},
        {"no list", [&] { s->WriteItem("M01_pp!b11", Variant(9.0), 5000); }},
        {"a table of values",
         [&] { s->WriteItem("M01_pp!b11", Variant::array2(1, 1, {Variant(9.0)}), 5000); }},
        {"malformed subscription", [&] { s->SubscribeItem("M01_pp!", 0, 5000); }},
    };
    for (const auto& k : refused) {
        SCOPED_TRACE(k.what);
        EXPECT_THROW(k.call(), PlatformError);
    }
    EXPECT_EQ(table->values("M01_pp!b11")[0], Variant(1.0));
}

TEST_F(Server, AWriteReachesOverlappingSubscribersAfterTheHandler) {
    int planEvents = 0, otherEvents = 0;
    auto subscriber = listening(planEvents);
    auto other = listening(otherEvents);
    subscriber->SubscribeItem(plan, 0, 5000);
    other->SubscribeItem("M01_pp!g12-j18", 0, 5000);
    queue.drain();
    EXPECT_EQ(planEvents, 1);  // subscribing delivers one
    EXPECT_EQ(otherEvents, 1);

    // The write happens inside a handler: nothing is raised until it returns.
    subscriber->setOnNewData([&] {
        ++planEvents;
        if (planEvents == 2)
            factory.create()->WriteItem("M01_pp!g9", Variant::array1({Variant(5.0)}), 5000);
        EXPECT_LE(planEvents, 3);
    });
    table->setCells("M01_pp!b1,b28", {Variant(int16_t{32}), Variant(1.0)});  // from outside
    EXPECT_EQ(planEvents, 1);
    queue.drain();
    EXPECT_EQ(planEvents, 3);
    EXPECT_EQ(otherEvents, 1);

    // A write to cells nobody watches, and an ended subscription, raise nothing.
    subscriber->Unsubscribe();
    table->setCells("M01_pp!b19", {Variant(Date{0.25})});
    table->setCells("M01_pp!b1", {Variant(int16_t{8})});
    queue.drain();
    EXPECT_EQ(planEvents, 3);
    EXPECT_EQ(otherEvents, 1);
}

TEST_F(Server, ARenewedSubscriptionAndAReleasedObjectHearNoMore) {
    int events = 0;
    auto s = listening(events);
    s->SubscribeItem(plan, 0, 5000);
    s->SubscribeItem("M01_pp!b11", 0, 5000);  // ends the first before it was heard
    queue.drain();
    EXPECT_EQ(events, 1);
    table->setCells("M01_pp!b19", {Variant(Date{0.25})});
    queue.drain();
    EXPECT_EQ(events, 1);

    table->setCells("M01_pp!b11", {Variant(1.0)});
    s.reset();  // released with a notification still queued
    queue.drain();
    EXPECT_EQ(events, 1);
}

// Several items at one moment, and a write only over what the caller expected,
// compared and written under the table's lock.
TEST_F(Server, SeveralItemsAtOnceAndAWriteOnlyOverWhatWasExpected) {
    table->setCells("M01_pp!b11,c11-d12", {Variant(1.0), Variant(2.0), Variant(3.0), Variant(4.0), Variant(5.0)});
    std::vector<std::vector<Variant>> got = factory.readItems({"M01_pp!b11", "M01_pp!c11-d12,b11"}, 0);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], factory.readCurrent("M01_pp!b11", 0));
    EXPECT_EQ(got[1], factory.readCurrent("M01_pp!c11-d12,b11", 0));
    EXPECT_EQ(got[1][0].array().at(0, 1), Variant(4.0));

    int events = 0;
    auto watching = listening(events);
    watching->SubscribeItem("M01_pp!b11", 0, 5000);
    queue.drain();
    events = 0;
    dataserver::ConditionalWrite w =
        factory.writeIfUnchanged("M01_pp!b11", {Variant(1.0)}, "M01_pp!b11,b1", {Variant(0.0), Variant(int16_t{8})}, 0);
    EXPECT_TRUE(w.written);
    ASSERT_EQ(w.held.size(), 1u);
    EXPECT_EQ(w.held[0].array().items, std::vector<Variant>{Variant(1.0)});
    EXPECT_EQ(table->values("M01_pp!b11,b1"), (std::vector<Variant>{Variant(0.0), Variant(int16_t{8})}));
    queue.drain();
    EXPECT_EQ(events, 1);

    // The cell holds 0 now: nothing written, nobody told.
    w = factory.writeIfUnchanged("M01_pp!b11", {Variant(1.0)}, "M01_pp!b11", {Variant(1.0)}, 0);
    EXPECT_FALSE(w.written);
    EXPECT_EQ(w.held[0].array().items, std::vector<Variant>{Variant(0.0)});
    EXPECT_EQ(table->values("M01_pp!b11")[0], Variant(0.0));
    queue.drain();
    EXPECT_EQ(events, 1);
    EXPECT_THROW(factory.writeIfUnchanged("M01_pp!b11", {}, "M01_pp!b11", {Variant(1.0)}, 0), PlatformError);
}

// Callers that each count up by a conditional write from what they read:
// every count that succeeded is in the table, none lost between compare and write.
TEST_F(Server, ConditionalWritesOfManyCallersLoseNoCount) {
    table->setCells("M01_pp!b1", {Variant(int16_t{0})});
    std::atomic<int> written{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < 4; ++c)
        callers.emplace_back([&] {
            for (int k = 0; k < 40; ++k) {
                Variant now = factory.readCurrent("M01_pp!b1", 0)[0].array().items[0];
                auto next = static_cast<int16_t>(now.toDouble() + 1);
                if (factory.writeIfUnchanged("M01_pp!b1", {now}, "M01_pp!b1", {Variant(next)}, 0).written) ++written;
            }
        });
    for (auto& t : callers) t.join();
    EXPECT_GT(written.load(), 0);
    EXPECT_EQ(table->values("M01_pp!b1")[0], Variant(static_cast<int16_t>(written.load())));
}

TEST_F(Server, RefusesOrStallsEveryCallItIsToldTo) {
    auto s = factory.create();
    Variant r;
    std::function<void()> calls[] = {
        [&] { s->SubscribeItem(plan, 0, 20); },
        [&] { s->ReadItem("M01_pp!b11", r, 20, 0); },
        [&] { s->WriteItem("M01_pp!b11", Variant::array1({Variant(1.0)}), 20); },
        [&] { s->GetRangeValues(0, r, -1, 1, 0); },
        [&] { s->Unsubscribe(); },
    };
    factory.setFaults(Faults{true, std::nullopt, {}});
    for (auto& call : calls) {
        try {
            call();
            ADD_FAILURE() << "answered";
        } catch (const PlatformError& e) {
            EXPECT_EQ(e.number(), err::DataServer);
            EXPECT_NE(e.description().find("refused"), std::string::npos);
        }
    }

    // A stall of an hour still ends with the call's time-out.
    factory.setFaults(Faults{false, std::chrono::hours(1), {"ReadItem", "WriteItem"}});
    for (int k : {1, 2}) {
        auto start = std::chrono::steady_clock::now();
        EXPECT_THROW(calls[k](), PlatformError);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
    }
    // Calls not named answer.
    s->SubscribeItem(plan, 0, 20);
    EXPECT_TRUE(table->values("M01_pp!b11")[0].isEmpty());

    factory.setFaults({});
    calls[2]();
    EXPECT_EQ(table->values("M01_pp!b11")[0], Variant(1.0));
}

}  // namespace
}  // namespace corvel::testing
