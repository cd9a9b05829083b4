// The saved-form load audit: broken entries counted, unknown keys found.

#include "TavoloCore/Source/Imprints/TCImprintAudit.hpp"

#include "TavoloCore/Source/Imprints/TCImprintSupport.hpp"
#include "TavoloCore/Source/Imprints/TCPropertyListKind.hpp"

#include "fnd/Array.hpp"

#include <algorithm>
#include <functional>

namespace tc::detail {

namespace {
thread_local ImprintLoadAudit* tCurrentAudit = nullptr;
// Deeper than any saved form nests; a deeper tree is not walked further.
constexpr int kAuditMaxDepth = 256;

template<class T>
void sortAndUnique(std::vector<const T*>& addresses)
{
    std::sort(addresses.begin(), addresses.end(), std::less<const T*>());
    addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
}
} // namespace

ImprintLoadAudit::ImprintLoadAudit() : outer_(tCurrentAudit) { tCurrentAudit = this; }

ImprintLoadAudit::~ImprintLoadAudit()
{
    owner_.assertOwner("ImprintLoadAudit"); // the thread-local link is this thread's
    tCurrentAudit = outer_;
}

ImprintLoadAudit* ImprintLoadAudit::current() noexcept { return tCurrentAudit; }

void ImprintLoadAudit::noteRead(const fnd::Dictionary& imprint, const fnd::Dictionary::Entry* entry)
{
    owner_.assertOwner("ImprintLoadAudit");
    if (askedDictionaries_.empty() || askedDictionaries_.back() != &imprint)
        askedDictionaries_.push_back(&imprint);
    if (entry && (foundEntries_.empty() || foundEntries_.back() != entry))
        foundEntries_.push_back(entry);
}

void ImprintLoadAudit::reportUnknownKeys(const fnd::Value& root, std::string_view className)
{
    owner_.assertOwner("ImprintLoadAudit");
    sortAndUnique(askedDictionaries_);
    sortAndUnique(foundEntries_);
    walk(root, className, 0);
    // Freed now, while the load's dictionaries still live: a large block
    // freed after them would have the allocator sort through all of theirs.
    std::vector<const fnd::Dictionary*>().swap(askedDictionaries_);
    std::vector<const fnd::Dictionary::Entry*>().swap(foundEntries_);
}

void ImprintLoadAudit::walk(const fnd::Value& value, std::string_view className, int depth)
{
    if (depth > kAuditMaxDepth)
        return;
    const fnd::Object* object = value.objectPointer();
    const PropertyListKind kind = propertyListKind(object);
    if (kind == PropertyListKind::Array) {
        for (const fnd::Value& element : static_cast<const fnd::Array*>(object)->values())
            walk(element, className, depth + 1);
        return;
    }
    if (kind != PropertyListKind::Dictionary)
        return;
    const auto* dictionary = static_cast<const fnd::Dictionary*>(object);
    const std::less<const fnd::Dictionary::Entry*> before;
    const bool audited = std::binary_search(askedDictionaries_.begin(), askedDictionaries_.end(), dictionary,
        std::less<const fnd::Dictionary*>());
    // The found entries of this dictionary, met in step with its own.
    auto found = foundEntries_.cend();
    if (audited && !dictionary->isEmpty())
        found = std::lower_bound(foundEntries_.cbegin(), foundEntries_.cend(), &*dictionary->begin(), before);
    for (const auto& entry : *dictionary) {
        if (audited) {
            while (found != foundEntries_.cend() && before(*found, &entry))
                ++found;
            if (found == foundEntries_.cend() || *found != &entry) {
                // Counted here directly: the log line is the one of this entry.
                const fnd::StringObject* key = stringKey(entry.key);
                ImprintLoadAudit* saved = tCurrentAudit;
                tCurrentAudit = nullptr;
                logImprintFault(className, key ? key->utf8() : std::string_view(), "an entry of an unknown key is dropped");
                tCurrentAudit = saved;
                ++broken_;
                continue;
            }
        }
        walk(entry.value, className, depth + 1);
    }
}

} // namespace tc::detail
