// Exception: the platform's named exceptions as C++ exceptions.

#include "fnd/Exception.hpp"

#include "fnd/Dictionary.hpp"

namespace fnd {

Exception::Exception(String name, String reason) : name_(std::move(name)), reason_(std::move(reason)) { }

Exception::Exception(String name, String reason, Ref<Dictionary> userInfo)
    : name_(std::move(name)), reason_(std::move(reason)), userInfo_(std::move(userInfo))
{
}

Exception::Exception(const Exception&) = default;
Exception& Exception::operator=(const Exception&) = default;
Exception::~Exception() = default;

const char* Exception::what() const noexcept
{
    return reason_.c_str();
}

String Exception::description() const
{
    return name_ + String(": ") + reason_;
}

void raise(std::string_view name, const String& reason)
{
    throw Exception(String(name), reason);
}

void raise(std::string_view name, const String& reason, Ref<Dictionary> userInfo)
{
    throw Exception(String(name), reason, std::move(userInfo));
}

} // namespace fnd
