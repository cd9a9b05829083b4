#pragma once
// The online-service client's shared vocabulary: its error domain and error
// types, the keys of resource records and access lists, and the account
// credential. Aliases under the service framework's own names sit beside ours.
// Threads: constants are immutable; a Credential is a plain value.

#include "fnd/String.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace sv {

inline constexpr std::string_view SVKitErrorDomain = "SVKitErrorDomain";
/// User-info key of the HTTP status in transaction errors.
inline constexpr std::string_view kSVHTTPStatusCodeKey = "KVW_HTTP_STATUS_CODE";
/// User-info key of the paths a failed multi-resource call names (array of texts).
inline constexpr std::string_view kSVFailedPathsKey = "SVFailedPaths";

/// Transaction error types. 104 and 105 are fixed by the service's clients;
/// the others are this client's.
enum ErrorType : int64_t {
    kSVErrorNone = 0,
    kSVErrorUnknown = 100,
    kSVErrorTransport = 101,
    kSVErrorAuthentication = 102,
    kSVErrorForbidden = 103,
    kSVErrorNotFound = 104,
    kSVErrorCollectionExists = 105,
    kSVErrorLocked = 106,
    kSVErrorConflict = 107,
    kSVErrorQuota = 108,
    kSVErrorAborted = 109,
    kSVErrorServer = 110,
    kSVErrorMalformedReply = 111,
};

// Resource-record and property keys (texts are ours).
inline constexpr std::string_view SV_kSVIsCollection = "SVIsCollection";
inline constexpr std::string_view SV_kSVLocation = "SVLocation";
inline constexpr std::string_view SV_kSVProperties = "SVProperties";
inline constexpr std::string_view SV_kSVGuid = "SVGuid";
inline constexpr std::string_view SV_kSVContentVersion = "SVContentVersion";
inline constexpr std::string_view SV_kSVPropertiesVersion = "SVPropertiesVersion";
inline constexpr std::string_view SV_kSVClientId = "SVClientId";
inline constexpr std::string_view kSVTitle = "title";
// Access lists.
inline constexpr std::string_view SV_kSVAllPrincipals = "SVAllPrincipals";
inline constexpr std::string_view SV_kSVGrant = "grant";
inline constexpr std::string_view SV_kSVDeny = "deny";
inline constexpr std::string_view SV_kSVRead = "read";
inline constexpr std::string_view SV_kSVReadComments = "read-comments";
inline constexpr std::string_view SV_kSVDiscover = "discover";
// PIN records.
inline constexpr std::string_view kSVResourceType = "resourceType";
inline constexpr std::string_view kSVPhotoPage = "photoPage";
inline constexpr std::string_view kSVMobilePublishPin = "pin";
inline constexpr std::string_view kSVMobilePublishAddress = "address";

/// Name, password and owner of an account or secondary user. The password
/// is wiped from memory when the value goes.
class Credential {
public:
    Credential() = default;
    Credential(std::string name, std::string password, std::string owner = {});
    Credential(const Credential& other);
    Credential& operator=(const Credential& other);
    ~Credential();

    const std::string& name() const noexcept { return name_; }
    const std::string& password() const noexcept { return password_; }
    /// The owning account (a secondary user's); empty for the owner itself.
    const std::string& owner() const noexcept { return owner_; }

private:
    std::string name_;
    std::string password_;
    std::string owner_;
};

} // namespace sv
