// The queue between an export's worker and its connection: the end says whether the
// body is whole, and a reader that goes away stops the maker, even one waiting for room.
#include <gtest/gtest.h>

#include <thread>

#include "host/threads/chunkqueue.h"

namespace corvel::host {
namespace {

using Next = ChunkQueue::Reader::Next;

TEST(ChunkQueue, TheEndSaysWhetherTheBodyIsWhole) {
    for (bool whole : {true, false}) {
        auto [maker, reader] = ChunkQueue::make(1024);
        int woken = 0;
        std::string chunk;
        EXPECT_EQ(reader->next(chunk, [&] { ++woken; }), Next::Later);
        ASSERT_TRUE(maker->put("a,b\r\n"));
        EXPECT_EQ(woken, 1) << "the waiting sender is woken by the chunk";
        EXPECT_EQ(reader->next(chunk, [] {}), Next::Chunk);
        EXPECT_EQ(chunk, "a,b\r\n");
        maker->finish(whole);
        EXPECT_EQ(reader->next(chunk, [] {}), whole ? Next::End : Next::Broken);
    }
}

TEST(ChunkQueue, AReaderThatGoesAwayStopsAMakerWaitingForRoom) {
    auto [maker, reader] = ChunkQueue::make(1024);
    ASSERT_TRUE(maker->put(std::string(1000, 'x')));
    bool second = true;
    std::thread making([&, maker = maker] { second = maker->put(std::string(1000, 'y')); });  // no room: waits
    reader.reset();
    making.join();
    EXPECT_FALSE(second);
    EXPECT_FALSE(maker->put("z")) << "nobody reads any more";
}

}  // namespace
}  // namespace corvel::host
