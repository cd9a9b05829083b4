// libFuzzer target over the picture cache's stamps: the bytes are read as a
// stamp's text, written beside a picture and a source in a scratch folder and
// checked for validity, the way the image manager reads a cached picture.
// A stamp that reads must write back to the same text; no input may crash,
// and only the stamp the writer would write for that source may be valid.

#include "TavoloRenderer/Source/engine/images/TRPictureCache.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

struct ScratchFolder {
    std::string path;
    ScratchFolder()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/picture-cache-fuzz-XXXXXX";
        if (char* made = ::mkdtemp(pattern.data()))
            path = made;
        std::ofstream(path + "/source.jpg") << "source";
        std::ofstream(path + "/1024-1") << "picture!";
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static ScratchFolder folder;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto stamp = TRParsePictureStamp(text)) {
        std::string again = TRFormatPictureStamp(*stamp);
        if (again != text || TRParsePictureStamp(again) != stamp)
            std::abort();
    }
    if (folder.path.empty())
        return 0;
    std::string error;
    std::string picture = folder.path + "/1024-1", source = folder.path + "/source.jpg";
    if (!TRWriteFileAtomically(picture + ".stamp", text, &error))
        return 0;
    if (auto valid = TRValidPictureStamp(picture, source)) {
        auto identity = TRRegularFileIdentity(source);
        if (!identity || valid->sourcePath != source || valid->sourceSize != identity->size
            || valid->sourceMtimeNs != identity->mtimeNs || valid->pictureBytes != 8)
            std::abort();
    }
    return 0;
}
