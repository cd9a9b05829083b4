#pragma once
// Error (NSError): a domain, a code and a user-information dictionary, passed
// back through `Ref<Error>* outError` by calls whose failure is expected.
// The platform's key and domain names are kept as their string values.
// Threads: immutable; share freely.

#include "fnd/Object.hpp"
#include "fnd/String.hpp"

#include <cstdint>
#include <string_view>

namespace fnd {

class Dictionary;

inline constexpr std::string_view NSLocalizedDescriptionKey = "NSLocalizedDescription";
inline constexpr std::string_view NSLocalizedFailureReasonErrorKey = "NSLocalizedFailureReason";
inline constexpr std::string_view NSLocalizedRecoverySuggestionErrorKey = "NSLocalizedRecoverySuggestion";
inline constexpr std::string_view NSUnderlyingErrorKey = "NSUnderlyingError";
inline constexpr std::string_view NSFilePathErrorKey = "NSFilePath";
inline constexpr std::string_view NSStringEncodingErrorKey = "NSStringEncodingErrorKey";
inline constexpr std::string_view NSURLErrorKey = "NSURL";

inline constexpr std::string_view NSPOSIXErrorDomain = "NSPOSIXErrorDomain";
inline constexpr std::string_view NSOSStatusErrorDomain = "NSOSStatusErrorDomain";
inline constexpr std::string_view NSCocoaErrorDomain = "NSCocoaErrorDomain";
inline constexpr std::string_view NSURLErrorDomain = "NSURLErrorDomain";

class Error final : public Object {
    FND_CLASS(Error, Object)
    /// errorWithDomain:code:userInfo: (the dictionary is copied when mutable).
    static Ref<Error> create(const String& domain, int64_t code);
    static Ref<Error> create(const String& domain, int64_t code, Ref<Dictionary> userInfo);
    /// An NSPOSIXErrorDomain error for `errnoValue`, with NSFilePathErrorKey when a path is given.
    static Ref<Error> posix(int errnoValue, const String& path = String());
    /// Stores `error` through `outError` when that is not null; answers false.
    static bool fill(Ref<Error>* outError, Ref<Error> error)
    {
        if (outError)
            *outError = std::move(error);
        return false;
    }

    const String& domain() const noexcept { return domain_; }
    int64_t code() const noexcept { return code_; }
    /// Never null (empty when none was given).
    const Ref<Dictionary>& userInfo() const noexcept { return userInfo_; }
    /// NSLocalizedDescriptionKey when set; else for POSIX errors the system's
    /// text ("The operation couldn’t be completed. No such file or directory"),
    /// else "The operation couldn’t be completed. (<domain> error <code>.)".
    String localizedDescription() const;
    String localizedFailureReason() const;
    String localizedRecoverySuggestion() const;
    /// The NSUnderlyingErrorKey entry, null when none.
    Ref<Error> underlyingError() const;

    /// "Error Domain=<domain> Code=<code> \"<localized description>\" UserInfo={...}".
    String description() const override;
    bool isEqual(const Object& other) const override;
    size_t hash() const override;
    Ref<Object> copy() const override;

private:
    Error(String domain, int64_t code, Ref<Dictionary> userInfo);
    String domain_;
    int64_t code_;
    Ref<Dictionary> userInfo_;
};

} // namespace fnd
