// Fixtures of the audio tests, made by sox and the ffmpeg tool.

#include "AudioFixtures.hpp"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace audiotest {

// The whole set is made inside the initialiser of a function-local static, so C++ runs it once
// even if two threads make the first call.
const std::string& fixtureFolder()
{
    // Never destroyed: the exit handler below still reads it.
    static const std::string& folder = *new std::string([] {
        // The process id in the name keeps test programs that run side by side out of each other's
        // files.
        const std::string f = std::filesystem::temp_directory_path() / ("audio-fixtures-" + std::to_string(::getpid()));
        std::filesystem::create_directories(f);
        // This file comes first because the conversions and the movie below read it. From here
        // `made &&` skips the remaining steps once one has failed.
        bool made = mediatest::writeTone(f + "/tone.wav", 3.0, 44100, 2);
        made = made && mediatest::writeTone(f + "/tone48.wav", 2.0, 48000, 2);
        made = made && mediatest::writeTone(f + "/six.wav", 1.0, 48000, 6);
        made = made && mediatest::convertWithTool(f + "/tone.wav", f + "/tone.aiff", "");
        made = made && mediatest::convertWithTool(f + "/tone.wav", f + "/tone.flac", "-c:a flac");
        made = made && mediatest::convertWithTool(f + "/tone.wav", f + "/tone.m4a", "-c:a aac -b:a 160k");
        made = made && mediatest::convertWithTool(f + "/tone.wav", f + "/tone.mp3", "-c:a libmp3lame -b:a 192k");
        made = made && mediatest::writeToolMovie(f + "/movie.mp4", f + "/tone.wav", 3.0);
        EXPECT_TRUE(made) << "sox and ffmpeg are needed";
        // Files that tests add to the folder later, such as the long ones of the end-to-end tests,
        // go with it.
        std::atexit([] { std::filesystem::remove_all(fixtureFolder()); });
        return f;
    }());
    return folder;
}

} // namespace audiotest
