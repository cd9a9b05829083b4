#pragma once
// SharedMemory: a named POSIX shared-memory object (shm_open) that other
// processes open by the same name, and at most one shared mapping of it. A
// name without a leading "/" gets one; any other "/" (and the names "." and
// "..") is refused, so a name can never reach outside the shared-memory
// folder. Failures answer null or false with an Error in NSPOSIXErrorDomain
// (the errno as code, the name under NSFilePathErrorKey); nothing is logged.
// Ownership: the object owns its descriptor and its mapping: destruction
// unmaps and closes. The named object itself stays until unlink().
// Threads: confined to its owner.

#include "fnd/Error.hpp"
#include "fnd/Object.hpp"
#include "fnd/String.hpp"

#include <cstddef>
#include <sys/types.h>

namespace fnd {

class SharedMemory final : public Object {
    FND_CLASS(SharedMemory, Object)
    /// Creates a new object (it must not exist yet), readable and writable,
    /// `size` bytes long (zero-filled). `mode` is masked by the umask, as for
    /// files. On a failed resize the new name is removed again.
    static Ref<SharedMemory> create(const String& name, size_t size, mode_t mode = 0600,
        Ref<Error>* outError = nullptr);
    /// Opens an existing object, read-only or readable and writable.
    static Ref<SharedMemory> open(const String& name, bool readOnly, Ref<Error>* outError = nullptr);
    /// Removes the name; mappings and descriptors that exist keep the memory.
    static bool unlink(const String& name, Ref<Error>* outError = nullptr);

    /// Maps the first `size` bytes shared, readable and, when `writable`,
    /// writable; answers the address (null on failure). `size` must be
    /// positive and within the object's current length (a mapping past the
    /// end would fault when touched). One mapping at a time: unmap() first.
    void* map(size_t size, bool writable, Ref<Error>* outError = nullptr);
    /// Removes the mapping (a no-op when there is none).
    void unmap() noexcept;
    /// Closes the descriptor; a mapping made before stays usable.
    void closeDescriptor() noexcept;

    /// The name with its leading "/".
    const String& name() const noexcept { return name_; }
    /// -1 once closed.
    int descriptor() const noexcept { return fd_; }
    bool isReadOnly() const noexcept { return readOnly_; }
    /// The mapping's address, null when unmapped.
    void* bytes() const noexcept { return address_; }
    size_t mappedSize() const noexcept { return mappedSize_; }

    ~SharedMemory() override;

private:
    SharedMemory(String name, int fd, bool readOnly) : name_(std::move(name)), fd_(fd), readOnly_(readOnly) { }

    String name_;
    int fd_;
    bool readOnly_;
    void* address_ = nullptr;
    size_t mappedSize_ = 0;
};

} // namespace fnd
