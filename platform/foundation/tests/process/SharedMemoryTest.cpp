// POSIX shared memory: creation with its mode, a writer and a read-only
// reader in this process and in a child, unlinking, and the refusals.

#include "fnd/SharedMemory.hpp"
#include "fnd/Task.hpp"
#include "fnd/UUID.hpp"

#include "ProcessTestSupport.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using fnd::SharedMemory;

// A fresh segment name in the form the system uses: a UUID without hyphens,
// cut to 30 characters, with no leading "/".
std::string shmSegmentName()
{
    std::string text = fnd::UUID::create().string().str();
    std::erase(text, '-');
    return text.substr(0, 30);
}

TEST(SharedMemory, WriterAndReadOnlyReadersShareTheBytes)
{
    const std::string name = shmSegmentName();
    const size_t size = 4096 + 4;
    fnd::Ref<fnd::Error> error;
    auto writer = SharedMemory::create(fnd::String(name), size, 0600, &error);
    ASSERT_TRUE(writer) << (error ? error->description().str() : "");
    EXPECT_EQ(writer->name().str(), "/" + name); // the leading "/" is added
    struct stat status {};
    ASSERT_EQ(::fstat(writer->descriptor(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(static_cast<size_t>(status.st_size), size);

    auto* bytes = static_cast<char*>(writer->map(size - 4, true, &error));
    ASSERT_NE(bytes, nullptr) << error->description().str();
    std::string pattern;
    for (size_t i = 0; i < size - 4; ++i)
        pattern.push_back(static_cast<char>('A' + i % 26));
    std::memcpy(bytes, pattern.data(), pattern.size());
    writer->closeDescriptor(); // the mapping stays
    EXPECT_EQ(writer->descriptor(), -1);

    // A read-only reader in this process, by the name with its "/".
    auto reader = SharedMemory::open(fnd::String("/" + name), true, &error);
    ASSERT_TRUE(reader);
    EXPECT_TRUE(reader->isReadOnly());
    EXPECT_EQ(reader->map(size - 4, true, &error), nullptr); // not writable through a read-only descriptor
    EXPECT_EQ(error->code(), EACCES);
    const auto* seen = static_cast<const char*>(reader->map(size - 4, false, &error));
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(std::string(seen, size - 4), pattern);
    bytes[0] = 'z'; // one memory, not a copy
    EXPECT_EQ(seen[0], 'z');
    bytes[0] = 'A';

    // And one in a child process.
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    auto child = fnd::Task::create();
    child->setLaunchPath("/bin/dd");
    child->setArguments({ fnd::String("if=/dev/shm/" + name), fnd::String("bs=" + std::to_string(size - 4)),
        fnd::String("count=1"), fnd::String("status=none") });
    child->setStandardOutput(pipeFds[1]);
    ASSERT_TRUE(child->launch(&error)) << error->description().str();
    ::close(pipeFds[1]);
    EXPECT_EQ(processtest::readAll(pipeFds[0]), pattern);
    ::close(pipeFds[0]);
    child->waitUntilExit();
    EXPECT_EQ(child->terminationStatus(), 0);

    EXPECT_TRUE(SharedMemory::unlink(fnd::String(name), &error));
    EXPECT_FALSE(SharedMemory::open(fnd::String(name), true, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "NSPOSIXErrorDomain");
    EXPECT_EQ(error->code(), ENOENT);
    EXPECT_EQ(std::string(seen, 4), "ABCD"); // mappings outlive the name
    EXPECT_FALSE(SharedMemory::unlink(fnd::String(name), &error));
    EXPECT_EQ(error->code(), ENOENT);
}

TEST(SharedMemory, RefusalsGiveErrors)
{
    const std::string name = shmSegmentName();
    fnd::Ref<fnd::Error> error;
    auto segment = SharedMemory::create(fnd::String(name), 64, 0600, &error);
    ASSERT_TRUE(segment);
    EXPECT_FALSE(SharedMemory::create(fnd::String(name), 64, 0600, &error)); // exists already
    EXPECT_EQ(error->code(), EEXIST);

    // Mappings past the end, empty, or twice.
    EXPECT_EQ(segment->map(65, true, &error), nullptr);
    EXPECT_EQ(error->code(), EINVAL);
    EXPECT_EQ(segment->map(0, true, &error), nullptr);
    EXPECT_EQ(error->code(), EINVAL);
    ASSERT_NE(segment->map(64, true, &error), nullptr);
    EXPECT_EQ(segment->map(64, true, &error), nullptr);
    EXPECT_EQ(error->code(), EBUSY);
    segment->unmap();
    EXPECT_EQ(segment->bytes(), nullptr);
    segment->closeDescriptor();
    EXPECT_EQ(segment->map(64, true, &error), nullptr);
    EXPECT_EQ(error->code(), EBADF);
    EXPECT_TRUE(SharedMemory::unlink(fnd::String(name)));

    // Names that are not one component of the shared-memory folder.
    const struct {
        std::string name;
        int code;
    } names[] = {
        { "", EINVAL }, { "/", EINVAL }, { "a/b", EINVAL }, { "/../etc/passwd", EINVAL }, { "..", EINVAL },
        { ".", EINVAL }, { std::string("a\0b", 3), EINVAL }, { std::string(300, 'n'), ENAMETOOLONG },
    };
    for (const auto& c : names) {
        SCOPED_TRACE(c.name.substr(0, 20));
        error = nullptr;
        EXPECT_FALSE(SharedMemory::create(fnd::String(c.name), 64, 0600, &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), "NSPOSIXErrorDomain");
        EXPECT_EQ(error->code(), c.code);
        EXPECT_FALSE(SharedMemory::open(fnd::String(c.name), true, &error));
        EXPECT_FALSE(SharedMemory::unlink(fnd::String(c.name), &error));
    }
}

} // namespace
