// POSIX shared memory: name checks, creation, opening, the one mapping.

#include "fnd/SharedMemory.hpp"

#include "fnd/ClassInfo.hpp"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// Creates, opens and removes named memory objects and maps a view of them into the process. Each
// name first passes one check that yields the kernel's form of it or an errno. create() and open()
// then hand the descriptor to an object, which closes it in its destructor. map() needs that
// descriptor, but a mapping already made stays valid after closeDescriptor().
FND_DEFINE_CLASS(fnd::SharedMemory)

namespace fnd {

namespace {

// The kernel name for `name` ("/" + one path component), or the errno that
// refuses it.
std::optional<std::string> sharedMemoryKernelName(const String& name, int* error)
{
    std::string_view text = name.utf8();
    // One leading slash is optional: "a" and "/a" both give "/a", while "//a" still holds a slash
    // and is refused.
    if (!text.empty() && text.front() == '/')
        text.remove_prefix(1);
    if (text.empty() || text == "." || text == ".." || text.find('/') != std::string_view::npos
        || text.find('\0') != std::string_view::npos) {
        *error = EINVAL;
        return std::nullopt;
    }
    if (text.size() > NAME_MAX) {
        *error = ENAMETOOLONG;
        return std::nullopt;
    }
    return "/" + std::string(text);
}

bool sharedMemoryFail(Ref<Error>* outError, int error, const String& name)
{
    return Error::fill(outError, Error::posix(error, name));
}

} // namespace

Ref<SharedMemory> SharedMemory::create(const String& name, size_t size, mode_t mode, Ref<Error>* outError)
{
    int error = 0;
    auto kernelName = sharedMemoryKernelName(name, &error);
    if (!kernelName) {
        sharedMemoryFail(outError, error, name);
        return nullptr;
    }
    // off_t is signed, so a larger size would turn negative in the cast for ftruncate.
    if (size > static_cast<size_t>(INT64_MAX)) {
        sharedMemoryFail(outError, EFBIG, name);
        return nullptr;
    }
    // O_EXCL makes a name that already exists fail with EEXIST instead of opening the existing
    // object.
    const int fd = ::shm_open(kernelName->c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, mode & 07777);
    if (fd < 0) {
        sharedMemoryFail(outError, errno, name);
        return nullptr;
    }
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        // Saved first, because close and shm_unlink may overwrite errno. The name is removed too,
        // or the next create() would meet EEXIST.
        error = errno;
        ::close(fd);
        ::shm_unlink(kernelName->c_str());
        sharedMemoryFail(outError, error, name);
        return nullptr;
    }
    return Ref<SharedMemory>::adopt(new SharedMemory(String(*kernelName), fd, false));
}

Ref<SharedMemory> SharedMemory::open(const String& name, bool readOnly, Ref<Error>* outError)
{
    int error = 0;
    auto kernelName = sharedMemoryKernelName(name, &error);
    if (!kernelName) {
        sharedMemoryFail(outError, error, name);
        return nullptr;
    }
    // With a read-only descriptor, a later writable map() fails in mmap with EACCES.
    const int fd = ::shm_open(kernelName->c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC, 0);
    if (fd < 0) {
        sharedMemoryFail(outError, errno, name);
        return nullptr;
    }
    return Ref<SharedMemory>::adopt(new SharedMemory(String(*kernelName), fd, readOnly));
}

// Takes away the name only: descriptors and mappings that exist keep the memory until they are
// closed.
bool SharedMemory::unlink(const String& name, Ref<Error>* outError)
{
    int error = 0;
    auto kernelName = sharedMemoryKernelName(name, &error);
    if (!kernelName)
        return sharedMemoryFail(outError, error, name);
    if (::shm_unlink(kernelName->c_str()) != 0)
        return sharedMemoryFail(outError, errno, name);
    return true;
}

void* SharedMemory::map(size_t size, bool writable, Ref<Error>* outError)
{
    if (address_) {
        sharedMemoryFail(outError, EBUSY, name_);
        return nullptr;
    }
    if (fd_ < 0) {
        sharedMemoryFail(outError, EBADF, name_);
        return nullptr;
    }
    struct stat status {};
    if (::fstat(fd_, &status) != 0) {
        sharedMemoryFail(outError, errno, name_);
        return nullptr;
    }
    // Pages wholly past the object's end raise SIGBUS when touched, so a 4096-byte object refuses
    // 4097. An object created with size 0 can never meet this test.
    if (size == 0 || status.st_size < 0 || size > static_cast<uint64_t>(status.st_size)) {
        sharedMemoryFail(outError, EINVAL, name_);
        return nullptr;
    }
    const int protection = PROT_READ | (writable ? PROT_WRITE : 0);
    void* address = ::mmap(nullptr, size, protection, MAP_SHARED, fd_, 0);
    if (address == MAP_FAILED) {
        sharedMemoryFail(outError, errno, name_);
        return nullptr;
    }
    address_ = address;
    mappedSize_ = size;
    return address;
}

void SharedMemory::unmap() noexcept
{
    if (address_)
        ::munmap(address_, mappedSize_);
    address_ = nullptr;
    mappedSize_ = 0;
}

// The -1 keeps a second call from closing a number the process has since reused.
void SharedMemory::closeDescriptor() noexcept
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

SharedMemory::~SharedMemory()
{
    unmap();
    closeDescriptor();
}

} // namespace fnd
