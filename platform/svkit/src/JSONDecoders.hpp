#pragma once
// Private: decoders of the service's JSON replies (account information,
// user names, PIN records). Outside data: anything but the expected shape
// gives nothing (the caller's error 111). Threads: pure functions.

#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Value.hpp"

#include <optional>
#include <string>
#include <vector>

namespace sv::detail {

/// Largest JSON reply decoded.
inline constexpr size_t kMaxJSONBytes = size_t(4) << 20;

/// {"firstname", "lastname"} (texts; others ignored).
fnd::Ref<fnd::Dictionary> decodeAccountInfo(const fnd::Data& body);
/// {"users": [names]}.
std::optional<std::vector<std::string>> decodeUserNames(const fnd::Data& body);
/// One PIN record {"pin", "address", "path", "resourceType", "active"}.
fnd::Ref<fnd::Dictionary> decodePinRecord(const fnd::Data& body);
/// {"pins": {path: record or null}}: path -> record dictionary or the null value.
fnd::Ref<fnd::Dictionary> decodePinMap(const fnd::Data& body);
/// JSON text of a flat object of strings (request bodies).
std::string encodeObject(const std::vector<std::pair<std::string, std::string>>& fields);

} // namespace sv::detail
