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

const std::less<const fnd::Dictionary*> kDictionaryOrder;
const std::less<const fnd::Dictionary::Entry*> kEntryOrder;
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
    if (askedDictionaries_.empty() || askedDictionaries_.back().dictionary != &imprint)
        askedDictionaries_.push_back(imprint.isEmpty()
                ? Asked { &imprint, nullptr, nullptr }
                : Asked { &imprint, &*imprint.begin(), &*imprint.begin() + imprint.count() });
    if (entry && (foundEntries_.empty() || foundEntries_.back() != entry))
        foundEntries_.push_back(entry);
}

void ImprintLoadAudit::reportUnknownKeys(const fnd::Value& root, std::string_view className)
{
    owner_.assertOwner("ImprintLoadAudit");
    std::sort(askedDictionaries_.begin(), askedDictionaries_.end(),
        [](const Asked& l, const Asked& r) { return kDictionaryOrder(l.dictionary, r.dictionary); });
    askedDictionaries_.erase(std::unique(askedDictionaries_.begin(), askedDictionaries_.end(),
                                 [](const Asked& l, const Asked& r) { return l.dictionary == r.dictionary; }),
        askedDictionaries_.end());
    std::sort(foundEntries_.begin(), foundEntries_.end(), kEntryOrder);
    foundEntries_.erase(std::unique(foundEntries_.begin(), foundEntries_.end()), foundEntries_.end());
    // A load whose readers found every entry of every dictionary they asked
    // has no unknown key: the walk, which meets every value, is spared.
    if (!everyEntryFound())
        walk(root, className, 0);
    // Freed now, while the load's dictionaries still live: a large block
    // freed after them would have the allocator sort through all of theirs.
    std::vector<Asked>().swap(askedDictionaries_);
    std::vector<const fnd::Dictionary::Entry*>().swap(foundEntries_);
}

bool ImprintLoadAudit::everyEntryFound() const
{
    // The entries found within a dictionary's span are its own: the load's
    // dictionaries live and keep their entries in place until the check. A
    // dictionary that changed since, or that has removed entries in its span,
    // fails, and the walk decides.
    for (const Asked& asked : askedDictionaries_) {
        auto from = std::lower_bound(foundEntries_.begin(), foundEntries_.end(), asked.first, kEntryOrder);
        auto to = std::lower_bound(from, foundEntries_.end(), asked.end, kEntryOrder);
        if (to - from != asked.end - asked.first)
            return false;
    }
    return true;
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
    const bool audited = std::binary_search(askedDictionaries_.begin(), askedDictionaries_.end(),
        Asked { dictionary, nullptr, nullptr },
        [](const Asked& l, const Asked& r) { return kDictionaryOrder(l.dictionary, r.dictionary); });
    // The found entries of this dictionary, met in step with its own.
    auto found = foundEntries_.cend();
    if (audited && !dictionary->isEmpty())
        found = std::lower_bound(foundEntries_.cbegin(), foundEntries_.cend(), &*dictionary->begin(), kEntryOrder);
    for (const auto& entry : *dictionary) {
        if (audited) {
            while (found != foundEntries_.cend() && kEntryOrder(*found, &entry))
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
