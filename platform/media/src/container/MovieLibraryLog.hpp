#pragma once
// Sends the movie library's log lines to fnd::log (installed once per
// process, before the first movie opens).
// Threads: safe from any thread.

namespace media::detail {

void installMovieLibraryLog();

} // namespace media::detail
