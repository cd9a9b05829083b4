/*
 * Provides shareable memory as memfd files mapped into the process. allocate creates a file and a
 * mapping, makeEntry turns a region into a handle, and map turns that handle into another region
 * over the same pages. Each result owns its own descriptor, so each needs its own deallocate, in
 * whatever order.
 */
#include "fnd/VirtualMemory.hpp"

#include <sys/mman.h>
#include <unistd.h>

namespace fnd::vm {

namespace {

// Maps `fd` and hands its ownership to the region; closes it on failure.
Region mapDescriptor(int fd, size_t size)
{
    // MAP_SHARED makes writes visible through other mappings of the file; a private mapping would
    // copy pages on write.
    void* address = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED) {
        ::close(fd);
        return {};
    }
    return Region { address, size, fd };
}

} // namespace

size_t pageSize()
{
    static const size_t size = [] {
        const long value = ::sysconf(_SC_PAGESIZE);
        return value > 0 ? static_cast<size_t>(value) : size_t(4096);
    }();
    return size;
}

Region allocate(size_t size)
{
    if (size == 0)
        return {};
    const int fd = ::memfd_create("fnd.vm", MFD_CLOEXEC);
    if (fd < 0)
        return {};
    // A new memfd is empty, and touching pages beyond its end would raise SIGBUS.
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        ::close(fd);
        return {};
    }
    return mapDescriptor(fd, size);
}

Entry makeEntry(const Region& region)
{
    if (!region.address || region.fd < 0)
        return {};
    const int fd = ::dup(region.fd);
    if (fd < 0)
        return {};
    return Entry { fd, region.size };
}

Region map(const Entry& entry)
{
    if (entry.fd < 0 || entry.size == 0)
        return {};
    const int fd = ::dup(entry.fd);
    if (fd < 0)
        return {};
    return mapDescriptor(fd, entry.size);
}

void deallocate(Region& region)
{
    if (region.address)
        ::munmap(region.address, region.size);
    if (region.fd >= 0)
        ::close(region.fd);
    // Clearing the fields makes a second call do nothing.
    region = {};
}

void deallocate(Entry& entry)
{
    if (entry.fd >= 0)
        ::close(entry.fd);
    entry = {};
}

} // namespace fnd::vm
