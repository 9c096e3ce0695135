#include "machine/items.h"

#include <gtest/gtest.h>

#include "platform/error.h"
#include "platform/itemstring.h"

namespace corvel {
namespace {

TEST(PlanItems, DependOnTheMachineOnlyInTheTargetRows) {
    struct Case {
        int16_t machine;
        const char* subscription;
        const char* targets;
    } cases[] = {
        {1, "M01_pp!b19-e25,g3-j9,b28-e34", "M01_pp!g3-j9,b1"},
        {2, "M01_pp!b19-e25,g12-j18,b28-e34", "M01_pp!g12-j18,b1"},
        {3, "M01_pp!b19-e25,g21-j27,b28-e34", "M01_pp!g21-j27,b1"},
        {29, "M01_pp!b19-e25,g255-j261,b28-e34", "M01_pp!g255-j261,b1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(subscriptionItem("M01", c.machine), c.subscription) << c.machine;
        EXPECT_EQ(targetsWriteItem("M01", c.machine), c.targets) << c.machine;
    }
    EXPECT_EQ(releaseFlagItem("M01"), "M01_pp!b11");
    // Only the flag's own item names a topic's release flag.
    for (const auto& [item, topic] : std::vector<std::pair<std::string, std::string>>{
             {"M01_pp!b11", "M01"}, {"M012_pp!b11", "M012"}, {"M01_pp!b11,b1", ""}, {"M01_pp!b1", ""},
             {"M01_pp!b11-c11", ""}, {"b11", ""}})
        EXPECT_EQ(releaseFlagTopic(item), topic) << item;
    EXPECT_EQ(timesWriteItem("M01"), "M01_pp!b19-e25,b1");
    EXPECT_EQ(writtenBlock(targetsWriteItem("M01", 2)), "M01_pp!g12-j18");
    EXPECT_EQ(writtenBlock("M01_pp!b19-e25"), "");
    EXPECT_EQ(switchesWriteItem("M01"), "M01_pp!b28-e34,b1");
}

TEST(PlanItems, TargetRowOfAWriteIsEightBitUnsigned) {
    // Machine 30 needs row 264, beyond the byte the write forms the row in; the
    // subscription forms it in 16 bits and still names it.
    for (int16_t machine : {int16_t{0}, int16_t{30}}) {
        try {
            targetsWriteItem("M01", machine);
            FAIL() << machine;
        } catch (const PlatformError& e) {
            EXPECT_EQ(e.number(), err::Overflow);
        }
    }
    EXPECT_EQ(subscriptionItem("T", 30), "T_pp!b19-e25,g264-j270,b28-e34");
    EXPECT_THROW(subscriptionItem("T", 4000), PlatformError);
}

TEST(ItemGrammar, RangesInItemOrderAndValuesRowByRow) {
    ItemString item = parseItem("M01_pp!b19-e25,b1");
    EXPECT_EQ(item.topic, "M01");
    ASSERT_EQ(item.ranges.size(), 2u);
    EXPECT_EQ(item.ranges[0].first, (CellRef{2, 19}));
    EXPECT_EQ(item.ranges[0].last, (CellRef{5, 25}));
    EXPECT_EQ(item.ranges[1].first, item.ranges[1].last);
    EXPECT_EQ(item.valueCount(), 29);

    std::vector<CellRef> cells = item.cellsInValueOrder();
    ASSERT_EQ(cells.size(), 29u);
    std::vector<std::string> names;
    for (int k : {0, 1, 3, 4, 27, 28}) names.push_back(cellName(cells[k]));
    EXPECT_EQ(names, (std::vector<std::string>{"b19", "c19", "e19", "b20", "e25", "b1"}));
}

TEST(ItemGrammar, TwoLetterColumnsAndTheirNames) {
    ItemString item = parseItem("plant.A_pp!z9-ab10");
    EXPECT_EQ(item.topic, "plant.A");
    EXPECT_EQ(item.ranges[0].first, (CellRef{26, 9}));
    EXPECT_EQ(item.ranges[0].last, (CellRef{28, 10}));
    EXPECT_EQ(cellName({27, 1}), "aa1");
    EXPECT_EQ(cellName({maxColumn, maxRow}), "zz65535");
}

TEST(ItemGrammar, TheLastRowIsAnAddress) {
    ItemString item = parseItem("M01_pp!b65535,a65534-zz65535");
    EXPECT_EQ(item.ranges[0].first, (CellRef{2, maxRow}));
    EXPECT_EQ(item.ranges[1].last, (CellRef{maxColumn, maxRow}));
    EXPECT_EQ(item.valueCount(), 1 + 2 * maxColumn);
    EXPECT_EQ(item.text(), "M01_pp!b65535,a65534-zz65535");
}

TEST(ItemGrammar, MalformedItemsAreRefusedNamingItemAndFault) {
    struct Case {
        const char* item;
        const char* fault;
    } cases[] = {
        {"M01b19-e25", "\"_pp!\" is missing"},
        {"_pp!b1", "topic is missing"},
        {"M01_pp!", "cell is missing"},
        {"M01_pp!b19-", "cell is missing"},
        {"M01_pp!b1,", "cell is missing"},
        {"M01_pp!,b1", "cell is expected"},
        {"M01_pp!B19", "lower case"},
        {"M01_pp!b", "no row"},
        {"M01_pp!19", "cell is expected"},
        {"M01_pp!b019", "leading zero"},
        {"M01_pp!b0", "rows start at 1"},
        {"M01_pp!b65536", "beyond 65535"},
        {"M01_pp!b1234567", "beyond 65535"},
        {"M01_pp!abc1", "too long"},
        {"M01_pp!e25-b19", "does not run from its first"},
        {"M01_pp!b25-e19", "does not run from its first"},
        {"M01_pp!b19 -e25", "unexpected \" -e25\""},
        {"M01_pp!b1;b2", "unexpected"},
        {"M01_pp!b1-c2-d3", "unexpected \"-d3\""},
        {"M01_pp!a1-zz1000", "more than 10000 cells"},
    };
    for (const auto& c : cases) {
        try {
            parseItem(c.item);
            ADD_FAILURE() << c.item << " was accepted";
        } catch (const PlatformError& e) {
            EXPECT_EQ(e.number(), err::InvalidCall) << c.item;
            EXPECT_NE(e.description().find(std::string("\"") + c.item + "\""), std::string::npos)
                << e.description();
            EXPECT_NE(e.description().find(c.fault), std::string::npos)
                << c.item << ": " << e.description();
        }
    }
}

}  // namespace
}  // namespace corvel
