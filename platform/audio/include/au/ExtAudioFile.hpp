#pragma once
// ExtAudioFile: the extended audio file for reading. It opens an audio file
// (a file with sound and no picture stream other than a cover picture:
// movies are refused), describes the file's data ('ffmt'), takes any linear
// PCM client format ('cfmt': float or integer, interleaved or not, any
// channel count and rate) and reads frames in it, seeks, and tells the
// file's length in frames ('#frm', 64-bit, in the file's own frames).
// Decoding is media::AudioReader's; the sample-format step is ours.
// Statuses: 0, else the platform's non-zero values below. A read near the
// end answers fewer frames with the count set; a failed read answers its
// status and sets the count to 0.
// The free functions keep the platform's names (ExtAudioFileOpenURL takes a
// path: there are no URLs here).
// Ownership: the caller owns the file (ExtAudioFileDispose, or the
// unique_ptr); the caller's buffer lists are only written.
// Threads: confined: one thread at a time.

#include "au/CoreAudioTypes.hpp"

#include "fnd/String.hpp"

#include <cstdint>
#include <memory>

namespace au {

using ExtAudioFilePropertyID = UInt32;
inline constexpr ExtAudioFilePropertyID kExtAudioFileProperty_FileDataFormat = fourCC("ffmt");
inline constexpr ExtAudioFilePropertyID kExtAudioFileProperty_ClientDataFormat = fourCC("cfmt");
inline constexpr ExtAudioFilePropertyID kExtAudioFileProperty_FileLengthFrames = fourCC("#frm");

inline constexpr OSStatus kExtAudioFileError_InvalidProperty = -66561;
inline constexpr OSStatus kExtAudioFileError_InvalidPropertySize = -66562;
inline constexpr OSStatus kExtAudioFileError_NonPCMClientFormat = -66563;
inline constexpr OSStatus kExtAudioFileError_InvalidOperationOrder = -66565;
inline constexpr OSStatus kExtAudioFileError_InvalidDataFormat = -66566;
inline constexpr OSStatus kExtAudioFileError_InvalidSeek = -66568;
inline constexpr OSStatus kAudioFileUnspecifiedError = OSStatus(fourCC("wht?"));
inline constexpr OSStatus kAudioFileUnsupportedFileTypeError = OSStatus(fourCC("typ?"));
inline constexpr OSStatus kAudioFileInvalidFileError = OSStatus(fourCC("dta?"));
inline constexpr OSStatus kAudioConverterErr_FormatNotSupported = OSStatus(fourCC("fmt?"));

class ExtAudioFile {
public:
    /// Opens `path`; null with the status in `*outStatus`: -43 for a missing
    /// file, 'typ?' for a file with pictures or no sound, 'dta?' for one
    /// that does not read.
    static std::unique_ptr<ExtAudioFile> open(const fnd::String& path, OSStatus* outStatus);
    ~ExtAudioFile();

    /// The property calls by id: 'ffmt' and 'cfmt' are 40-byte stream
    /// descriptions, '#frm' a signed 64-bit count. Sizes must match.
    OSStatus getPropertyInfo(ExtAudioFilePropertyID id, UInt32* outSize, bool* outWritable) const;
    OSStatus getProperty(ExtAudioFilePropertyID id, UInt32* ioSize, void* outData) const;
    OSStatus setProperty(ExtAudioFilePropertyID id, UInt32 size, const void* data);

    const AudioStreamBasicDescription& fileDataFormat() const noexcept;
    /// The file's format until a client format is set.
    const AudioStreamBasicDescription& clientDataFormat() const noexcept;
    OSStatus setClientDataFormat(const AudioStreamBasicDescription& format);
    /// In the file's frames; exact but for MP3 without a length header.
    int64_t fileLengthFrames() const noexcept;

    /// Moves to `frame` in the client format's frames.
    OSStatus seek(int64_t frame);
    int64_t tell() const noexcept;
    /// Reads up to *ioFrames frames (at most what the list holds) in the
    /// client format; sets *ioFrames and the buffers' byte sizes to what was
    /// read (0 at the end).
    OSStatus read(UInt32* ioFrames, AudioBufferList* list);

private:
    ExtAudioFile();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

using ExtAudioFileRef = ExtAudioFile*;

OSStatus ExtAudioFileOpenURL(const fnd::String& path, ExtAudioFileRef* outFile);
OSStatus ExtAudioFileDispose(ExtAudioFileRef file);
OSStatus ExtAudioFileGetPropertyInfo(ExtAudioFileRef file, ExtAudioFilePropertyID id, UInt32* outSize, bool* outWritable);
OSStatus ExtAudioFileGetProperty(ExtAudioFileRef file, ExtAudioFilePropertyID id, UInt32* ioSize, void* outData);
OSStatus ExtAudioFileSetProperty(ExtAudioFileRef file, ExtAudioFilePropertyID id, UInt32 size, const void* data);
OSStatus ExtAudioFileSeek(ExtAudioFileRef file, int64_t frame);
OSStatus ExtAudioFileTell(ExtAudioFileRef file, int64_t* outFrame);
OSStatus ExtAudioFileRead(ExtAudioFileRef file, UInt32* ioFrames, AudioBufferList* list);

} // namespace au
