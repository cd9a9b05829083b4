// The colour engine's process-wide context, its error capture and profile I/O.

#include "LcmsSupport.hpp"

#include "fnd/Log.hpp"

namespace cg::lcms {

namespace {

// Wraps the colour engine: one shared context, profile opening and saving, intent mapping and
// error capture. The engine reports failures through a callback, which leaves the text in this
// per-thread string until takeLastError() collects it, so a caller must ask on the thread where
// the call failed.
thread_local std::string tLcmsLastError;

void lcmsRecordError(cmsContext, cmsUInt32Number code, const char* text)
{
    tLcmsLastError = text ? text : "";
    if (tLcmsLastError.empty())
        tLcmsLastError = "colour engine error " + std::to_string(code);
}

} // namespace

cmsContext context() noexcept
{
    // A function-local static is initialised once even when several threads arrive together.
    static cmsContext shared = [] {
        cmsContext made = cmsCreateContext(nullptr, nullptr);
        cmsSetLogErrorHandlerTHR(made, lcmsRecordError);
        return made;
    }();
    return shared;
}

std::string takeLastError()
{
    std::string text = std::move(tLcmsLastError);
    // A moved-from string has no specified content, so it is cleared explicitly.
    tLcmsLastError.clear();
    return text;
}

ProfileHandle openProfile(const uint8_t* bytes, size_t length) noexcept
{
    if (!bytes || length == 0 || length > UINT32_MAX)
        return nullptr;
    return ProfileHandle(cmsOpenProfileFromMemTHR(context(), bytes, static_cast<cmsUInt32Number>(length)));
}

std::vector<uint8_t> saveProfile(cmsHPROFILE profile)
{
    cmsUInt32Number needed = 0;
    // The call without a buffer only reports the size needed; the second call below fills the
    // bytes.
    if (!profile || !cmsSaveProfileToMem(profile, nullptr, &needed) || needed == 0)
        return {};
    std::vector<uint8_t> bytes(needed);
    if (!cmsSaveProfileToMem(profile, bytes.data(), &needed))
        return {};
    bytes.resize(needed);
    return bytes;
}

uint32_t engineIntent(int32_t colorSyncIntent, cmsHPROFILE profile) noexcept
{
    // The ColorSync numbering equals the engine's (perceptual, relative, saturation, absolute).
    if (colorSyncIntent >= 0 && colorSyncIntent <= 3)
        return static_cast<uint32_t>(colorSyncIntent);
    // Other values, such as -1, take the header's intent, and a header value above 3 falls back to
    // perceptual.
    uint32_t own = profile ? cmsGetHeaderRenderingIntent(profile) : INTENT_PERCEPTUAL;
    return own <= 3 ? own : INTENT_PERCEPTUAL;
}

} // namespace cg::lcms
