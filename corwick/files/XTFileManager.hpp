#pragma once
// XTFileManager: the core services' file manager. This header holds its
// synchronous directory creation, which needs no file-manager thread and which
// the streams use before they open a file.
// Threads: createDirectory is safe from any thread (folders made meanwhile by
// another thread or process count as made).

#include "fnd/String.hpp"

#include <cstdint>

/// The mode of folders that streams make above their file (octal 755).
extern const uint32_t XTFM_DEFAULT_DIR_PERMISSIONS;

class XTFileManager {
public:
    /// Makes every missing folder of `path` with the mode `filePermissions`,
    /// from the top down: 0 when all exist afterwards, else the errno of the
    /// first folder that could not be made (EEXIST when something other than
    /// a folder has the name). The root alone makes nothing. A relative path
    /// is made below the working folder.
    static int32_t createDirectory(const fnd::String& path, uint32_t filePermissions);
};
