# The cached providers and the tiled streamer, relative to ostrite/core (none yet).
