// cs::Profile: opening, header codes, names, digests, tag editing and
// serialisation of ICC profiles.

#include "cs/Profile.hpp"

#include "ColourPrivate.hpp"
#include "IccCheck.hpp"
#include "ProfileImpl.hpp"

#include "fnd/ClassInfo.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

FND_DEFINE_CLASS_NAMED(cs::Profile, "ColorSyncProfile", nullptr)

namespace cs {

namespace {

// Fills the error and returns null, so that a caller can report and leave in a single return
// statement.
fnd::Ref<Profile> profileFail(fnd::Ref<fnd::Error>* outError, std::string_view reason)
{
    fnd::Error::fill(outError, cg::colourError(kCMProfileError, reason));
    return nullptr;
}

// Joins big-endian byte pairs into UTF-16 units, so 0x00 0x41 becomes 'A'. The caller must have
// checked that 2 * units bytes are readable. Trailing zeros go because stored counts may include a
// terminator.
std::u16string profileUTF16BE(const uint8_t* p, size_t units)
{
    std::u16string text;
    text.reserve(units);
    for (size_t i = 0; i < units; ++i)
        text.push_back(char16_t((p[2 * i] << 8) | p[2 * i + 1]));
    while (!text.empty() && text.back() == u'\0')
        text.pop_back();
    return text;
}

// The parts of a description element: 'desc' (ASCII, Unicode, script) or 'mluc'.
struct ProfileNames {
    std::u16string unicode;
    std::string ascii;
    std::string script;
};

// Checks each length against the element before reading. A truncated element is not an error: the
// function returns the parts read up to that point, so a damaged Unicode part still leaves the
// ASCII name usable.
ProfileNames profileParseDescription(const std::vector<uint8_t>& tag)
{
    ProfileNames names;
    const size_t n = tag.size();
    if (n < 12)
        return names;
    const uint8_t* p = tag.data();
    const uint32_t type = cg::icc::readBE32(p);
    if (type == cg::icc::sig("desc")) {
        // Counts come from the data as 32-bit values and are widened to 64 bits, so the sums in
        // the bounds checks cannot wrap.
        const uint64_t asciiCount = cg::icc::readBE32(p + 8);
        if (12 + asciiCount > n)
            return names;
        names.ascii.assign(reinterpret_cast<const char*>(p + 12), size_t(asciiCount));
        // Cuts the text at its first zero. The stored count covers the terminator, which must not
        // end up in the string.
        names.ascii.resize(std::strlen(names.ascii.c_str()));
        size_t at = 12 + size_t(asciiCount);
        if (at + 8 > n)
            return names;
        // The first four bytes here are the Unicode language code and the next four the number of
        // UTF-16 units, hence the factor 2 in the check below.
        const uint64_t unicodeCount = cg::icc::readBE32(p + at + 4);
        at += 8;
        if (at + unicodeCount * 2 > n)
            return names;
        names.unicode = profileUTF16BE(p + at, size_t(unicodeCount));
        at += size_t(unicodeCount) * 2;
        if (at + 3 > n)
            return names;
        // A two-byte script code comes before the one-byte count. The script text field is 67
        // bytes long, so larger counts are cut to that.
        const size_t scriptCount = std::min<size_t>(p[at + 2], 67);
        at += 3;
        if (at + scriptCount > n)
            return names;
        names.script.assign(reinterpret_cast<const char*>(p + at), scriptCount);
        names.script.resize(std::strlen(names.script.c_str()));
    } else if (type == cg::icc::sig("mluc") && n >= 16) {
        const uint64_t records = cg::icc::readBE32(p + 8);
        const uint64_t recordSize = cg::icc::readBE32(p + 12);
        // Even with both values at 2^32 - 1 the product plus 16 stays under 2^64, so this test
        // bounds all the record reads in the loop.
        if (records == 0 || recordSize < 12 || 16 + records * recordSize > n)
            return names;
        // English first, else the first record.
        size_t chosen = 16;
        for (uint64_t i = 0; i < records; ++i) {
            const uint8_t* r = p + 16 + i * recordSize;
            if (r[0] == 'e' && r[1] == 'n') {
                chosen = size_t(16 + i * recordSize);
                break;
            }
        }
        // A record holds language, country, length in bytes and offset from the start of the
        // element. Halving the length gives UTF-16 units; an odd last byte is dropped.
        const uint64_t length = cg::icc::readBE32(p + chosen + 4);
        const uint64_t offset = cg::icc::readBE32(p + chosen + 8);
        if (offset + length > n)
            return names;
        names.unicode = profileUTF16BE(p + offset, size_t(length / 2));
    } else if (type == cg::icc::sig("text")) {
        names.ascii.assign(reinterpret_cast<const char*>(p + 8), n - 8);
        names.ascii.resize(std::strlen(names.ascii.c_str()));
    }
    return names;
}

// Appends bytes (resize and copy: g++ 12 misreads insert and push_back here).
void profileAppend(std::vector<uint8_t>& out, const void* bytes, size_t length)
{
    // `bytes` must not point into `out`, because the resize can move the buffer before the copy.
    const size_t at = out.size();
    out.resize(at + length);
    std::memcpy(out.data() + at, bytes, length);
}

void profileAppend32(std::vector<uint8_t>& out, uint32_t value)
{
    uint8_t b[4];
    cg::icc::writeBE32(b, value);
    profileAppend(out, b, 4);
}

void profilePutXYZ(std::vector<uint8_t>& out, const XYZ& v)
{
    // Writes s15Fixed16 numbers: 0.9642 * 65536 is 63189.8, rounded to 63190, or 0x0000F6D6. Going
    // through int32_t gives negative values their two's complement form.
    auto s15 = [&](double x) { profileAppend32(out, uint32_t(int32_t(std::lround(x * 65536.0)))); };
    s15(v.X);
    s15(v.Y);
    s15(v.Z);
}

std::vector<uint8_t> profileElementXYZ(const XYZ& v)
{
    std::vector<uint8_t> e;
    // The length is passed explicitly because the literal contains zeros: four bytes of type
    // signature and four reserved bytes. With three numbers the element is 20 bytes long.
    profileAppend(e, "XYZ \0\0\0\0", 8);
    profilePutXYZ(e, v);
    return e;
}

} // namespace

namespace detail {

// Gives the caller a handle of its own, so it can be used without holding the profile's mutex. It
// is opened from copyData, so edits made so far are included. Null if the profile cannot be
// serialised.
cg::lcms::ProfileHandle openCopy(const Profile& profile)
{
    fnd::Ref<fnd::Data> data = profile.copyData();
    if (!data)
        return nullptr;
    return cg::lcms::openProfile(data->bytes(), data->length());
}

} // namespace detail

// The handle stays empty until openData fills it; the getters rely on that having succeeded.
Profile::Profile() : impl_(std::make_unique<Impl>()) { }
// Defined here, where Impl is a complete type, as the unique_ptr needs for deleting it.
Profile::~Profile() = default;

// Validates the data, keeps an exact copy up to the size in the header and opens the handle on
// that copy, so the caller's buffer is not needed afterwards. Bytes beyond the declared size are
// dropped. If the engine gives no message, a general one is reported.
fnd::Ref<Profile> Profile::openData(const void* bytes, size_t length, fnd::Ref<fnd::Error>* outError)
{
    std::string reason;
    auto header = cg::icc::checkProfile(static_cast<const uint8_t*>(bytes), length, &reason);
    if (!header)
        return profileFail(outError, reason);
    auto profile = fnd::Ref<Profile>::adopt(new Profile());
    profile->impl_->original.assign(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + header->size);
    profile->impl_->handle = cg::lcms::openProfile(profile->impl_->original.data(), profile->impl_->original.size());
    if (!profile->impl_->handle) {
        std::string engine = cg::lcms::takeLastError();
        return profileFail(outError, engine.empty() ? "the profile cannot be read" : engine);
    }
    return profile;
}

fnd::Ref<Profile> Profile::openData(const fnd::Data& data, fnd::Ref<fnd::Error>* outError)
{
    return openData(data.bytes(), data.length(), outError);
}

// The path is recorded only once the file's content has opened as a profile.
fnd::Ref<Profile> Profile::openFile(const fnd::String& path, fnd::Ref<fnd::Error>* outError)
{
    fnd::Ref<fnd::Data> data = fnd::Data::dataWithContentsOfFile(path, outError);
    if (!data)
        return nullptr;
    fnd::Ref<Profile> profile = openData(*data, outError);
    if (profile)
        profile->path_ = path;
    return profile;
}

fnd::Ref<Profile> Profile::forColorSpace(const cg::ColorSpace& space, fnd::Ref<fnd::Error>* outError)
{
    return openData(space.iccData(), outError);
}

// Writes a matrix profile byte by byte: first the tag elements, then their layout behind the
// header and tag table, then the header itself. The finished bytes go through openData, so they
// pass the same checks as outside data. `gammaFixed8` is 8.8 fixed point, and `adaptation` may be
// null.
fnd::Ref<Profile> Profile::createRGB(const XYZ& white, const XYZ& black, const XYZ& red, const XYZ& green,
    const XYZ& blue, uint16_t gammaFixed8, std::string_view description, uint32_t version,
    const std::array<double, 9>* adaptation)
{
    struct Element {
        uint32_t tag;
        std::vector<uint8_t> bytes;
        int sharesWith = -1; // index of the element whose bytes this tag references
    };
    std::vector<Element> elements;
    {
        std::vector<uint8_t> desc;
        profileAppend(desc, "desc\0\0\0\0", 8);
        profileAppend32(desc, uint32_t(description.size() + 1));
        profileAppend(desc, description.data(), description.size());
        // The element is 12 + length + 79 bytes long, so "ProPhoto RGB" with its 12 characters
        // takes 103. The ASCII count written above includes the terminator.
        desc.resize(desc.size() + 1 + 8 + 3 + 67, 0); // terminator, empty Unicode and script parts
        elements.push_back({ cg::icc::sig("desc"), std::move(desc) });
    }
    elements.push_back({ cg::icc::sig("wtpt"), profileElementXYZ(white) });
    elements.push_back({ cg::icc::sig("bkpt"), profileElementXYZ(black) });
    elements.push_back({ cg::icc::sig("rXYZ"), profileElementXYZ(red) });
    elements.push_back({ cg::icc::sig("gXYZ"), profileElementXYZ(green) });
    elements.push_back({ cg::icc::sig("bXYZ"), profileElementXYZ(blue) });
    std::vector<uint8_t> curve;
    // A curve count of 1 means that a single 8.8 gamma follows instead of a table: 0x0100 is 1.0
    // and 0x01CD is 461 / 256, about 1.80.
    const uint8_t curveBytes[14] = { 'c', 'u', 'r', 'v', 0, 0, 0, 0, 0, 0, 0, 1, uint8_t(gammaFixed8 >> 8),
        uint8_t(gammaFixed8) };
    profileAppend(curve, curveBytes, sizeof curveBytes);
    elements.push_back({ cg::icc::sig("rTRC"), curve });
    // Must be taken right after rTRC is added, while that is the last element. Green and blue then
    // point at the same bytes.
    const int shared = int(elements.size()) - 1;
    elements.push_back({ cg::icc::sig("gTRC"), {}, shared });
    elements.push_back({ cg::icc::sig("bTRC"), {}, shared });
    {
        const std::string_view notice = "No copyright, use freely";
        std::vector<uint8_t> text;
        profileAppend(text, "text\0\0\0\0", 8);
        profileAppend(text, notice.data(), notice.size());
        text.resize(text.size() + 1, 0);
        elements.push_back({ cg::icc::sig("cprt"), std::move(text) });
    }
    if (adaptation) {
        std::vector<uint8_t> chad;
        profileAppend(chad, "sf32\0\0\0\0", 8);
        for (double v : *adaptation)
            profileAppend32(chad, uint32_t(int32_t(std::lround(v * 65536.0))));
        elements.push_back({ cg::icc::sig("chad"), std::move(chad) });
    }
    // Space for the 128-byte header, the tag count and 12 bytes per tag: 252 bytes for ten tags,
    // 264 with the adaptation matrix. These are filled in last, once the offsets are known.
    std::vector<uint8_t> out(128 + 4 + 12 * elements.size(), 0);
    std::vector<uint32_t> offsets(elements.size()), sizes(elements.size());
    for (size_t i = 0; i < elements.size(); ++i) {
        // A shared tag copies the offset and size of an element that has already been placed, so
        // sharesWith has to name an earlier index.
        if (elements[i].sharesWith >= 0) {
            offsets[i] = offsets[size_t(elements[i].sharesWith)];
            sizes[i] = sizes[size_t(elements[i].sharesWith)];
            continue;
        }
        // Elements start on four-byte boundaries: a 103-byte element at 252 ends at 355, and the
        // next one starts at 356. The recorded size leaves out the padding.
        out.resize((out.size() + 3) & ~size_t(3), 0);
        offsets[i] = uint32_t(out.size());
        sizes[i] = uint32_t(elements[i].bytes.size());
        profileAppend(out, elements[i].bytes.data(), elements[i].bytes.size());
    }
    out.resize((out.size() + 3) & ~size_t(3), 0);
    // Taken after the last resize, since growing the vector could move the buffer and leave this
    // pointer dangling.
    uint8_t* h = out.data();
    // Fields not written here stay zero from the initial fill. That includes the profile ID, which
    // md5Digest then computes when asked.
    cg::icc::writeBE32(h, uint32_t(out.size()));
    cg::icc::writeBE32(h + 8, version);
    cg::icc::writeBE32(h + 12, cg::icc::sig("mntr"));
    cg::icc::writeBE32(h + 16, cg::icc::sig("RGB "));
    cg::icc::writeBE32(h + 20, cg::icc::sig("XYZ "));
    cg::icc::writeBE32(h + 36, cg::icc::sig("acsp"));
    std::vector<uint8_t> illuminant;
    // The header illuminant is the D50 connection space white, whatever media white the caller
    // gave.
    profilePutXYZ(illuminant, { 0.9642, 1.0, 0.8249 });
    std::memcpy(h + 68, illuminant.data(), 12);
    cg::icc::writeBE32(h + 128, uint32_t(elements.size()));
    for (size_t i = 0; i < elements.size(); ++i) {
        uint8_t* entry = h + 132 + 12 * i;
        cg::icc::writeBE32(entry, elements[i].tag);
        cg::icc::writeBE32(entry + 4, offsets[i]);
        cg::icc::writeBE32(entry + 8, sizes[i]);
    }
    return openData(out.data(), out.size());
}

// A value outside the enumeration gets generic RGB. Returns null if the named space cannot be
// made.
fnd::Ref<Profile> Profile::defaultProfile(DefaultProfile which)
{
    std::string_view name = cg::kCGColorSpaceGenericRGB;
    switch (which) {
    case DefaultProfile::RGB: name = cg::kCGColorSpaceGenericRGB; break;
    case DefaultProfile::SRGB: name = cg::kCGColorSpaceSRGB; break;
    case DefaultProfile::Gray: name = cg::kCGColorSpaceGenericGray; break;
    case DefaultProfile::CMYK: name = cg::kCGColorSpaceGenericCMYK; break;
    }
    fnd::Ref<cg::ColorSpace> space = cg::ColorSpace::createWithName(name);
    return space ? forColorSpace(*space) : nullptr;
}

fnd::Ref<Profile> Profile::builtin(BuiltinProfile which)
{
    const XYZ black = { 0, 0, 0 };
    switch (which) {
    case BuiltinProfile::AdobeRGBLinear:
    case BuiltinProfile::AdobeRGBLinearNamed:
        // Both cases have gamma 1.0 and the same colorants; only the description differs.
        return createRGB({ 0.95045, 1.0, 1.08905 }, black, { 0.60974, 0.31111, 0.01947 },
            { 0.20528, 0.62567, 0.06087 }, { 0.14919, 0.06322, 0.74457 }, 0x0100,
            which == BuiltinProfile::AdobeRGBLinear ? "Adobe RGB Linear" : "Adobe RGB (1998)");
    case BuiltinProfile::ProPhotoRGB:
    case BuiltinProfile::ProPhotoRGBLinear:
        return createRGB({ 0.9642, 1.0, 0.82489 }, black, { 0.79767, 0.28804, 0 }, { 0.13519, 0.71188, 0 },
            { 0.03134, 0.00009, 0.82491 }, which == BuiltinProfile::ProPhotoRGB ? 0x01CD : 0x0100,
            which == BuiltinProfile::ProPhotoRGB ? "ProPhoto RGB" : "ProPhoto RGB Linear");
    case BuiltinProfile::GenericRGBLinear: {
        // Bradford adaptation from the media white (D65) to D50.
        static const std::array<double, 9> bradford = { 1.0478112, 0.0228866, -0.0501270, 0.0295424, 0.9904844,
            -0.0170491, -0.0092345, 0.0150436, 0.7521316 };
        // The matrix is row-major. Its first row applied to this white gives 0.9959 + 0.0229 -
        // 0.0546, about 0.9642, the X of D50.
        return createRGB({ 0.95047, 1.0, 1.0891 }, black, { 0.45427, 0.24263, 0.01482 },
            { 0.35332, 0.67441, 0.09042 }, { 0.15662, 0.08336, 0.71953 }, 0x0100, "Generic RGB Linear", 0x02200000,
            &bradford);
    }
    }
    return nullptr;
}

FourCharCode Profile::profileClass() const
{
    // Getters, edits and serialisation share one lcms handle, so each use of it is made under this
    // mutex.
    std::lock_guard lock(impl_->mutex);
    return FourCharCode(cmsGetDeviceClass(impl_->handle.get()));
}

FourCharCode Profile::dataColorSpace() const
{
    std::lock_guard lock(impl_->mutex);
    return FourCharCode(cmsGetColorSpace(impl_->handle.get()));
}

FourCharCode Profile::connectionSpace() const
{
    std::lock_guard lock(impl_->mutex);
    return FourCharCode(cmsGetPCS(impl_->handle.get()));
}

uint32_t Profile::version() const
{
    std::lock_guard lock(impl_->mutex);
    return cmsGetEncodedICCversion(impl_->handle.get());
}

uint32_t Profile::renderingIntent() const
{
    std::lock_guard lock(impl_->mutex);
    return cmsGetHeaderRenderingIntent(impl_->handle.get());
}

std::u16string Profile::unicodeName() const
{
    // rawTag takes the mutex itself, so the name functions must not hold it when calling.
    auto raw = rawTag(cg::icc::sig("desc"));
    return raw ? profileParseDescription(*raw).unicode : std::u16string();
}

std::string Profile::asciiName() const
{
    auto raw = rawTag(cg::icc::sig("desc"));
    return raw ? profileParseDescription(*raw).ascii : std::string();
}

std::string Profile::scriptName() const
{
    auto raw = rawTag(cg::icc::sig("desc"));
    return raw ? profileParseDescription(*raw).script : std::string();
}

// Prefers the Unicode name, then ASCII, then script. The result is empty if the tag is missing or
// no part could be read.
fnd::String Profile::name() const
{
    auto raw = rawTag(cg::icc::sig("desc"));
    if (!raw)
        return {};
    ProfileNames names = profileParseDescription(*raw);
    if (!names.unicode.empty())
        return fnd::String::fromUTF16(names.unicode);
    if (!names.ascii.empty())
        return fnd::String(names.ascii);
    return fnd::String(names.script);
}

Digest Profile::md5Digest() const
{
    std::lock_guard lock(impl_->mutex);
    Digest digest {};
    cmsGetHeaderProfileID(impl_->handle.get(), digest.data());
    // An all-zero ID means that none was stored, so it is computed now and kept in the handle.
    // `edited` is left alone, so copyData of an unedited profile still returns the original bytes.
    if (std::all_of(digest.begin(), digest.end(), [](uint8_t b) { return b == 0; })) {
        cmsMD5computeID(impl_->handle.get());
        cmsGetHeaderProfileID(impl_->handle.get(), digest.data());
    }
    return digest;
}

bool Profile::containsTag(FourCharCode tag) const
{
    std::lock_guard lock(impl_->mutex);
    return cmsIsTag(impl_->handle.get(), cmsTagSignature(tag));
}

// Returns the tag's bytes as stored, type signature included, or nullopt if the tag is absent,
// empty, too large or unreadable.
std::optional<std::vector<uint8_t>> Profile::rawTag(FourCharCode tag) const
{
    std::lock_guard lock(impl_->mutex);
    cmsHPROFILE h = impl_->handle.get();
    if (!cmsIsTag(h, cmsTagSignature(tag)))
        return std::nullopt;
    // With a null buffer cmsReadRawTag only reports the size. That is checked against the limit
    // before memory is allocated for it.
    const cmsUInt32Number size = cmsReadRawTag(h, cmsTagSignature(tag), nullptr, 0);
    if (size == 0 || size > cg::icc::kMaxProfileSize) {
        // Clears the engine's message, so that it is not taken for the cause of some later
        // failure.
        cg::lcms::takeLastError();
        return std::nullopt;
    }
    std::vector<uint8_t> bytes(size);
    if (cmsReadRawTag(h, cmsTagSignature(tag), bytes.data(), size) != size) {
        cg::lcms::takeLastError();
        return std::nullopt;
    }
    return bytes;
}

// Removing an absent tag counts as success. `edited` is set even then, so copyData serialises anew
// from here on.
bool Profile::removeTag(FourCharCode tag)
{
    std::lock_guard lock(impl_->mutex);
    cmsHPROFILE h = impl_->handle.get();
    impl_->edited = true;
    if (!cmsIsTag(h, cmsTagSignature(tag)))
        return true;
    // Writing a null pointer is how lcms deletes a tag.
    return cmsWriteTag(h, cmsTagSignature(tag), nullptr);
}

bool Profile::setRawTag(FourCharCode tag, const void* bytes, size_t length)
{
    // Eight bytes is the least a tag element can have: its type signature and the reserved field.
    // The content after that is not examined here.
    if (!bytes || length < 8 || length > cg::icc::kMaxProfileSize)
        return false;
    std::lock_guard lock(impl_->mutex);
    impl_->edited = true;
    return cmsWriteRawTag(impl_->handle.get(), cmsTagSignature(tag), bytes, cmsUInt32Number(length));
}

bool Profile::linkTag(FourCharCode tag, FourCharCode target)
{
    std::lock_guard lock(impl_->mutex);
    cmsHPROFILE h = impl_->handle.get();
    // Linking a tag to itself or to an absent target is refused, and the profile is then not
    // marked as edited.
    if (tag == target || !cmsIsTag(h, cmsTagSignature(target)))
        return false;
    impl_->edited = true;
    return cmsLinkTag(h, cmsTagSignature(tag), cmsTagSignature(target));
}

bool Profile::setDescription(std::string_view text)
{
    std::string copy(text);
    std::lock_guard lock(impl_->mutex);
    cmsMLU* mlu = cmsMLUalloc(cg::lcms::context(), 1);
    if (!mlu)
        return false;
    bool ok = cmsMLUsetASCII(mlu, "en", "US", copy.c_str());
    // lcms duplicates the text while writing, so it can be freed straight after, whether or not
    // the write worked.
    ok = ok && cmsWriteTag(impl_->handle.get(), cmsSigProfileDescriptionTag, mlu);
    cmsMLUfree(mlu);
    impl_->edited = true;
    return ok;
}

// Gives a number only for pure power curves: a 'curv' with one entry or a 'para' of function type
// 0. Tables, an empty 'curv' and the other parametric types give nullopt.
std::optional<double> Profile::curveGamma(FourCharCode tag) const
{
    auto raw = rawTag(tag);
    if (!raw || raw->size() < 12)
        return std::nullopt;
    const uint8_t* p = raw->data();
    const uint32_t type = cg::icc::readBE32(p);
    // The single entry is 8.8 fixed point, so 0x01CD reads as 461 / 256, about 1.801.
    if (type == cg::icc::sig("curv") && raw->size() >= 14 && cg::icc::readBE32(p + 8) == 1)
        return cg::icc::readBE16(p + 12) / 256.0;
    // Here the gamma is s15Fixed16: 0x0001CCCD is 117965 / 65536, about 1.8.
    if (type == cg::icc::sig("para") && raw->size() >= 16 && cg::icc::readBE16(p + 8) == 0)
        return int32_t(cg::icc::readBE32(p + 12)) / 65536.0;
    return std::nullopt;
}

// An unedited profile returns the very bytes it was opened from, not a new serialisation that
// could order or pad them differently.
fnd::Ref<fnd::Data> Profile::copyData() const
{
    std::lock_guard lock(impl_->mutex);
    if (!impl_->edited)
        return fnd::Data::create(impl_->original.data(), impl_->original.size());
    cmsHPROFILE h = impl_->handle.get();
    // Edits make a stored ID out of date. It has to be renewed before saving, because it is part
    // of the header being written.
    cmsMD5computeID(h);
    std::vector<uint8_t> bytes = cg::lcms::saveProfile(h);
    if (bytes.empty()) {
        cg::lcms::takeLastError();
        return nullptr;
    }
    return fnd::Data::create(std::move(bytes));
}

// Works through serialised data, so the colour space takes in edits made so far and is not changed
// by later ones. The mutex is held only inside copyData.
fnd::Ref<cg::ColorSpace> Profile::createColorSpace(fnd::Ref<fnd::Error>* outError) const
{
    fnd::Ref<fnd::Data> data = copyData();
    if (!data) {
        fnd::Error::fill(outError, cg::colourError(kCMProfileError, "the profile cannot be serialised"));
        return nullptr;
    }
    return cg::ColorSpace::createWithICCData(*data, outError);
}

} // namespace cs
