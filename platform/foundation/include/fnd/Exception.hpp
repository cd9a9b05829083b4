#pragma once
// Exception (NSException): a name, a reason and user information, thrown as a
// C++ exception for the cases where the platform raises (index out of range,
// nil into a collection, mutation of an immutable object, an undefined key,
// the Parts' own named exceptions). It derives from std::exception and stays
// distinguishable from it: catch fnd::Exception first.
// Threads: immutable once thrown.

#include "fnd/Object.hpp"
#include "fnd/String.hpp"

#include <exception>
#include <string_view>

namespace fnd {

class Dictionary;

inline constexpr std::string_view NSGenericException = "NSGenericException";
inline constexpr std::string_view NSRangeException = "NSRangeException";
inline constexpr std::string_view NSInvalidArgumentException = "NSInvalidArgumentException";
inline constexpr std::string_view NSInternalInconsistencyException = "NSInternalInconsistencyException";
inline constexpr std::string_view NSMallocException = "NSMallocException";
inline constexpr std::string_view NSObjectInaccessibleException = "NSObjectInaccessibleException";
inline constexpr std::string_view NSDestinationInvalidException = "NSDestinationInvalidException";
inline constexpr std::string_view NSInvalidArchiveOperationException = "NSInvalidArchiveOperationException";
inline constexpr std::string_view NSInvalidUnarchiveOperationException = "NSInvalidUnarchiveOperationException";
inline constexpr std::string_view NSCharacterConversionException = "NSCharacterConversionException";
inline constexpr std::string_view NSParseErrorException = "NSParseErrorException";
inline constexpr std::string_view NSUndefinedKeyException = "NSUnknownKeyException";
inline constexpr std::string_view NSUnknownKeyException = "NSUnknownKeyException";

/// User-info keys of NSUnknownKeyException: the object and the key.
inline constexpr std::string_view NSTargetObjectUserInfoKey = "NSTargetObjectUserInfoKey";
inline constexpr std::string_view NSUnknownUserInfoKey = "NSUnknownUserInfoKey";

class Exception : public std::exception {
public:
    Exception(String name, String reason);
    Exception(String name, String reason, Ref<Dictionary> userInfo);
    Exception(const Exception&);
    Exception& operator=(const Exception&);
    ~Exception() override;

    /// raise:format: in one call.
    template<class... Args>
    [[noreturn]] static void raise(std::string_view name, std::string_view fmt, const Args&... args)
    {
        throw Exception(String(name), String::format(fmt, args...));
    }

    const String& name() const noexcept { return name_; }
    const String& reason() const noexcept { return reason_; }
    /// Null when none was given.
    const Ref<Dictionary>& userInfo() const noexcept { return userInfo_; }
    /// The reason's UTF-8 text.
    const char* what() const noexcept override;
    /// "<name>: <reason>".
    String description() const;

private:
    String name_;
    String reason_;
    Ref<Dictionary> userInfo_;
};

/// Throws Exception(name, reason[, userInfo]).
[[noreturn]] void raise(std::string_view name, const String& reason);
[[noreturn]] void raise(std::string_view name, const String& reason, Ref<Dictionary> userInfo);

} // namespace fnd
