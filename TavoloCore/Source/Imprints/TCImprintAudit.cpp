// The saved-form load audit: broken entries counted, unknown keys found.

#include "TavoloCore/Source/Imprints/TCImprintAudit.hpp"

#include "TavoloCore/Source/Imprints/TCImprintSupport.hpp"

#include "fnd/Array.hpp"

namespace tc::detail {

namespace {
thread_local ImprintLoadAudit* tCurrentAudit = nullptr;
// Deeper than any saved form nests; a deeper tree is not walked further.
constexpr int kAuditMaxDepth = 256;
} // namespace

ImprintLoadAudit::ImprintLoadAudit() : outer_(tCurrentAudit) { tCurrentAudit = this; }

ImprintLoadAudit::~ImprintLoadAudit()
{
    owner_.assertOwner("ImprintLoadAudit"); // the thread-local link is this thread's
    tCurrentAudit = outer_;
}

ImprintLoadAudit* ImprintLoadAudit::current() noexcept { return tCurrentAudit; }

void ImprintLoadAudit::noteRead(const fnd::Dictionary& imprint, std::string_view key)
{
    owner_.assertOwner("ImprintLoadAudit");
    asked_[&imprint].insert(std::string(key));
}

void ImprintLoadAudit::reportUnknownKeys(const fnd::Value& root, std::string_view className)
{
    owner_.assertOwner("ImprintLoadAudit");
    walk(root, className, 0);
}

void ImprintLoadAudit::walk(const fnd::Value& value, std::string_view className, int depth)
{
    if (depth > kAuditMaxDepth)
        return;
    if (fnd::Ref<fnd::Array> array = value.asArray()) {
        for (size_t i = 0; i < array->count(); ++i)
            walk(array->objectAtIndex(i), className, depth + 1);
        return;
    }
    fnd::Ref<fnd::Dictionary> dictionary = value.asDictionary();
    if (!dictionary)
        return;
    auto asked = asked_.find(dictionary.get());
    dictionary->forEach([&](const fnd::Value& key, const fnd::Value& entry) {
        if (asked != asked_.end()) {
            const std::string name = key.isString() ? std::string(key.asString().utf8()) : std::string();
            if (!key.isString() || !asked->second.count(name)) {
                // Counted here directly: the log line is the one of this entry.
                ImprintLoadAudit* saved = tCurrentAudit;
                tCurrentAudit = nullptr;
                logImprintFault(className, name, "an entry of an unknown key is dropped");
                tCurrentAudit = saved;
                ++broken_;
                return true;
            }
        }
        walk(entry, className, depth + 1);
        return true;
    });
}

} // namespace tc::detail
