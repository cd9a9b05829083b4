// RAW method versions: display texts, ordering, the decoding option value,
// and the installed library versions.

#include "ostrite/core/io/DGRawMethodVersions.hpp"

#include "ostrite/core/io/DGImageIOHooks.hpp"

#include "fnd/Range.hpp"
#include "iio/ImageSource.hpp"
#include "iio/Library.hpp"

#include <mutex>
#include <string>

namespace {

// Turns RAW method version strings into display text, list order and decoding option values, and
// reports the installed library versions. For display, the DNG suffix is stripped, the number
// completed and the result placed in a localised format. The default method version follows from
// the major number of the image I/O library version, which is read under a mutex and kept once a
// non-empty one has been seen.
constexpr std::string_view kDGRawDNGSuffix = ".dng";

// Replaces the first "%@" (or "%1$@") of a localised format with `argument`;
// nothing else in the format is interpreted.
fnd::String dgRawSubstituteFormat(const fnd::String& format, const fnd::String& argument)
{
    std::string text(format.utf8());
    // The positional marker is looked for first, and the function returns after one replacement,
    // so a marker inside the argument is not expanded. A format with neither marker comes back
    // unchanged, without the argument.
    for (std::string_view marker : { std::string_view("%1$@"), std::string_view("%@") }) {
        size_t at = text.find(marker);
        if (at != std::string::npos) {
            text.replace(at, marker.size(), argument.utf8());
            return fnd::String(std::move(text));
        }
    }
    return fnd::String(std::move(text));
}

std::mutex& dgRawVersionMutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace

fnd::String DGDisplayStringForMethodVersion(const fnd::Value& version)
{
    fnd::String text = version.isString() ? version.asString() : version.stringValue();
    if (text == kDGImageIOMethodVersion0)
        return DGImageIOLocalizedString("rawDecodeVersion_0", "1.0");
    if (text == kDGImageIOMethodVersion1)
        return DGImageIOLocalizedString("rawDecodeVersion_1", "1.1");
    // Only the exact strings "0" and "1" have returned by now, so "1.dng" gets here and shows as
    // "1.0 DNG" with the fallback format.
    std::string number(text.utf8());
    bool isDNG = number.size() >= kDGRawDNGSuffix.size() && std::string_view(number).ends_with(kDGRawDNGSuffix);
    if (isDNG)
        number.resize(number.size() - kDGRawDNGSuffix.size());
    // The suffix must be removed before this test, because its own point would make "2.dng" look
    // complete. "2.1" stays as it is.
    if (number.find('.') == std::string::npos)
        number += ".0";
    if (!isDNG)
        return fnd::String(std::move(number));
    fnd::String format = DGImageIOLocalizedString("rawDecodeDNGVersionFormat", "%@ DNG");
    return dgRawSubstituteFormat(format, fnd::String(std::move(number)));
}

fnd::String DGMaximumImageIOMethodVersion(const fnd::Array* list)
{
    if (!list || list->count() == 0)
        return fnd::String(kDGImageIOMethodVersion1);
    const fnd::Value& last = list->objectAtIndex(list->count() - 1);
    return last.isString() ? last.asString() : last.stringValue();
}

int DGCompareImageIOMethodVersions(const fnd::Array* list, const fnd::String& a, const fnd::String& b)
{
    if (a == b)
        return 0;
    if (!list)
        return -1;
    // Order is position in the list, not text order: with the list "2", "10", comparing "10" to
    // "2" gives 1. When either is absent the result is -1 whichever way round the arguments are.
    size_t indexA = list->indexOfObject(fnd::Value(a));
    size_t indexB = list->indexOfObject(fnd::Value(b));
    if (indexA == fnd::kNotFound || indexB == fnd::kNotFound)
        return -1;
    return indexA > indexB ? 1 : -1;
}

bool DGIsImageIOMethodVersionZero(const fnd::String& version) { return version == kDGImageIOMethodVersion0; }

fnd::Value DGImageIOMethodVersionParameterValue(const fnd::String& version)
{
    if (version == kDGImageIOMethodVersion0)
        return fnd::Value(0);
    if (version == kDGImageIOMethodVersion1)
        return fnd::Value(1);
    return fnd::Value(version);
}

std::optional<fnd::String> DGCurrentImageIOVersionString()
{
    static std::optional<fnd::String> cached;
    // Covers the test, the library call and the assignment; the returned copy is made before the
    // lock is released.
    std::lock_guard<std::mutex> lock(dgRawVersionMutex());
    if (!cached) {
        fnd::String version = iio::imageIOVersionString();
        if (!version.isEmpty())
            cached = version;
    }
    return cached;
}

fnd::String DGDefaultImageIOMethodVersionForLibraryVersion(const std::optional<fnd::String>& libraryVersion)
{
    if (libraryVersion) {
        std::string_view text = libraryVersion->utf8();
        // The whole first component is compared, so "1.9" selects method "1" while "10.2" yields
        // "10" and selects "2". Without a point, the entire text is the component.
        if (text.substr(0, text.find('.')) == "1")
            return fnd::String(kDGImageIOMethodVersion1);
    }
    return fnd::String(kDGImageIOMethodVersion2);
}

fnd::String DGDefaultImageIOMethodVersion()
{
    // The first call fixes the answer for the process, including the "2" chosen when no library
    // version could be read then.
    static const fnd::String version = DGDefaultImageIOMethodVersionForLibraryVersion(DGCurrentImageIOVersionString());
    return version;
}

std::optional<fnd::String> DGRawCameraBundleVersion()
{
    fnd::String version = iio::rawDecoderVersionString();
    if (version.isEmpty())
        return std::nullopt;
    return version;
}

bool DGImageSourceIsRaw(const iio::ImageSource* source)
{
    if (!source)
        return false;
    std::string type = source->type();
    return !type.empty() && std::string_view(type).ends_with("raw-image");
}
