#pragma once
// The face library's console log: diagnostics go to standard output, one
// entry "category<TAB><TAB>action<TAB>3<TAB>message" and a blank line. Kit
// failures are logged with the kit's code and never raised.
// Threads: any thread; one entry is written with one call.
#include "fnd/Format.hpp"
#include <string_view>

namespace frm::detail {
/// Writes one formatted entry.
void writeConsoleLog(std::string_view category, std::string_view action, const fnd::String& message);
} // namespace frm::detail

/// Formats `format` with `args` and writes it to the console log.
template<class... Args>
void FRMConsoleLog(std::string_view category, std::string_view action, std::string_view format, const Args&... args)
{
    frm::detail::writeConsoleLog(category, action, fnd::format(format, args...));
}
