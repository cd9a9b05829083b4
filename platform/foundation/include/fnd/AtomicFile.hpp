#pragma once
// fnd::fs::writeFileAtomically: writes a whole file through a temporary file
// in the same folder, fsync and rename, so readers see the old or the new
// content, never a part. Failures answer false with an NSPOSIXErrorDomain
// error (errno as the code, NSFilePathErrorKey the path).
// Threads: safe from any thread; concurrent writers of one path leave one
// writer's whole content. A write first removes its name's temporaries that
// no live writer holds (writers killed before their rename).

#include <cstddef>
#include <sys/types.h>

#include "fnd/Ref.hpp"

namespace fnd {
class Error;
class String;
}

namespace fnd::fs {

/// Atomic write: a temporary file "<name>.XXXXXX" beside `path`, made with
/// mode 0666 less the umask (or `mode` when not -1), written, fsync'd and renamed.
bool writeFileAtomically(const String& path, const void* bytes, size_t length, Ref<Error>* outError = nullptr,
    mode_t mode = static_cast<mode_t>(-1));
/// Tests only: a hook called with the temporary's path just before the
/// rename (a child process kills itself there to leave a dead writer's file).
void setBeforeRenameForTesting(void (*hook)(const char* temporaryPath));
/// Writes in place (truncating) or atomically.
bool writeFile(const String& path, const void* bytes, size_t length, bool atomically, Ref<Error>* outError = nullptr);

} // namespace fnd::fs
