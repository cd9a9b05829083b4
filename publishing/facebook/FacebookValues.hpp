#pragma once
// Small readers shared by the album, photo and tag operations: texts of
// dictionary entries and XML children, the service's sub-dictionary of a
// properties dictionary, the visibility words, and error documents.
// Threads: pure functions (the dictionaries are the caller's).

#include "fnd/Dictionary.hpp"
#include "fnd/Error.hpp"
#include "fnd/String.hpp"
#include "xml/Element.hpp"

#include <string_view>

namespace fbvalues {

/// The visibility setting in the service's sub-dictionary of album properties.
inline constexpr std::string_view kProtectionSettingKey = "FacebookSettingProtection";
/// The photo's previous-values cache entries.
inline constexpr std::string_view kPhotoCaptionCacheKey = "FacebookPhotoCaptionKey";
inline constexpr std::string_view kPhotoPeopleCacheKey = "FacebookPhotoPeopleKey";

/// The entry as text; empty when absent or not text.
fnd::String text(const fnd::Dictionary* dictionary, std::string_view key);
/// The text of the element's first child of that name; empty when absent.
fnd::String childText(const xml::Element& element, std::string_view name);
bool hasChild(const xml::Element& element, std::string_view name);
/// The mutable sub-dictionary under `key` (made and stored when missing or immutable).
fnd::Ref<fnd::Dictionary> subdictionary(fnd::Dictionary& dictionary, std::string_view key);

/// "everyone", "friends" or "friends-of-friends" for a setting value; empty for
/// "--custom--" and anything else (no "visible" is sent then).
fnd::String visibleWordForSetting(const fnd::String& setting);
/// The setting value of a service word ("--custom--" for any other word or none).
fnd::String settingForVisibleWord(const fnd::String& word, bool present);

/// An error document ("error_response" root or an "error_code" child).
bool isErrorDocument(const xml::Element& root);
/// NSURLErrorDomain -1 carrying the document's "error_msg" and "error_code".
fnd::Ref<fnd::Error> errorFromDocument(const xml::Element& root, std::string_view what);

} // namespace fbvalues
