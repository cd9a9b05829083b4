#pragma once
// File errors of documents and file wrappers: an NSCocoaErrorDomain error with
// the path and the system's error beneath it.

#include "fnd/Error.hpp"

#include <string>

namespace appkit::detail {

/// Stores the error through `outError` (when not null); answers false.
bool fileError(fnd::Ref<fnd::Error>* outError, int code, const std::string& path, int systemError);

} // namespace appkit::detail
