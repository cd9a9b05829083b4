#include "corwick/files/XTFileManager.hpp"

#include "corwick/files/XTFile.hpp"
#include "fnd/Format.hpp"
#include "fnd/Path.hpp"

#include <cerrno>
#include <sys/stat.h>
#include <vector>

const uint32_t XTFM_DEFAULT_DIR_PERMISSIONS = 0755;

int32_t XTFileManager::createDirectory(const fnd::String& path, uint32_t filePermissions)
{
    std::vector<fnd::String> components = fnd::path::pathComponents(path);
    bool absolute = !components.empty() && components.front() == "/";
    // The root has nothing to make; a relative path starts at its first component.
    size_t first = absolute ? 1 : 0;
    fnd::String prefix;
    for (size_t i = first; i < components.size(); ++i) {
        const fnd::String& component = components[i];
        if (component == "/")
            continue;
        prefix
            = absolute || !prefix.isEmpty() ? fnd::format("%@/%@", prefix, component) : component;
        if (XTFile::directoryExists(prefix))
            continue;
        if (::mkdir(fnd::path::standardize(prefix).c_str(), static_cast<mode_t>(filePermissions))
            != 0) {
            int error = errno;
            // Made meanwhile by someone else: as good as made here.
            if (error == EEXIST && XTFile::directoryExists(prefix))
                continue;
            return error;
        }
    }
    return 0;
}
