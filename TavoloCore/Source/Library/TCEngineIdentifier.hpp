#pragma once
// The slideshow engine's one reverse-DNS identifier: it names the engine's
// cache folder (under the user's caches folder) and its preferences file.
// Threads: a constant.

inline constexpr const char* kTCEngineIdentifier = "com.corvane.WendlowSlideshow";
