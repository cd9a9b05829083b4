/*
 * Makes error objects and turns their codes into text. Two forms share one class: one carries a
 * packed result code, the other wraps a foreign domain, code and dictionary, and code() and
 * description() pick between them by testing for family 0. The name lookups read the tables below
 * through severity(), family() and code(). XTExtendedError adds a dictionary that its factories
 * create or copy, so no two extended errors made here share one.
 */
#include "corwick/base/XTError.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Format.hpp"

FND_DEFINE_CLASS(XTError)
FND_DEFINE_CLASS(XTExtendedError)

namespace {

// Indexed by severity(), which masks to three bits, so these eight entries cover 0-7 and the
// lookup needs no range check.
constexpr const char* kSeverityNames[] = {
    "None",
    "Information",
    "Warning",
    "Error",
    "Critical",
    "Fatal",
    "Total",
    "Unknown error severity",
};

// The position is the family number, so the order must not change. family() can reach 255, which
// is why getFamilyString tests the range first.
constexpr const char* kFamilyNames[] = {
    "Invalid",
    "General",
    "Message",
    "Plugins",
    "Queue",
    "Thread",
    "ThreadPool",
    "Task",
    "Request",
    "File",
    "Directory",
    "Preview",
    "JobControl",
    "ImageServer",
    "Cache",
    "OS",
};

// Codes 0-12 are named alike in every family.
constexpr const char* kCommonCodeNames[] = {
    "None",
    "Internal",
    "Invalid Argument",
    "Unknown",
    "Not Found",
    "Not Exist",
    "Data Missing",
    "Exceeded Capacity",
    "Duplicate Key",
    "",
    "",
    "",
    "",
};

struct FamilyCodeName {
    uint32_t family;
    int32_t code;
    const char* name;
};

// Family numbers are positions in kFamilyNames: 3 is Plugins, 9 is File, 12 is JobControl. Codes
// start at 13 because getCodeString answers 0-12 from the common table before it looks here.
constexpr FamilyCodeName kFamilyCodeNames[] = {
    { 3, 14, "Unable to Load Code" },
    { 3, 15, "Unable to Create Instance" },
    { 3, 16, "Dependency Cycle" },
    { 9, 13, "File Path is Blocked" },
    { 9, 14, "File Read Failed" },
    { 9, 15, "File Write Failed" },
    { 12, 13, "Job Completed Successfully" },
    { 12, 14, "Job Was Cancelled" },
};

} // namespace

// XTError

XTError::XTError(const fnd::String& domain, int64_t code, fnd::Ref<fnd::Dictionary> userInfo)
    : errorCode_(0)
    , domain_(domain)
    , baseCode_(code)
    , userInfo_(std::move(userInfo))
{
    // From here on userInfo_ is never null. A mutable dictionary is copied so that the caller's
    // later edits cannot change this error; an immutable one is simply shared.
    if (!userInfo_)
        userInfo_ = fnd::Dictionary::create();
    else if (userInfo_->isMutable())
        userInfo_ = fnd::staticRefCast<fnd::Dictionary>(userInfo_->copy());
}

// Hands out a borrowed pointer. The object's first reference is never given up, so balanced
// retains and releases cannot destroy it.
XTError* XTError::noErrorObj()
{
    // Made once under the static-initialisation guard and never freed.
    static XTError* const sNoError = new XTError(noError());
    return sNoError;
}

fnd::Ref<XTError> XTError::errorWithErrorCode(uint32_t errorCode)
{
    return fnd::Ref<XTError>::adopt(new XTError(errorCode));
}

fnd::Ref<XTError> XTError::errorWithSeverity(uint32_t severity, uint32_t family, uint32_t code)
{
    // For example, severity 3, family 9 and code 14 give 0x3009000E, which reads back as Error,
    // File, "File Read Failed".
    return errorWithErrorCode(resultWithSeverity(severity, family, code));
}

fnd::Ref<XTError> XTError::errorWithDomain(
    const fnd::String& domain, int64_t code, fnd::Ref<fnd::Dictionary> userInfo)
{
    return fnd::Ref<XTError>::adopt(new XTError(domain, code, std::move(userInfo)));
}

fnd::Ref<XTError> XTError::errorWithError(const fnd::Ref<fnd::Error>& error)
{
    if (!error)
        return nullptr;
    return errorWithDomain(error->domain(), error->code(), error->userInfo());
}

int64_t XTError::code() const noexcept
{
    // A wrapped code is 64 bits wide and may be negative, so it is kept apart in baseCode_ and
    // returned whole. Otherwise the mask takes the low half: 0x3009000E gives 14.
    if (family() == 0)
        return baseCode_;
    return errorCode_ & 0xFFFFu;
}

fnd::Ref<fnd::Error> XTError::baseError() const
{
    // An empty domain means nothing was wrapped. With a domain set, each call builds a new
    // fnd::Error.
    if (domain_.isEmpty())
        return nullptr;
    return fnd::Error::create(domain_, baseCode_, userInfo_);
}

fnd::String XTError::getSeverityString() const { return fnd::String(kSeverityNames[severity()]); }

fnd::String XTError::getFamilyString() const
{
    uint32_t f = family();
    return fnd::String(f < std::size(kFamilyNames) ? kFamilyNames[f] : "Unknown family");
}

fnd::String XTError::getCodeString() const
{
    // The test for the per-family codes reads the code as a signed 32-bit value.
    auto c = static_cast<int32_t>(code());
    // The bounds match the 13 entries of the common table. Codes 9-12 have blank entries and so
    // give empty text.
    if (c >= 0 && c <= 12)
        return fnd::String(kCommonCodeNames[c]);
    if (c > 12) {
        // Both family and code must match, since code 14 means different things in families 3, 9
        // and 12. An unlisted pair falls through to the empty string.
        for (const auto& entry : kFamilyCodeNames) {
            if (entry.family == family() && entry.code == c)
                return fnd::String(entry.name);
        }
    }
    return fnd::String();
}

bool XTError::isEqualToError(const XTError& other) const
{
    // Errors made from a result code have an empty domain, so two of them with the same code still
    // compare unequal. Compare errorCode() for those.
    if (domain_.isEmpty() || other.domain_.isEmpty())
        return false;
    return domain_ == other.domain_ && code() == other.code();
}

bool XTError::isEqualToError(const fnd::Error& other) const
{
    if (domain_.isEmpty() || other.domain().isEmpty())
        return false;
    return domain_ == other.domain() && code() == other.code();
}

bool XTError::hasExtendedError() const { return isKindOfClass(XTExtendedError::staticClass()); }

XTExtendedError* XTError::extendedError() { return dynamic_cast<XTExtendedError*>(this); }

fnd::String XTError::description() const
{
    // A family 0 error without a domain, such as errorWithErrorCode(0), has no base error; a
    // temporary one with an empty domain supplies its text.
    if (family() == 0) {
        if (auto base = baseError())
            return base->description();
        return fnd::Error::create(fnd::String(), baseCode_)->description();
    }
    return fnd::format("ERROR --- SEVERITY: %@(%d); FAMILY: %@(%d); CODE: %@(%d)",
        getSeverityString(), severity(), getFamilyString(), family(), getCodeString(), code());
}

fnd::Ref<fnd::Object> XTError::copy() const
{
    // Sharing replaces copying because the object cannot change; XTExtendedError overrides this
    // since its dictionary can.
    return fnd::Ref<fnd::Object>::retain(const_cast<XTError*>(this));
}

// XTExtendedError

XTExtendedError::XTExtendedError(uint32_t errorCode, fnd::Ref<fnd::Dictionary> info)
    : XTError(errorCode)
    , info_(std::move(info))
{
}

fnd::Ref<XTExtendedError> XTExtendedError::errorWithErrorCode(uint32_t errorCode)
{
    // The dictionary is created here because valueForKey and setValue use info_ without a null
    // test.
    return fnd::Ref<XTExtendedError>::adopt(
        new XTExtendedError(errorCode, fnd::Dictionary::createMutable()));
}

fnd::Ref<XTExtendedError> XTExtendedError::createWithError(const XTError& error)
{
    // Only the result code is taken. From a wrapped error that is 0, and its domain, own code and
    // user information are not carried over.
    return errorWithErrorCode(error.errorCode());
}

fnd::Ref<XTExtendedError> XTExtendedError::createWithExtendedError(const XTExtendedError& error)
{
    // The mutable copy gives the new error its own dictionary, so setting a key on one does not
    // show in the other.
    auto info = fnd::staticRefCast<fnd::Dictionary>(error.info_->mutableCopy());
    return fnd::Ref<XTExtendedError>::adopt(
        new XTExtendedError(error.errorCode(), std::move(info)));
}

fnd::Value XTExtendedError::valueForKey(std::string_view key) const
{
    return info_->objectForKey(fnd::Value(key));
}

void XTExtendedError::setValue(const fnd::Value& value, std::string_view key)
{
    if (value.isNil())
        info_->removeObjectForKey(fnd::Value(key));
    else
        info_->setObject(value, fnd::Value(key));
}

fnd::Ref<fnd::Object> XTExtendedError::copy() const { return createWithExtendedError(*this); }
