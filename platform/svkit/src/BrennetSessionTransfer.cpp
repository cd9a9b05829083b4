// The storage session's ranged writes and moves.
#include "svkit/BrennetSession.hpp"

#include "SessionRequests.hpp"

#include <string>

namespace sv {

using detail::hasDotSegment;
using detail::plainStatus;
using detail::segmentsOf;

// Builds a ranged write and a move as single-request WebDAV transactions. Both methods split their
// paths first and fail with kSVErrorForbidden, before a request exists, when a path has no
// segments or holds a dot segment. They then add an If header when the session has a lock token
// for the path being written or moved away, and hand a list of one step to run.
fnd::Ref<Transaction> BrennetSession::putDataToPath(const fnd::Data& data, const fnd::String& path,
    const fnd::Dictionary* headers, uint64_t rangeStart, uint64_t rangeEnd)
{
    // rangeEnd is inclusive, so five bytes at offset 10 need rangeStart 10 and rangeEnd 14. The
    // order test comes before the unsigned subtraction, which would otherwise wrap.
    auto segments = segmentsOf(path.utf8());
    // The range must be the data, byte for byte: a mismatch would write a hole or cut the file.
    if (segments.empty() || hasDotSegment(segments) || rangeEnd < rangeStart || data.length() == 0
        || uint64_t(data.length()) != rangeEnd - rangeStart + 1)
        return failed(kSVErrorForbidden);
    auto r = detail::makeRequest(urlForPath(path), "PUT");
    // An immutable body is shared with the request, a mutable one copied.
    r->setHTTPBody(data.isKindOfClass(fnd::Data::mutableClass()) ? fnd::Data::create(data.bytes(), data.length())
                                                                   : fnd::Ref<fnd::Data>::retain(const_cast<fnd::Data*>(&data)));
    if (headers)
        for (const auto& [key, value] : *headers)
            r->setValueForHTTPHeaderField(value.stringValue(), key.stringValue().utf8());
    r->setValueForHTTPHeaderField(
        fnd::String("bytes " + std::to_string(rangeStart) + "-" + std::to_string(rangeEnd) + "/*"), "Content-Range");
    if (auto token = lockTokenForPath(path))
        r->setValueForHTTPHeaderField(fnd::String("(<" + *token + ">)"), "If");
    StepList list;
    list.steps.push_back({ r, [](const Reply& reply) { return plainStatus(reply); } });
    return run(std::move(list));
}

fnd::Ref<Transaction> BrennetSession::moveResourceAtPath(const fnd::String& from, const fnd::String& to)
{
    auto source = segmentsOf(from.utf8());
    auto target = segmentsOf(to.utf8());
    if (source.empty() || target.empty() || hasDotSegment(source) || hasDotSegment(target))
        return failed(kSVErrorForbidden);
    auto r = detail::makeRequest(urlForPath(from), "MOVE");
    r->setValueForHTTPHeaderField(fnd::String(urlForPath(to)), "Destination");
    // T lets the server replace a resource that already exists at the target.
    r->setValueForHTTPHeaderField("T", "Overwrite");
    if (auto token = lockTokenForPath(from))
        r->setValueForHTTPHeaderField(fnd::String("(<" + *token + ">)"), "If");
    StepList list;
    list.steps.push_back({ r, plainStatusDroppingToken(detail::canonicalPath(from.utf8())) });
    return run(std::move(list));
}

} // namespace sv
