#include <gtest/gtest.h>

#include <map>
#include <random>

#include "platform/widget.h"

namespace corvel {
namespace {

// The store finds by its mask where it can and by walking where a key of another
// sub-index (a footer key's) is held: whatever the order of writes and removals,
// it holds and finds exactly what a plain map of the same steps does.
TEST(PropertyStore, HoldsAndFindsWhatAMapOfTheSameStepsHolds) {
    const PropKey keys[] = {{Prop::Text, 0},       {Prop::BackColor, 0},    {Prop::Visible, 0},
                            {Prop::KeyEnabled, 3}, {Prop::KeyEnabled, 0},   {Prop::KeyColour, 1},
                            {Prop::KeyPicture, 12}, {Prop::Left, 0},        {Prop::KeyPicture, 0},
                            {Prop::AbsLowerLimit, 0}};
    std::mt19937 random(17);
    for (int run = 0; run < 50; ++run) {
        PropertyStore store;
        std::map<PropKey, Variant> expected;
        for (int step = 0; step < 40; ++step) {
            const PropKey& k = keys[random() % std::size(keys)];
            if (random() % 3 == 0) {
                store.erase(k);
                expected.erase(k);
            } else {
                store[k] = Variant(step);
                expected[k] = Variant(step);
            }
            ASSERT_EQ(store.size(), expected.size());
            auto it = store.begin();
            for (const auto& [key, value] : expected) {
                ASSERT_TRUE(it->first == key);
                ASSERT_TRUE(it->second == value);
                ++it;
            }
            for (const PropKey& probe : keys) {
                const Variant* found = store.get(probe);
                auto want = expected.find(probe);
                ASSERT_EQ(found != nullptr, want != expected.end())
                    << "run " << run << " step " << step << " prop " << static_cast<int>(probe.prop)
                    << " sub " << probe.sub;
                if (found) {
                    ASSERT_TRUE(*found == want->second);
                }
            }
        }
    }
}

}  // namespace
}  // namespace corvel
