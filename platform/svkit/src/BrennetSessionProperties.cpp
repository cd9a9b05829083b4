// The storage session's property patches, overlays and access lists.
#include "svkit/BrennetSession.hpp"

#include "Multistatus.hpp"
#include "SessionRequests.hpp"

#include "fnd/Array.hpp"
#include "fnd/Set.hpp"

#include <map>
#include <string>

namespace sv {

using detail::hasDotSegment;
using detail::segmentsOf;

namespace {

// Builds the XML requests for properties, overlays and access lists, and reads the multistatus
// replies that can report failures inside an overall answer of 207. Input is checked while the XML
// is put together, and a bad entry refuses the call with kSVErrorForbidden before anything is
// sent. For patches, setElement makes one block per namespace, propertyUpdate wraps the blocks,
// and patchOutcome judges each reply. Patches also send the lock token the session holds for their
// path.
constexpr const char* kXMLType = "text/xml; charset=utf-8";
// Bound to the prefix S in access lists, for the rights that the DAV: namespace does not define.
constexpr const char* kPrivilegeNamespace = "urn:nimbrel:privilege";

// An XML local name: a letter or "_" first, then letters, digits, "-", "." or
// "_"; bytes of multi-byte characters count as letters.
bool isLocalName(std::string_view name)
{
    // Names are written into the tags unescaped, so whatever could end or alter a tag has to be
    // caught here: "a-1" passes, while "1a", "a b" and "a:b" do not.
    if (name.empty())
        return false;
    // The byte must be unsigned: where char is signed, the bytes of multi-byte characters are
    // negative and would fail the test against 0x80.
    auto letter = [](unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80; };
    if (!letter(static_cast<unsigned char>(name.front())))
        return false;
    for (unsigned char c : name)
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '-' && c != '.')
            return false;
    return true;
}

std::string textOf(const fnd::Value& value)
{
    // Strings are taken as they are; values of other types go out as their description text.
    return std::string(value.isString() ? value.stringValue().utf8() : value.description().utf8());
}

// One <D:set> of a namespace's properties; nothing when a name is no XML
// name or a value holds a character that XML cannot carry.
std::optional<std::string> setElement(const fnd::String& nameSpace, const fnd::Dictionary& properties)
{
    // XML cannot bind a prefix to an empty namespace, so such a set could not be expressed.
    if (nameSpace.isEmpty())
        return std::nullopt;
    std::string out = "<D:set><D:prop>";
    for (const auto& [key, value] : properties) {
        std::string name(key.stringValue().utf8());
        // One bad property rejects the whole set, so the caller never sends a part of what it was
        // given.
        if (!isLocalName(name) || !detail::isXMLText(textOf(value)))
            return std::nullopt;
        // Each property declares the prefix p on its own element, so blocks of different
        // namespaces can stand side by side in one body without their prefixes clashing.
        out += "<p:" + name + " xmlns:p=\"" + detail::escapeXML(nameSpace.utf8()) + "\">" + detail::escapeXML(textOf(value))
            + "</p:" + name + ">";
    }
    return out + "</D:prop></D:set>";
}

std::string propertyUpdate(const std::string& sets)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:propertyupdate xmlns:D=\"DAV:\">" + sets + "</D:propertyupdate>";
}

// A PROPPATCH answers 207 with a status per property; any failed one fails the call.
Outcome patchOutcome(const Reply& reply, const std::string& path, bool last)
{
    if (reply.status == 207) {
        // A 207 says nothing about success by itself, so a reply that cannot be read or that lists
        // no resource is treated as malformed.
        auto responses = detail::readMultistatus(reply.body);
        if (!responses || responses->empty())
            return Outcome::failAt(kSVErrorMalformedReply, { path });
        // 424 means that a property was left unset because another one failed; it is reported as a
        // conflict. The path goes with the error, so in a chain of patches the caller can tell
        // which resource stopped it.
        for (const auto& response : *responses)
            if (int status = response.firstFailedStatus())
                return Outcome::failAt(status == 424 ? kSVErrorConflict : errorTypeForStatus(status), { path });
        // Only the last patch finishes the call; the others let the next one start. A failure ends
        // the chain, and patches that succeeded before it are not undone.
        return last ? Outcome::done(fnd::Value(true)) : Outcome::next();
    }
    if (reply.status >= 200 && reply.status < 300)
        return last ? Outcome::done(fnd::Value(true)) : Outcome::next();
    return Outcome::failAt(errorTypeForStatus(reply.status), { path });
}

} // namespace

fnd::Ref<Transaction> BrennetSession::_issuePropPatchAtPath(const fnd::String& path, const fnd::Dictionary& properties,
    const fnd::String& nameSpace, CallMode mode)
{
    auto segments = segmentsOf(path.utf8());
    if (hasDotSegment(segments))
        return failed(kSVErrorForbidden);
    // The set is built before the check for an empty dictionary, so an empty namespace is refused
    // even when there is nothing to set.
    auto set = setElement(nameSpace, properties);
    if (!set)
        return failed(kSVErrorForbidden);
    StepList list;
    if (properties.count() == 0)
        return run(std::move(list), mode); // nothing to set: finished at once
    auto r = detail::makeRequest(urlForPath(path), "PROPPATCH");
    detail::setBody(*r, propertyUpdate(*set), kXMLType);
    if (auto token = lockTokenForPath(path))
        r->setValueForHTTPHeaderField(fnd::String("(<" + *token + ">)"), "If");
    std::string name = detail::canonicalPath(path.utf8());
    list.steps.push_back({ r, [name](const Reply& reply) { return patchOutcome(reply, name, true); } });
    return run(std::move(list), mode);
}

fnd::Ref<Transaction> BrennetSession::propertiesOfResourceAtPath(const fnd::String& path)
{
    if (hasDotSegment(segmentsOf(path.utf8())))
        return failed(kSVErrorForbidden);
    auto r = detail::makeRequest(urlForPath(path), "PROPFIND");
    r->setValueForHTTPHeaderField("0", "Depth");
    detail::setBody(*r, "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:propfind xmlns:D=\"DAV:\"><D:allprop/></D:propfind>", kXMLType);
    StepList list;
    list.steps.push_back({ r, [](const Reply& reply) {
        // Properties can come only in a 207, so any other success is malformed, and the remaining
        // statuses map to their own errors.
        if (reply.status != 207)
            return reply.status >= 200 && reply.status < 300 ? Outcome::fail(kSVErrorMalformedReply)
                                                             : Outcome::fail(errorTypeForStatus(reply.status));
        auto responses = detail::readMultistatus(reply.body);
        if (!responses || responses->empty())
            return Outcome::fail(kSVErrorMalformedReply);
        auto out = fnd::Dictionary::createMutable();
        // Depth 0 asks for one resource, so only the first response is read. The protocol's own
        // DAV: properties and those without a namespace are left out.
        for (const auto& [name, text] : responses->front().properties) {
            if (name.first == "DAV:" || name.first.empty())
                continue;
            fnd::String nameSpace(name.first);
            // Properties are grouped by namespace: "a" = "1" and "b" = "2", both in "urn:x", end
            // up as {"urn:x": {"a": "1", "b": "2"}}. The inner dictionary is made when its
            // namespace first turns up.
            auto values = out->objectForKey(nameSpace).as<fnd::Dictionary>();
            if (!values) {
                values = fnd::Dictionary::createMutable();
                out->setObject(fnd::Value(values), nameSpace);
            }
            values->setObject(fnd::Value(fnd::String(text)), fnd::String(name.second));
        }
        return Outcome::done(fnd::Value(out));
    } });
    return run(std::move(list));
}

fnd::Ref<Transaction> BrennetSession::_setPropertiesForResourcesAtPaths(const fnd::Dictionary& properties, CallMode mode)
{
    // Every body is built before the first request: a bad entry anywhere
    // refuses the whole call, so nothing is half sent.
    struct Patch {
        std::string path;
        std::string body;
    };
    std::vector<Patch> patches;
    for (const auto& [key, value] : properties) {
        fnd::String path = key.stringValue();
        auto namespaces = value.as<fnd::Dictionary>();
        // The input is nested three deep, path to namespace to properties, and a level that is not
        // a dictionary refuses the call.
        if (!namespaces || hasDotSegment(segmentsOf(path.utf8())))
            return failed(kSVErrorForbidden);
        std::string sets;
        for (const auto& [nameSpace, values] : *namespaces) {
            auto dictionary = values.as<fnd::Dictionary>();
            if (!dictionary)
                return failed(kSVErrorForbidden);
            // Empty groups are skipped before setElement sees them, so here their namespace is not
            // checked.
            if (dictionary->count() == 0)
                continue;
            auto set = setElement(nameSpace.stringValue(), *dictionary);
            if (!set)
                return failed(kSVErrorForbidden);
            // All namespaces of a path share one body, because a PROPPATCH is applied as a whole
            // or not at all; separate requests could leave the resource half changed.
            sets += *set;
        }
        // A path with nothing to set gets no request. If that holds for all of them, the step list
        // stays empty, which finishes the call at once.
        if (!sets.empty())
            patches.push_back({ std::string(path.utf8()), propertyUpdate(sets) });
    }
    StepList list;
    for (size_t i = 0; i < patches.size(); ++i) {
        auto r = detail::makeRequest(urlForPath(fnd::String(patches[i].path)), "PROPPATCH");
        detail::setBody(*r, patches[i].body, kXMLType);
        if (auto token = lockTokenForPath(fnd::String(patches[i].path)))
            r->setValueForHTTPHeaderField(fnd::String("(<" + *token + ">)"), "If");
        // The last step is counted among the patches and not the given paths: of three paths with
        // one empty, two patches remain and the one at index 1 ends the call.
        const bool last = i + 1 == patches.size();
        std::string name = detail::canonicalPath(patches[i].path);
        list.steps.push_back({ r, [name, last](const Reply& reply) { return patchOutcome(reply, name, last); } });
    }
    return run(std::move(list), mode);
}

fnd::Ref<Transaction> BrennetSession::overlayResourceAtPath(const fnd::String& source, const fnd::String& destination,
    CallMode mode)
{
    auto from = segmentsOf(source.utf8());
    auto to = segmentsOf(destination.utf8());
    // Both ends must name something below the root, so the root can be neither source nor
    // destination.
    if (from.empty() || to.empty() || hasDotSegment(from) || hasDotSegment(to))
        return failed(kSVErrorForbidden);
    auto r = detail::makeRequest(urlForPath(source), "OVERLAY");
    r->setValueForHTTPHeaderField(fnd::String(urlForPath(destination)), "Destination");
    StepList list;
    list.steps.push_back({ r, [this](const Reply& reply) {
        if (reply.status == 207) {
            auto responses = detail::readMultistatus(reply.body);
            // An empty list is accepted here, unlike for a patch: it falls through to the unknown
            // error below.
            if (!responses)
                return Outcome::fail(kSVErrorMalformedReply);
            std::vector<std::string> failedMembers;
            int firstStatus = 0;
            for (const auto& response : *responses)
                if (int status = response.firstFailedStatus()) {
                    // The service names members by their path on the server; taking off the root's
                    // part gives callers the kind of path they pass in.
                    failedMembers.push_back(rootRelativePath(response.href));
                    // The first failing status sets the error type, so 423 followed by 404 keeps
                    // 423, while every failed member is still listed.
                    firstStatus = firstStatus ? firstStatus : status;
                }
            // A 207 always means some member failed, even one that names none.
            return Outcome::failAt(firstStatus ? errorTypeForStatus(firstStatus) : kSVErrorUnknown, std::move(failedMembers));
        }
        return detail::plainStatus(reply);
    } });
    return run(std::move(list), mode);
}

fnd::Ref<Transaction> BrennetSession::setAccessToEntity(const fnd::Dictionary& access, const fnd::String& path)
{
    if (hasDotSegment(segmentsOf(path.utf8())))
        return failed(kSVErrorForbidden);
    std::string aces;
    for (const auto& [principalKey, entry] : access) {
        // A principal is either the key for everyone or has exactly three segments, as in
        // "/principals/owner/guest". When the third is "unauthenticated", the protocol's own
        // element for callers without credentials is used, whatever the owner. Other forms refuse
        // the call.
        std::string principal(principalKey.stringValue().utf8());
        std::string who;
        if (principal == SV_kSVAllPrincipals) {
            who = "<D:all/>";
        } else if (principal.rfind("/principals/", 0) == 0 && segmentsOf(principal).size() == 3
            && !hasDotSegment(segmentsOf(principal))) {
            auto segments = segmentsOf(principal);
            who = segments[2] == "unauthenticated" ? "<D:unauthenticated/>"
                                                   : "<D:href>" + detail::escapeXML(principal) + "</D:href>";
        } else {
            return failed(kSVErrorForbidden);
        }
        auto kinds = entry.as<fnd::Dictionary>();
        if (!kinds)
            return failed(kSVErrorForbidden);
        // Denials first: a reader of the list stops at the first entry that matches.
        for (std::string_view kind : { SV_kSVDeny, SV_kSVGrant }) {
            fnd::Value rights = kinds->objectForKey(fnd::String(kind));
            // A missing kind is fine, but one that is neither an array nor a set refuses the call.
            if (rights.isNil())
                continue;
            std::vector<fnd::Value> names;
            if (auto array = rights.as<fnd::Array>())
                for (const auto& right : *array)
                    names.push_back(right);
            else if (auto set = rights.as<fnd::Set>())
                for (const auto& right : *set)
                    names.push_back(right);
            else
                return failed(kSVErrorForbidden);
            std::string privileges;
            for (const auto& right : names) {
                std::string name(right.stringValue().utf8());
                // An unknown right refuses the call and is not skipped: leaving out a denial
                // without a word would give more access than was asked for. The names in the S
                // branch need no escaping, as they equal one of two constants.
                if (name == SV_kSVRead)
                    privileges += "<D:privilege><D:read/></D:privilege>";
                else if (name == SV_kSVReadComments || name == SV_kSVDiscover)
                    privileges += "<D:privilege><S:" + name + "/></D:privilege>";
                else
                    return failed(kSVErrorForbidden);
            }
            // An entry has to carry at least one privilege, so an empty list of rights adds none.
            if (privileges.empty())
                continue;
            const char* element = kind == SV_kSVDeny ? "deny" : "grant";
            // With "deny": ["discover"] and "grant": ["read"] for one principal, two entries are
            // written, the denial and then the grant.
            aces += "<D:ace><D:principal>" + who + "</D:principal><D:" + element + ">" + privileges + "</D:" + element + "></D:ace>";
        }
    }
    // An ACL request replaces the resource's list and does not add to it, so principals missing
    // from the dictionary lose the entries set earlier. An empty dictionary still sends a list,
    // with no entries.
    auto r = detail::makeRequest(urlForPath(path), "ACL");
    detail::setBody(*r,
        std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?><D:acl xmlns:D=\"DAV:\" xmlns:S=\"") + kPrivilegeNamespace + "\">"
            + aces + "</D:acl>",
        kXMLType);
    StepList list;
    list.steps.push_back({ r, [](const Reply& reply) { return detail::plainStatus(reply); } });
    return run(std::move(list));
}

} // namespace sv
