// Error: domain, code, user information and the localized texts.

#include "fnd/Error.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Describe.hpp"
#include "fnd/Dictionary.hpp"

#include <cstring>

FND_DEFINE_CLASS_NAMED(fnd::Error, "NSError", nullptr)

namespace fnd {

Error::Error(String domain, int64_t code, Ref<Dictionary> userInfo)
    : domain_(std::move(domain)), code_(code), userInfo_(std::move(userInfo))
{
}

Ref<Error> Error::create(const String& domain, int64_t code)
{
    return create(domain, code, nullptr);
}

Ref<Error> Error::create(const String& domain, int64_t code, Ref<Dictionary> userInfo)
{
    Ref<Dictionary> info;
    if (!userInfo)
        info = Dictionary::create();
    else if (userInfo->isMutable())
        info = staticRefCast<Dictionary>(userInfo->copy());
    else
        info = std::move(userInfo);
    return Ref<Error>::adopt(new Error(domain, code, std::move(info)));
}

Ref<Error> Error::posix(int errnoValue, const String& path)
{
    Ref<Dictionary> info;
    if (!path.isEmpty())
        info = Dictionary::create({ { Value(NSFilePathErrorKey), Value(path) } });
    return create(String(NSPOSIXErrorDomain), errnoValue, std::move(info));
}

namespace {
String stringEntry(const Dictionary& info, std::string_view key)
{
    Value v = info.objectForKey(Value(key));
    return v.isString() ? v.asString() : String();
}
} // namespace

String Error::localizedDescription() const
{
    String text = stringEntry(*userInfo_, NSLocalizedDescriptionKey);
    if (!text.isEmpty())
        return text;
    if (domain_ == NSPOSIXErrorDomain && code_ > 0 && code_ < 4096) {
        char buffer[256];
        const char* message = strerror_r(static_cast<int>(code_), buffer, sizeof buffer);
        return format("The operation couldn’t be completed. %s", message);
    }
    return format("The operation couldn’t be completed. (%@ error %ld.)", domain_, code_);
}

String Error::localizedFailureReason() const
{
    return stringEntry(*userInfo_, NSLocalizedFailureReasonErrorKey);
}

String Error::localizedRecoverySuggestion() const
{
    return stringEntry(*userInfo_, NSLocalizedRecoverySuggestionErrorKey);
}

Ref<Error> Error::underlyingError() const
{
    return userInfo_->objectForKey(Value(NSUnderlyingErrorKey)).as<Error>();
}

String Error::description() const
{
    std::string out = format("Error Domain=%@ Code=%ld \"%@\"", domain_, code_, localizedDescription()).str();
    if (!userInfo_->isEmpty()) {
        out += " UserInfo=";
        out += describe(Value(userInfo_)).utf8();
    }
    return String(std::move(out));
}

bool Error::isEqual(const Object& other) const
{
    auto* e = dynamic_cast<const Error*>(&other);
    return e && e->domain_ == domain_ && e->code_ == code_ && e->userInfo_->isEqual(*userInfo_);
}

size_t Error::hash() const
{
    return domain_.hash() ^ static_cast<size_t>(code_);
}

Ref<Object> Error::copy() const
{
    return Ref<Object>::retain(const_cast<Error*>(this));
}

} // namespace fnd
