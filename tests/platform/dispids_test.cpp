#include <gtest/gtest.h>

#include <set>

#include "platform/dispids.h"

namespace corvel {
namespace {

TEST(DispatchIds, EveryRoleOfTheContractsHasItsIdentifier) {
    struct Case {
        const char* kind;
        Prop prop;
        int32_t id;
    } cases[] = {
        {kind::Label, Prop::Text, 28},
        {kind::Label, Prop::BackColor, 17},
        {kind::Label, Prop::SizeMode, 4},
        {kind::Key, Prop::BackColor, -501},
        {kind::Key, Prop::Picture, 40},
        {kind::VariableInput, Prop::LowerLimit, 22},
        {kind::InputMask, Prop::EditedVariable, 0x68030001},
        {kind::ParameterInput, Prop::LimitsMode, 0x68030000},
        {kind::ParameterInput, Prop::Active, 0x68030009},
        {kind::Footer, Prop::KeyPicture, 0x68030007},
        {kind::Label, Prop::Left, 0},  // a standard container member
    };
    for (const auto& c : cases) EXPECT_EQ(dispids::of(c.kind, c.prop), c.id) << c.kind;

    // No two roles of the parameter input share an identifier.
    std::set<int32_t> seen;
    for (int p = 0; p < static_cast<int>(Prop::Count); ++p) {
        int32_t id = dispids::of(kind::ParameterInput, static_cast<Prop>(p));
        if (id) {
            EXPECT_TRUE(seen.insert(id).second) << propName(static_cast<Prop>(p));
        }
    }
    EXPECT_EQ(seen.size(), 10u);
}

}  // namespace
}  // namespace corvel
