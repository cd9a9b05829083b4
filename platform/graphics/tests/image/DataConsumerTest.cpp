// Data consumers: callbacks, mutable data, files that appear whole or not at all.

#include "cg/DataConsumer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// Writes bytes into data consumers and checks where they end up. The sink here stands behind a
// callback consumer: it collects bytes up to a limit and counts releases, so a test can see both a
// refused write and the end of the consumer. The other tests write into mutable data and into
// files, where the output must show at its final name after close and not before.
struct ConsumerSink {
    std::string bytes;
    int releases = 0;
    size_t limit = SIZE_MAX;
};
// Returns how many bytes were taken; fewer than count tells the consumer that the sink is full.
size_t consumerSinkPut(void* info, const void* buffer, size_t count)
{
    auto* sink = static_cast<ConsumerSink*>(info);
    // Cannot wrap, because the stored size stays at or below the limit. With limit 5 and "abc"
    // held, "defg" gives min(4, 2) = 2.
    const size_t n = std::min(count, sink->limit - sink->bytes.size());
    sink->bytes.append(static_cast<const char*>(buffer), n);
    return n;
}
void consumerSinkRelease(void* info) { ++static_cast<ConsumerSink*>(info)->releases; }

// A file that cannot be opened reads as an empty string, so the comparison with the expected text
// fails.
std::string readWholeFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

TEST(DataConsumer, CallbacksReceiveTheBytesAndReleaseOnce)
{
    ConsumerSink sink;
    sink.limit = 5;
    {
        // The inner block ends the consumer's life before the sink is inspected, and the sink
        // outlives it.
        auto consumer = cg::DataConsumer::create(&sink, { consumerSinkPut, consumerSinkRelease });
        ASSERT_TRUE(consumer);
        EXPECT_EQ(consumer->putBytes("abc", 3), 3u);
        EXPECT_EQ(consumer->putBytes("defg", 4), 2u); // the sink is full
        // One short write puts the consumer in a failed state.
        EXPECT_TRUE(consumer->hasFailed());
        EXPECT_EQ(consumer->putBytes("h", 1), 0u);
    }
    EXPECT_EQ(sink.bytes, "abcde");
    EXPECT_EQ(sink.releases, 1);
}

TEST(DataConsumer, MutableDataCollectsTheBytes)
{
    auto data = fnd::Data::createMutable();
    auto consumer = cg::DataConsumer::createWithData(data);
    ASSERT_TRUE(consumer);
    consumer->putBytes("hello", 5);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->bytes()), data->length()), "hello");
    // Data made by create is not mutable, so it is refused as a target.
    EXPECT_FALSE(cg::DataConsumer::createWithData(fnd::Data::create("x", 1)));
}

TEST(DataConsumer, FileAppearsOnlyWhenComplete)
{
    // The process id keeps test runs at the same time out of each other's folder.
    const auto folder = std::filesystem::temp_directory_path() / ("consumer-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto target = folder / "out.bin";
    {
        auto consumer = cg::DataConsumer::createWithURL(fnd::String(target.string()));
        ASSERT_TRUE(consumer);
        consumer->putBytes("part one ", 9);
        EXPECT_FALSE(std::filesystem::exists(target)); // nothing half-written at the final name
        consumer->putBytes("part two", 8);
        EXPECT_TRUE(consumer->close());
    }
    EXPECT_EQ(readWholeFile(target), "part one part two");

    // A consumer released without output leaves the earlier file alone and no temporary behind.
    cg::DataConsumer::createWithURL(fnd::String("file://" + target.string())) = nullptr;
    EXPECT_EQ(readWholeFile(target), "part one part two");
    // Counts the folder's entries: out.bin alone gives 1, and a temporary left beside it would
    // make 2.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);

    fnd::Ref<fnd::Error> error;
    // The parent folder does not exist, so creation itself fails, and the error is filled in then
    // rather than at the first write.
    EXPECT_FALSE(cg::DataConsumer::createWithURL(fnd::String((folder / "missing" / "x.bin").string()), &error));
    EXPECT_TRUE(error);
    std::filesystem::remove_all(folder);
}
