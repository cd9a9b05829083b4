#pragma once
// The files the audio tests share: a tone WAV by sox, an M4A, an AIFF, a
// FLAC, an MP3 and an H.264 + AAC movie by the ffmpeg tool, made once per
// test program in a temporary folder.

#include "ToolFixtures.hpp"

#include <string>

namespace audiotest {

/// The folder of the fixtures (made on first call; asserts that the tools ran).
const std::string& fixtureFolder();
inline std::string fixture(const std::string& name) { return fixtureFolder() + "/" + name; }

} // namespace audiotest
