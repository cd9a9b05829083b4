#pragma once
// The sample-format step of the audio stand-ins: linear PCM client formats
// checked once, and planar float written into a caller's buffer list in
// such a format (float or integer, 16, 24 or 32 bits, either byte order,
// interleaved or not). Integers are rounded to the nearest and clipped.
// Threads: plain functions.

#include "au/CoreAudioTypes.hpp"

#include <cstddef>

namespace au::detail {

struct ClientFormat {
    double sampleRate = 0;
    UInt32 channels = 0;
    bool isFloat = true;
    UInt32 bits = 32;
    bool bigEndian = false;
    bool interleaved = false;
    UInt32 bytesPerSample = 4;
    UInt32 bytesPerFrame = 4; ///< of one buffer
    UInt32 buffers() const noexcept { return interleaved ? 1 : channels; }
};

/// Checks a linear PCM description: 1 to 64 channels, a finite rate from 1
/// to 768000 Hz, packed float of 32 or 64 bits or packed signed integers of
/// 16, 24 or 32 bits, bytes per frame and packet agreeing. Answers noErr,
/// or kAudioConverterErr_FormatNotSupported ('fmt?') for PCM we do not
/// write, or `nonPCMStatus` for another format.
OSStatus checkClientFormat(const AudioStreamBasicDescription& format, OSStatus nonPCMStatus, ClientFormat* out);

/// The frames that fit in `list` for the format (0 when the list's buffer
/// count or channel counts do not match it).
UInt32 framesThatFit(const ClientFormat& format, const AudioBufferList* list);

/// Writes `frames` frames of `planes` (format.channels planes) into `list`
/// from frame `at` of each buffer.
void writeFrames(const ClientFormat& format, const float* const* planes, size_t frames, AudioBufferList& list, size_t at);

/// Sets every buffer's byte size to `frames` frames.
void setByteSizes(const ClientFormat& format, AudioBufferList& list, UInt32 frames);

inline constexpr OSStatus kAudioConverterErr_FormatNotSupported = OSStatus(fourCC("fmt?"));

} // namespace au::detail
