// XTFileIStream and XTFileIOStream: reads, seeks, writes, copies between
// streams, truncation, reservation, errors, locking; and directory creation.

#include "FilesTestFolder.hpp"
#include "corwick/files/XTFileIOStream.hpp"
#include "corwick/files/XTFileIStream.hpp"
#include "corwick/files/XTFileManager.hpp"

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Reads the file through an ifstream of its own, so it sees the bytes that have reached the file,
// not those a stream may still buffer. The tests close a written stream before calling it. A
// missing file gives "", the same as an empty one.
std::string contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

fnd::Ref<XTFileIStream> openInput(const std::string& path)
{
    auto stream = XTFileIStream::fileWithPath(fnd::String(path));
    EXPECT_TRUE(stream->openStream());
    return stream;
}

fnd::Ref<XTFileIOStream> openIO(const std::string& path)
{
    auto stream = XTFileIOStream::fileWithPath(fnd::String(path));
    EXPECT_TRUE(stream->openStream());
    return stream;
}

} // namespace

TEST(XTFileIStream, ReadingPastTheEndGivesTheShortCountThenEndOfFile)
{
    FilesTestFolder folder;
    auto stream = openInput(folder.file("four", "abcd"));
    char buffer[10] = {};
    uint32_t read = 99;
    // Four bytes of the ten asked for count as success. The call fails once there is nothing left
    // to read at all, and then leaves a zero count and an error.
    EXPECT_TRUE(stream->readStream(buffer, 10, &read));
    EXPECT_EQ(read, 4u);
    EXPECT_EQ(std::string(buffer, 4), "abcd");
    EXPECT_FALSE(stream->readStream(buffer, 10, &read));
    EXPECT_EQ(read, 0u);
    ASSERT_TRUE(stream->getStreamError());
    EXPECT_EQ(stream->getStreamError()->domain(), fnd::NSPOSIXErrorDomain);
    // The end-of-file mark was cleared: bytes added later are read.
    {
        // The temporary ofstream is destroyed at the end of the statement, which flushes and
        // closes it, so "ef" is in the file before the next read. That read goes on from offset 4
        // and gets 2 bytes.
        std::ofstream(folder.path("four"), std::ios::app) << "ef";
    }
    EXPECT_TRUE(stream->readStream(buffer, 10, &read));
    EXPECT_EQ(read, 2u);
}

TEST(XTFileIStream, CallsOnAClosedStreamOrWithoutABufferFailWithCodeOne)
{
    FilesTestFolder folder;
    auto stream = XTFileIOStream::fileWithPath(fnd::String(folder.file("f", "abc")));
    char buffer[4];
    uint32_t count = 7;
    int64_t moved = 7;
    EXPECT_FALSE(stream->readStream(buffer, 4, &count));
    EXPECT_EQ(count, 0u);
    ASSERT_TRUE(stream->getStreamError());
    EXPECT_EQ(stream->getStreamError()->code(), 1);
    EXPECT_FALSE(stream->advanceStream(5, &moved));
    EXPECT_EQ(moved, 0);
    EXPECT_EQ(stream->streamPosition(), -1);
    EXPECT_EQ(stream->streamLength(), -1);
    EXPECT_FALSE(stream->rewindStream());
    EXPECT_FALSE(stream->rewindStream(1));
    EXPECT_FALSE(stream->advanceStream());
    count = 7;
    EXPECT_FALSE(stream->writeStream("x", 1, &count));
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(stream->truncateLength(0));
    EXPECT_FALSE(stream->reserveLength(100));
    EXPECT_EQ(contents(folder.path("f")), "abc");

    ASSERT_TRUE(stream->openStream());
    stream->setError(nullptr);
    EXPECT_FALSE(stream->readStream(nullptr, 4, &count));
    EXPECT_EQ(stream->getStreamError()->code(), 1);
    stream->setError(nullptr);
    EXPECT_FALSE(stream->readStream(buffer, 0, &count));
    EXPECT_EQ(stream->getStreamError()->code(), 1);
    EXPECT_FALSE(stream->writeStream(nullptr, 3, &count));
    uint32_t zero = 0;
    EXPECT_EQ(stream->streamData(&zero), nullptr);
    EXPECT_EQ(stream->streamData(nullptr), nullptr);
}

TEST(XTFileIStream, OpeningAMissingFileForReadingFailsWithItsErrno)
{
    FilesTestFolder folder;
    auto stream = XTFileIStream::fileWithPath(fnd::String(folder.path("missing")));
    EXPECT_FALSE(stream->openStream());
    ASSERT_TRUE(stream->getStreamError());
    EXPECT_EQ(stream->getStreamError()->code(), ENOENT);
    EXPECT_FALSE(std::filesystem::exists(folder.path("missing")));
}

TEST(XTFileIStream, SeeksAndLengthKeepThePosition)
{
    FilesTestFolder folder;
    auto stream = openInput(folder.file("f", "0123456789"));
    int64_t moved = 0;
    EXPECT_TRUE(stream->advanceStream(4, &moved));
    EXPECT_EQ(moved, 4);
    EXPECT_EQ(stream->streamLength(), 10);
    EXPECT_EQ(stream->streamPosition(), 4);
    // With a count, rewindStream steps back from the current position: 4 - 3 = 1. Five more would
    // give -4, so that call fails with EINVAL. Without an argument, advanceStream goes to the end
    // and rewindStream to the start.
    EXPECT_TRUE(stream->rewindStream(3));
    EXPECT_EQ(stream->streamPosition(), 1);
    EXPECT_FALSE(stream->rewindStream(5)); // before the start
    EXPECT_EQ(stream->getStreamError()->code(), EINVAL);
    EXPECT_TRUE(stream->advanceStream());
    EXPECT_EQ(stream->streamPosition(), 10);
    EXPECT_TRUE(stream->rewindStream());
    // The length goes in as the bytes wanted and comes back as the bytes delivered: 100 asked for
    // at position 5 of 10 gives 5, and at the end the result is null with length 0.
    uint32_t length = 3;
    const uint8_t* bytes = stream->streamData(&length);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), length), "012");

    // The buffer is reused for a smaller block and replaced for a larger one.
    length = 2;
    // The same address now holds "34", so bytes from an earlier streamData call are good only
    // until the next one.
    EXPECT_EQ(stream->streamData(&length), bytes);
    length = 100;
    bytes = stream->streamData(&length);
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), length), "56789");
    length = 100;
    EXPECT_EQ(stream->streamData(&length), nullptr);
    EXPECT_EQ(length, 0u);

    stream->closeStream();
    EXPECT_EQ(stream->streamPosition(), -1);
    EXPECT_TRUE(stream->openStream()); // may be opened again, from the start
    EXPECT_EQ(stream->streamPosition(), 0);
    EXPECT_EQ(stream->preferredStreamBlockSize(), static_cast<uint32_t>(::sysconf(_SC_PAGESIZE)));
}

TEST(XTFileIOStream, OpeningMakesTheFileAndItsFoldersAndKeepsExistingBytes)
{
    FilesTestFolder folder;
    std::string path = folder.path("a/b/c/new.bin");
    auto stream = openIO(path);
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
    struct stat status;
    ASSERT_EQ(::stat(folder.path("a/b").c_str(), &status), 0);
    // umask can be read only by setting it, so it is set to 0 and put back at once. Folders are
    // expected with 0755 less the mask: 022 leaves 0755, 077 leaves 0700.
    mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(status.st_mode & 0777, 0755 & ~mask);
    uint32_t written = 0;
    EXPECT_TRUE(stream->writeStream("hello", 5, &written));
    EXPECT_EQ(written, 5u);
    stream->closeStream();
    EXPECT_EQ(contents(path), "hello");

    auto again = openIO(path);
    EXPECT_EQ(again->streamLength(), 5);
    char buffer[8];
    uint32_t read = 0;
    EXPECT_TRUE(again->readStream(buffer, 8, &read));
    EXPECT_EQ(std::string(buffer, read), "hello");
}

TEST(XTFileIOStream, ReadsAndWritesInterleaveWithoutSeeks)
{
    FilesTestFolder folder;
    std::string path = folder.file("f", "0123456789");
    auto stream = openIO(path);
    char buffer[2];
    uint32_t count = 0;
    // C stdio asks for a positioning call between a read and a write on one file; the caller here
    // makes none. The read takes "01", the write replaces "23" with "XY", and the next read gets
    // "45".
    ASSERT_TRUE(stream->readStream(buffer, 2, &count));
    ASSERT_TRUE(stream->writeStream("XY", 2, &count));
    ASSERT_TRUE(stream->readStream(buffer, 2, &count));
    EXPECT_EQ(std::string(buffer, 2), "45");
    EXPECT_TRUE(stream->advanceStream());
    EXPECT_FALSE(stream->readStream(buffer, 2, &count));
    EXPECT_TRUE(stream->writeStream("!", 1, &count));
    stream->closeStream();
    EXPECT_EQ(contents(path), "01XY456789!");
}

TEST(XTFileIOStream, CopiesAStreamBlockByBlockIncludingTheShortLastBlock)
{
    FilesTestFolder folder;
    uint32_t page = static_cast<uint32_t>(::sysconf(_SC_PAGESIZE));
    // With a page of 4096 bytes this is 12411 bytes, a multiple of neither the page nor 1000, so
    // copying in blocks of either size ends in a short one, of 123 or 411 bytes.
    std::string data(3 * page + 123, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((i * 131) % 251);
    auto source = openInput(folder.file("source", data));
    auto target = openIO(folder.path("target"));
    EXPECT_TRUE(target->writeStream(*source));
    target->closeStream();
    EXPECT_EQ(contents(folder.path("target")), data);

    // An odd block size copies everything too.
    ASSERT_TRUE(source->rewindStream());
    // The rewind is needed because the first copy left the source at its end; without it this copy
    // would find nothing to read.
    auto second = openIO(folder.path("second"));
    EXPECT_TRUE(second->writeStream(*source, 1000));
    second->closeStream();
    EXPECT_EQ(contents(folder.path("second")), data);

    auto empty = openInput(folder.file("empty"));
    auto third = openIO(folder.path("third"));
    EXPECT_FALSE(third->writeStream(*empty));
    EXPECT_EQ(third->streamLength(), 0);
    EXPECT_FALSE(third->writeStream(*source, 0));
}

TEST(XTFileIOStream, TruncationReleasesTheLockForOtherThreads)
{
    FilesTestFolder folder;
    std::string path = folder.file("f", "0123456789");
    auto stream = openIO(path);
    EXPECT_TRUE(stream->truncateLength(4));
    // A negative length is refused and leaves the length at 4. It also takes the failing way out
    // of truncateLength, which has to give the lock back as well.
    EXPECT_FALSE(stream->truncateLength(-1));
    EXPECT_EQ(stream->streamLength(), 4);

    std::atomic<uint32_t> readByOther { 0 };
    // The other thread uses the same stream. If truncateLength kept the lock, its calls would wait
    // for this thread while join waits for it, and the test would hang. A read that fails leaves
    // readByOther at 0, not 4.
    std::thread other([&] {
        char buffer[10];
        uint32_t read = 0;
        stream->rewindStream();
        if (stream->readStream(buffer, 10, &read))
            readByOther = read;
    });
    other.join();
    EXPECT_EQ(readByOther.load(), 4u);
    stream->closeStream();
    EXPECT_EQ(contents(path), "0123");
}

TEST(XTFileIOStream, ReserveLengthKeepsLengthAndPosition)
{
    FilesTestFolder folder;
    std::string path = folder.file("f", "0123456789");
    auto stream = openIO(path);
    int64_t moved = 0;
    ASSERT_TRUE(stream->advanceStream(3, &moved));
    // Asks for 1048576 bytes of room; the length must stay 10, with no padding in the contents
    // compared below.
    EXPECT_TRUE(stream->reserveLength(1 << 20));
    EXPECT_TRUE(stream->reserveLength(5)); // already long enough
    EXPECT_EQ(stream->streamLength(), 10);
    EXPECT_EQ(stream->streamPosition(), 3);
    stream->closeStream();
    EXPECT_EQ(contents(path), "0123456789");
}

TEST(XTFileIOStream, WritersHoldingTheLockAppendWholeRecords)
{
    FilesTestFolder folder;
    auto stream = openIO(folder.path("log"));
    constexpr int kThreads = 4;
    constexpr int kRecords = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::string record(16, static_cast<char>('a' + t));
            for (int i = 0; i < kRecords; ++i) {
                // Seeking to the end and writing must be one step. Without the lock another thread
                // could append or move the shared position in between, and one record would
                // overwrite another. Both calls must also work while their own thread holds the
                // lock.
                stream->lock();
                stream->advanceStream();
                uint32_t written = 0;
                stream->writeStream(record.data(), static_cast<uint32_t>(record.size()), &written);
                stream->unlock();
                EXPECT_GE(stream->streamLength(), 16);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    stream->closeStream();
    std::string text = contents(folder.path("log"));
    ASSERT_EQ(text.size(), size_t(kThreads * kRecords * 16));
    // Each record is 16 copies of one letter, so a slice with two letters means a torn or
    // overlapped record. The order of the records is left open; the size check above expects 4 *
    // 200 * 16 = 12800 bytes.
    for (size_t r = 0; r < text.size(); r += 16)
        EXPECT_EQ(text.substr(r, 16), std::string(16, text[r])) << "record " << r / 16;
}

TEST(XTFileIOStream, DescriptionsNestTheFileDescription)
{
    FilesTestFolder folder;
    auto stream = XTFileIOStream::fileWithPath(fnd::String(folder.file("f", "x")));
    std::string text = stream->description().str();
    EXPECT_TRUE(text.starts_with("<XTFileIOStream:0x")) << text;
    EXPECT_NE(text.find("\n\t<XTFileIStream:0x"), std::string::npos) << text;
    EXPECT_NE(text.find(" Error:(null)\nFile: \t\t<XTFile:0x"), std::string::npos) << text;
}

TEST(XTFileManager, CreateDirectoryMakesEveryMissingFolder)
{
    FilesTestFolder folder;
    EXPECT_EQ(XTFileManager::createDirectory(fnd::String("/"), 0755), 0);
    EXPECT_EQ(XTFileManager::createDirectory(fnd::String(""), 0755), 0);

    std::string deep = folder.path("x/y//z/");
    EXPECT_EQ(XTFileManager::createDirectory(fnd::String(deep), 0700), 0);
    EXPECT_TRUE(std::filesystem::is_directory(folder.path("x/y/z")));
    struct stat status;
    ASSERT_EQ(::stat(folder.path("x/y").c_str(), &status), 0);
    // Folders on the way get the requested mode too. Testing only the group and other bits keeps
    // the result independent of the umask, which can just remove bits.
    EXPECT_EQ(status.st_mode & 0077, 0u);
    EXPECT_EQ(XTFileManager::createDirectory(fnd::String(deep), 0700), 0); // all there already

    folder.file("plain", "x");
    EXPECT_EQ(XTFileManager::createDirectory(fnd::String(folder.path("plain/sub")), 0755), EEXIST);
    ASSERT_EQ(::chmod(folder.path("x").c_str(), 0500), 0);
    // Root passes permission checks, so the mode 0500 on x would not stop it; for other users,
    // making x/new fails with EACCES.
    if (::geteuid() != 0) {
        EXPECT_EQ(
            XTFileManager::createDirectory(fnd::String(folder.path("x/new/deeper")), 0755), EACCES);
    }
    ::chmod(folder.path("x").c_str(), 0700);

    // A relative path is made below the working folder.
    std::string saved = std::filesystem::current_path();
    std::filesystem::current_path(folder.root());
    // EXPECT rather than ASSERT here, since an ASSERT would return before the working folder,
    // which the whole process shares, is put back.
    EXPECT_EQ(XTFileManager::createDirectory(fnd::String("rel/one"), 0755), 0);
    std::filesystem::current_path(saved);
    EXPECT_TRUE(std::filesystem::is_directory(folder.path("rel/one")));
}
