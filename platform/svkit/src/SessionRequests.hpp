#pragma once
// Internal: the pieces every storage call is made of: client paths split
// into segments (dot segments refused), request construction, XML text
// escaping and the plain-status reading of a reply.
// Threads: pure functions.

#include "TransactionImpl.hpp"

#include "net/URLRequest.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sv {

/// The steps of one storage call, handed to BrennetSession::run.
struct StepList {
    std::vector<Step> steps;
};

} // namespace sv

namespace sv::detail {

/// "/a//b/" -> {"a", "b"}.
std::vector<std::string> segmentsOf(std::string_view path);
bool hasDotSegment(const std::vector<std::string>& segments);
/// "/a//b/" -> "/a/b"; "" -> "/".
std::string canonicalPath(std::string_view path);
/// A request with the method and the calls' time-out.
fnd::Ref<net::URLRequest> makeRequest(const std::string& url, const char* method);
void setBody(net::URLRequest& request, std::string_view text, const char* type);
/// Text as XML character data or attribute text: & < > " ' escaped, and
/// tab, line feed and carriage return as character references (a parser
/// turns a raw carriage return into a line feed, and in an attribute every
/// one of the three into a space).
std::string escapeXML(std::string_view text);
/// Whether XML 1.0 can carry the text at all: no control character but tab,
/// line feed and carriage return, no U+FFFE or U+FFFF.
bool isXMLText(std::string_view text);
/// The token of a Lock-Token header ("<token>", blanks around it allowed);
/// nothing when it is empty or holds "<", ">" or a line break.
std::optional<std::string> lockTokenOfHeader(std::string_view header);
/// 2xx: done with `onSuccess`; otherwise the status's error type.
Outcome plainStatus(const Reply& reply, fnd::Value onSuccess = fnd::Value(true));

} // namespace sv::detail
