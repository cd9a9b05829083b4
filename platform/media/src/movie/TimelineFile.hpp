#pragma once
// The timeline file: a movie whose tracks refer to other files or hold
// sample media, saved as a binary property list (layout in TimelineFile.cpp).
// It names other files, so it is read only when it is a regular file owned
// by the user and writable by no one else, and every media path in it must
// be absolute and name a regular file.
// Threads: any thread; writing takes the movie's lock to copy its state.

#include "media/Movie.hpp"

#include "fnd/Error.hpp"
#include "fnd/String.hpp"

namespace media::detail {

/// The file starts as a binary property list does.
bool isTimelineFile(const fnd::String& path);
fnd::Ref<Movie> readTimelineFile(const fnd::String& path, const OpenOptions& options, fnd::Ref<fnd::Error>* outError);
/// The timeline file's bytes for a movie.
fnd::Ref<fnd::Data> encodeTimeline(const Movie& movie);
/// A movie from timeline bytes; `name` names the file in errors.
fnd::Ref<Movie> decodeTimeline(const fnd::Data& bytes, const fnd::String& name, const OpenOptions& options,
    fnd::Ref<fnd::Error>* outError);

} // namespace media::detail
