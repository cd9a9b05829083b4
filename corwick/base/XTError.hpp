#pragma once
// Result codes and the error objects that carry them.
//
// A result code is an unsigned 32-bit word: code in bits 0-15, family in bits
// 16-23, severity in bits 28-30 (bits 24-27 and 31 are not read). It is
// composed as (severity << 28) | (family << 16) | code without masking, so
// callers keep each value within its field. 0x10010000 (Information, General,
// code 0) is success; every other value counts as an error.
//
// XTError carries one result code. Made with errorWithDomain (an error of
// another domain, such as a POSIX error from a file operation), it keeps that
// error's domain, code and user information, and its result code stays 0:
// family 0 marks the wrapped form, whose code and description come from the
// wrapped error. XTExtendedError adds a mutable information dictionary.
// Threads: XTError is immutable; share freely. An XTExtendedError's
// information dictionary is confined to its owner.

#include "fnd/Dictionary.hpp"
#include "fnd/Error.hpp"
#include "fnd/Object.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"

#include <cstdint>
#include <string_view>

class XTExtendedError;

class XTError : public fnd::Object {
    FND_CLASS(XTError, fnd::Object)
    // Result codes.
    /// 0x10010000.
    static constexpr uint32_t noError() noexcept { return 0x10010000u; }
    static constexpr uint32_t resultWithSeverity(
        uint32_t severity, uint32_t family, uint32_t code) noexcept
    {
        return (severity << 28) | (family << 16) | code;
    }
    /// Family 1 (General) with severity 5, 4, 3, 2 and 1.
    static constexpr uint32_t fatalCode(uint32_t code) noexcept
    {
        return resultWithSeverity(5, 1, code);
    }
    static constexpr uint32_t critCode(uint32_t code) noexcept
    {
        return resultWithSeverity(4, 1, code);
    }
    static constexpr uint32_t errCode(uint32_t code) noexcept
    {
        return resultWithSeverity(3, 1, code);
    }
    static constexpr uint32_t warnCode(uint32_t code) noexcept
    {
        return resultWithSeverity(2, 1, code);
    }
    static constexpr uint32_t infoCode(uint32_t code) noexcept
    {
        return resultWithSeverity(1, 1, code);
    }

    // Creation.
    /// The shared success error (code 0x10010000), made once and never freed.
    static XTError* noErrorObj();
    /// errorWithErrorCode: / initWithErrorCode:.
    static fnd::Ref<XTError> errorWithErrorCode(uint32_t errorCode);
    /// errorWithSeverity:family:code: / initWithSeverity:family:code:.
    static fnd::Ref<XTError> errorWithSeverity(uint32_t severity, uint32_t family, uint32_t code);
    /// The base initializer: wraps an error of another domain (result code 0).
    static fnd::Ref<XTError> errorWithDomain(
        const fnd::String& domain, int64_t code, fnd::Ref<fnd::Dictionary> userInfo = nullptr);
    /// Wraps an existing error of another domain; null for a null error.
    static fnd::Ref<XTError> errorWithError(const fnd::Ref<fnd::Error>& error);

    // The code and its parts.
    uint32_t errorCode() const noexcept { return errorCode_; }
    /// Bits 28-30.
    uint32_t severity() const noexcept { return (errorCode_ >> 28) & 0x7u; }
    /// Bits 16-23; 0 for a wrapped error.
    uint32_t family() const noexcept { return (errorCode_ >> 16) & 0xFFu; }
    /// Bits 0-15; for family 0 the wrapped error's own code.
    int64_t code() const noexcept;
    /// YES unless the result code is exactly 0x10010000.
    bool hasError() const noexcept { return errorCode_ != noError(); }

    // The wrapped error's parts (empty and null when the domain is unset).
    const fnd::String& domain() const noexcept { return domain_; }
    const fnd::Ref<fnd::Dictionary>& userInfo() const noexcept { return userInfo_; }
    /// The wrapped error as an fnd::Error; null when the domain is unset.
    fnd::Ref<fnd::Error> baseError() const;

    // Names.
    fnd::String getSeverityString() const;
    fnd::String getFamilyString() const;
    fnd::String getCodeString() const;

    /// The same domain (as text) and the same code; an error whose domain is
    /// unset equals no error.
    bool isEqualToError(const XTError& other) const;
    bool isEqualToError(const fnd::Error& other) const;

    bool hasExtendedError() const;
    /// This object when it is an XTExtendedError, else null.
    XTExtendedError* extendedError();

    /// Family 0: the wrapped error's description. Otherwise
    /// "ERROR --- SEVERITY: <name>(<n>); FAMILY: <name>(<n>); CODE: <name>(<n>)".
    fnd::String description() const override;
    /// The same object (an XTError never changes).
    fnd::Ref<fnd::Object> copy() const override;

protected:
    explicit XTError(uint32_t errorCode)
        : errorCode_(errorCode)
    {
    }
    XTError(const fnd::String& domain, int64_t code, fnd::Ref<fnd::Dictionary> userInfo);
    ~XTError() override = default;

private:
    uint32_t errorCode_;
    // The wrapped error of another domain (errorWithDomain only).
    fnd::String domain_;
    int64_t baseCode_ = 0;
    fnd::Ref<fnd::Dictionary> userInfo_;
};

/// An XTError with a dictionary of extra information. Key-value access on it
/// reaches the dictionary, not the error's properties.
class XTExtendedError : public XTError {
    FND_CLASS(XTExtendedError, XTError)
    /// initWithErrorCode: with an empty information dictionary.
    static fnd::Ref<XTExtendedError> errorWithErrorCode(uint32_t errorCode);
    /// initWithError: the other error's result code, empty information.
    static fnd::Ref<XTExtendedError> createWithError(const XTError& error);
    /// initWithExtendedError: its result code and a mutable copy of its information.
    static fnd::Ref<XTExtendedError> createWithExtendedError(const XTExtendedError& error);

    /// The information dictionary (mutable, owned by the error).
    const fnd::Ref<fnd::Dictionary>& errorInfo() const noexcept { return info_; }

    fnd::Value valueForKey(std::string_view key) const override;
    /// Stores into the information dictionary; nil removes the key.
    void setValue(const fnd::Value& value, std::string_view key) override;

    /// A new error made with createWithExtendedError from this one.
    fnd::Ref<fnd::Object> copy() const override;

protected:
    XTExtendedError(uint32_t errorCode, fnd::Ref<fnd::Dictionary> info);
    ~XTExtendedError() override = default;

private:
    fnd::Ref<fnd::Dictionary> info_;
};
