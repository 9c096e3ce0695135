// The Modbus mapping and the register forms of the four value types.
#include <gtest/gtest.h>

#include <cstdlib>

#include "dataserver/modbus/itemplan.h"
#include "dataserver/modbus/mapping.h"
#include "platform/error.h"

namespace corvel::testing {
namespace {

using namespace modbus;

const std::string head = "[M01]\naddress = 127.0.0.1\n";  // lines 1 and 2

std::string refusal(const std::string& text) {
    try {
        parseMapping(text, "plant.ini");
    } catch (const PlatformError& e) {
        return e.description();
    }
    return "(accepted)";
}

TEST(ModbusMapping, RefusesMalformedAndOverlappingBlocksNamingTheLine) {
    struct Case {
        std::string text, message;
    } cases[] = {
        {head + "b1 = 0 int16\nb1-c1 = 5 int16\n", "plant.ini line 4: b1-c1 overlaps the cells of b1 (line 3)"},
        {head + "b19-e25 = 10 time\nb1 = 37 int16\n",
         "plant.ini line 4: b1 (register 37) overlaps the registers of b19-e25 (line 3, registers 10-37) on "
         "127.0.0.1:502 unit 1"},
        {head + "b1 = 0 int16\n[M02]\naddress = 127.0.0.1\nb1 = 0 switch\n",
         "plant.ini line 6: b1 (register 0) overlaps the registers of [M01] b1 (line 3, register 0)"},
        {head + "g3-j9 = 100 float32\ng10 = 155 int16\n", "line 4: g10 (register 155) overlaps the registers of g3-j9 (line 3, registers 100-155)"},
        {head + "b019 = 0 int16\n", "plant.ini line 3: unknown setting or malformed cell range \"b019\" (the row "
                                    "of \"b019\" has a leading zero)"},
        {head + "adress = 1.2.3.4\n", "line 3: unknown setting or malformed cell range \"adress\""},
        {head + "b1,b2 = 0 int16\n", "line 3: one cell range per line"},
        {head + "b1 = 0\n", "line 3: b1 takes a first register and a value type"},
        {head + "b1 = 0 int32\n", "line 3: \"int32\" is no value type"},
        {head + "b1 = -1 int16\n", "line 3: the first register must be a whole number from 0 to 65535"},
        {head + "b1-e31 = 0 float32\n", "line 3: b1-e31 needs 248 registers; one block holds at most 123"},
        {head + "b1-b2 = 65535 int16\n", "line 3: b1-b2 runs to register 65536"},
        {head + "port = 70000\nb1 = 0 int16\n", "line 3: port must be a whole number from 1 to 65535"},
        {head + "unit = 250\nb1 = 0 int16\n", "line 3: the unit must be 0 to 247, or 255"},
        {head + "poll = 0\nb1 = 0 int16\n", "line 3: poll must be a whole number from 1"},
        {head + "word order = middle\nb1 = 0 int16\n", "line 3: the word order is high-first or low-first"},
        {head + "address = 127.0.0.2\nb1 = 0 int16\n", "line 3: address is set twice in [M01] (first at line 2)"},
        {"[M01]\naddress = plc.local\nb1 = 0 int16\n", "line 2: the address \"plc.local\" is no IPv4 address"},
        {"[M01]\nb1 = 0 int16\n", "plant.ini line 1: [M01] has no address"},
        {head, "plant.ini line 1: [M01] maps no cells"},
        {"b1 = 0 int16\n", "plant.ini line 1: \"b1\" stands before the first [topic]"},
        {head + "b1 = 0 int16\n[M01]\n", "plant.ini line 4: the topic M01 is mapped twice (first at line 1)"},
        {head + "b1 = 0 int16\n[M02\n", "line 4: a topic is written [name]"},
        {head + "b1 0 int16\n", "line 3: expected \"name = value\""},
        {"; nothing\n", "plant.ini: no topic is mapped"},
    };
    for (const auto& c : cases)
        EXPECT_NE(refusal(c.text).find(c.message), std::string::npos)
            << "mapping:\n" << c.text << "message: " << refusal(c.text);
}

TEST(ModbusMapping, SettingsBlocksAndCommentsOfATopic) {
    Mapping m = parseMapping(
        "; a plant\n[M01]  \naddress = 10.0.0.7 ; the press\nport=1502\nunit = 3\npoll = 250\n"
        "timeout = 800\nbackoff = 2000\nword   order = low-first\n"
        "b19-e25 = 10 time  # start times\ng3-j9 = 100 float32\nb1 = 0 int16\n",
        "x");
    const TopicMapping* t = m.find("M01");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->controllerText(), "10.0.0.7:1502 unit 3");
    EXPECT_EQ(t->poll.count(), 250);
    EXPECT_EQ(t->timeout.count(), 800);
    EXPECT_EQ(t->backoff.count(), 2000);
    EXPECT_EQ(t->words, WordOrder::LowFirst);
    ASSERT_EQ(t->blocks.size(), 3u);
    // Cells in value order on consecutive registers, two per float.
    const Block* targets = t->blockOf({8, 4});  // h4
    ASSERT_NE(targets, nullptr);
    EXPECT_EQ(targets->registerOf({8, 4}), 100 + 5 * 2);
    EXPECT_EQ(t->blockOf({5, 25})->registerOf({5, 25}), 37);  // e25, the last start time
    EXPECT_EQ(t->blockOf({6, 3}), nullptr);                   // f3 is not mapped
    EXPECT_EQ(m.find("M02"), nullptr);
}

TEST(ModbusMapping, TheDemoPlantMapsThePlanOfEachMachine) {
    const char* root = std::getenv("CORVEL_SOURCE_DIR");
    ASSERT_NE(root, nullptr) << "CORVEL_SOURCE_DIR must name the source tree";
    Mapping m = loadMapping(std::string(root) + "/demo/host/modbus.ini");
    const char* items[] = {"M01_pp!b19-e25,g3-j9,b28-e34", "M02_pp!b19-e25,g12-j18,b28-e34",
                           "M03_pp!b19-e25,g21-j27,b28-e34", "M01_pp!b11", "M03_pp!g21-j27,b1"};
    for (const char* item : items) EXPECT_NO_THROW(planItem(m, item)) << item;
    EXPECT_EQ(m.find("M02")->unit, 2);
}

TEST(ModbusItems, ItemsBecomeRequestsOfConsecutiveRegisters) {
    Mapping m = parseMapping(head + "b19-e25 = 10 time\nb1 = 0 int16\ng3-j9 = 100 float32\n", "x");
    ItemPlan plan = planItem(m, "M01_pp!b19-e25,b1");
    ASSERT_EQ(plan.ranges.size(), 2u);
    auto times = plan.ranges[0].runsOf(maxWriteRegisters);
    ASSERT_EQ(times.size(), 1u);
    EXPECT_EQ(times[0].text(), "registers 10-37");
    EXPECT_EQ(plan.ranges[1].runsOf(maxWriteRegisters)[0].text(), "register 0");
    // A column of a block is no run of consecutive registers: one request per cell.
    EXPECT_EQ(planItem(m, "M01_pp!c19-c21").ranges[0].runsOf(maxReadRegisters).size(), 3u);

    auto refusal = [&](const std::string& item) {
        try {
            planItem(m, item);
        } catch (const PlatformError& e) {
            return e.description();
        }
        return std::string("(accepted)");
    };
    EXPECT_EQ(refusal("M01_pp!b18-b19"),
              "Item \"M01_pp!b18-b19\": the cell b18 is not mapped to a register of 127.0.0.1:502 unit 1");
    EXPECT_EQ(refusal("X9_pp!b1"), "Item \"X9_pp!b1\": the topic X9 is not in the Modbus mapping");
}

// The reads of several items share a request where their registers touch or
// overlap, per unit, while it holds at most 125; a 32-bit value stays whole.
TEST(ModbusItems, ReadsOfSeveralItemsShareTheirRequests) {
    Mapping m = parseMapping(head + "b1 = 0 int16\nb2-e2 = 1 int16\ng3-j9 = 100 float32\n"
                                    "b40-e69 = 200 int16\nb70-c70 = 320 float32\nd70 = 324 float32\n"
                                    "[M02]\naddress = 127.0.0.1\nunit = 2\nb1 = 0 int16\n",
                             "x");
    struct Case {
        std::vector<std::string> items;
        std::string requests;  // unit:first-last ...
    } cases[] = {
        {{"M01_pp!b1", "M01_pp!b2-e2"}, "1:0-4"},
        {{"M01_pp!b2-c2", "M01_pp!c2-e2"}, "1:1-4"},
        {{"M01_pp!g3", "M01_pp!b1"}, "1:0-0 1:100-101"},
        {{"M01_pp!c2,e2"}, "1:2-2 1:4-4"},
        {{"M01_pp!b40-e69,b70-c70,d70"}, "1:200-323 1:324-325"},
        {{"M01_pp!b1", "M02_pp!b1"}, "1:0-0 2:0-0"},
    };
    for (const Case& c : cases) {
        std::vector<ItemPlan> plans;
        for (const auto& item : c.items) plans.push_back(planItem(m, item));
        std::vector<const ItemPlan*> all;
        for (const auto& p : plans) all.push_back(&p);
        std::string got;
        for (const ReadRequest& r : coalescedReads(all))
            got += (got.empty() ? "" : " ") + std::to_string(r.unit) + ":" + std::to_string(r.address) + "-" +
                   std::to_string(r.address + r.registers - 1);
        EXPECT_EQ(got, c.requests) << c.items.front();
    }
}

TEST(ModbusRegisters, EachTypeKeepsItsValues) {
    struct Case {
        ValueType type;
        WordOrder order;
        Variant value;
        std::vector<uint16_t> registers;
        Variant back;
    } cases[] = {
        {ValueType::Time, WordOrder::HighFirst, Variant(timeSerial(6, 30, 0)), {390}, Variant(timeSerial(6, 30, 0))},
        {ValueType::Time, WordOrder::HighFirst, Variant(timeSerial(24, 0, 0)), {0}, Variant(timeSerial(0, 0, 0))},
        {ValueType::Time, WordOrder::HighFirst, Variant("23:59"), {1439}, Variant(timeSerial(23, 59, 0))},
        {ValueType::Time, WordOrder::HighFirst, Variant(0.25), {360}, Variant(timeSerial(6, 0, 0))},
        {ValueType::Switch, WordOrder::HighFirst, Variant(1.0), {1}, Variant(1.0)},
        {ValueType::Switch, WordOrder::HighFirst, Variant(false), {0}, Variant(0.0)},
        {ValueType::Int16, WordOrder::HighFirst, Variant(int16_t{16}), {16}, Variant(int16_t{16})},
        {ValueType::Int16, WordOrder::HighFirst, Variant(-2.5), {0xFFFE}, Variant(int16_t{-2})},
        {ValueType::Float32, WordOrder::HighFirst, Variant(1500.0), {0x44BB, 0x8000}, Variant(1500.0)},
        {ValueType::Float32, WordOrder::LowFirst, Variant(1500.0), {0x8000, 0x44BB}, Variant(1500.0)},
        {ValueType::Float32, WordOrder::HighFirst, Variant(0.1), {0x3DCC, 0xCCCD}, Variant(0.1)},
    };
    for (const auto& c : cases) {
        std::vector<uint16_t> regs(static_cast<size_t>(registersOf(c.type)));
        encodeValue(c.type, c.order, c.value, regs.data());
        EXPECT_EQ(regs, c.registers) << nameOf(c.type) << " " << c.value.describe();
        EXPECT_EQ(decodeValue(c.type, c.order, regs.data()), c.back) << nameOf(c.type) << " " << c.value.describe();
    }
}

TEST(ModbusRegisters, ValuesAndRegistersOutsideTheirTypeAreRefused) {
    uint16_t regs[2];
    struct Case {
        ValueType type;
        Variant value;
    } values[] = {
        {ValueType::Switch, Variant(0.5)},   {ValueType::Switch, Variant(2.0)},
        {ValueType::Int16, Variant(40000.0)}, {ValueType::Float32, Variant(1e39)},
        {ValueType::Time, Variant("noon")},  {ValueType::Int16, Variant()},
        {ValueType::Float32, Variant(Null{})},
    };
    for (const auto& c : values)
        EXPECT_THROW(encodeValue(c.type, WordOrder::HighFirst, c.value, regs), PlatformError)
            << nameOf(c.type) << " " << c.value.describe();

    uint16_t late[] = {1440}, nan[] = {0x7FC0, 0};
    EXPECT_THROW(decodeValue(ValueType::Time, WordOrder::HighFirst, late), PlatformError);
    EXPECT_THROW(decodeValue(ValueType::Float32, WordOrder::HighFirst, nan), PlatformError);
    uint16_t on[] = {7};
    EXPECT_EQ(decodeValue(ValueType::Switch, WordOrder::HighFirst, on), Variant(1.0));
}

}  // namespace
}  // namespace corvel::testing
