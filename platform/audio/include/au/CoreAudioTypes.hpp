#pragma once
// The platform's audio value types with its names, layouts and constants,
// since callers pass them as property bytes: stream descriptions, buffers
// and buffer lists, time stamps, channel layouts, render callbacks, and the
// status values the audio calls answer. Sizes are those of the platform's
// 64-bit layouts (checked below).
// Threads: plain values; share freely.

#include <cstddef>
#include <cstdint>

namespace au {

using OSStatus = int32_t;
using OSType = uint32_t;
using UInt32 = uint32_t;
using SInt16 = int16_t;
using Float32 = float;
using Float64 = double;

/// 'abcd' as the platform reads four characters: big-endian in a 32-bit word.
constexpr OSType fourCC(const char (&text)[5]) noexcept
{
    return (OSType(uint8_t(text[0])) << 24) | (OSType(uint8_t(text[1])) << 16) | (OSType(uint8_t(text[2])) << 8)
        | OSType(uint8_t(text[3]));
}

struct AudioStreamBasicDescription {
    Float64 mSampleRate;
    UInt32 mFormatID;
    UInt32 mFormatFlags;
    UInt32 mBytesPerPacket;
    UInt32 mFramesPerPacket;
    UInt32 mBytesPerFrame;
    UInt32 mChannelsPerFrame;
    UInt32 mBitsPerChannel;
    UInt32 mReserved;
};
static_assert(sizeof(AudioStreamBasicDescription) == 40);

struct AudioBuffer {
    UInt32 mNumberChannels;
    UInt32 mDataByteSize;
    void* mData;
};
static_assert(sizeof(AudioBuffer) == 16);

/// Variable length: mNumberBuffers buffers follow (allocate with
/// audioBufferListSize).
struct AudioBufferList {
    UInt32 mNumberBuffers;
    AudioBuffer mBuffers[1];
};
static_assert(sizeof(AudioBufferList) == 24);
constexpr size_t audioBufferListSize(UInt32 buffers) noexcept
{
    return offsetof(AudioBufferList, mBuffers) + sizeof(AudioBuffer) * (buffers > 0 ? buffers : 1);
}

struct SMPTETime {
    SInt16 mSubframes;
    SInt16 mSubframeDivisor;
    UInt32 mCounter;
    UInt32 mType;
    UInt32 mFlags;
    SInt16 mHours;
    SInt16 mMinutes;
    SInt16 mSeconds;
    SInt16 mFrames;
};
static_assert(sizeof(SMPTETime) == 24);

struct AudioTimeStamp {
    Float64 mSampleTime;
    uint64_t mHostTime;
    Float64 mRateScalar;
    uint64_t mWordClockTime;
    SMPTETime mSMPTETime;
    UInt32 mFlags;
    UInt32 mReserved;
};
static_assert(sizeof(AudioTimeStamp) == 64);
inline constexpr UInt32 kAudioTimeStampSampleTimeValid = 1;

struct AudioChannelDescription {
    UInt32 mChannelLabel;
    UInt32 mChannelFlags;
    Float32 mCoordinates[3];
};
static_assert(sizeof(AudioChannelDescription) == 20);

/// Variable length: mNumberChannelDescriptions descriptions follow.
struct AudioChannelLayout {
    UInt32 mChannelLayoutTag;
    UInt32 mChannelBitmap;
    UInt32 mNumberChannelDescriptions;
    AudioChannelDescription mChannelDescriptions[1];
};
static_assert(sizeof(AudioChannelLayout) == 32);
constexpr size_t audioChannelLayoutSize(UInt32 descriptions) noexcept
{
    return offsetof(AudioChannelLayout, mChannelDescriptions) + sizeof(AudioChannelDescription) * descriptions;
}

using AudioUnitRenderActionFlags = UInt32;
using AURenderCallback = OSStatus (*)(void* inRefCon, AudioUnitRenderActionFlags* ioActionFlags,
    const AudioTimeStamp* inTimeStamp, UInt32 inBusNumber, UInt32 inNumberFrames, AudioBufferList* ioData);
struct AURenderCallbackStruct {
    AURenderCallback inputProc;
    void* inputProcRefCon;
};
static_assert(sizeof(AURenderCallbackStruct) == 16);

// Formats and flags.
inline constexpr UInt32 kAudioFormatLinearPCM = fourCC("lpcm");
inline constexpr UInt32 kAudioFormatMPEG4AAC = fourCC("aac ");
inline constexpr UInt32 kAudioFormatMPEGLayer3 = fourCC(".mp3");
inline constexpr UInt32 kAudioFormatFLAC = fourCC("flac");
inline constexpr UInt32 kAudioFormatLossless = fourCC("alac");
inline constexpr UInt32 kAudioFormatFlagIsFloat = 1u << 0;
inline constexpr UInt32 kAudioFormatFlagIsBigEndian = 1u << 1;
inline constexpr UInt32 kAudioFormatFlagIsSignedInteger = 1u << 2;
inline constexpr UInt32 kAudioFormatFlagIsPacked = 1u << 3;
inline constexpr UInt32 kAudioFormatFlagIsAlignedHigh = 1u << 4;
inline constexpr UInt32 kAudioFormatFlagIsNonInterleaved = 1u << 5;
inline constexpr UInt32 kAudioFormatFlagIsNonMixable = 1u << 6;
inline constexpr UInt32 kAudioFormatFlagsNativeFloatPacked = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked; // 9
/// Float, packed, non-interleaved: 41.
inline constexpr UInt32 kAudioFormatFlagsCanonicalNonInterleaved
    = kAudioFormatFlagsNativeFloatPacked | kAudioFormatFlagIsNonInterleaved;

/// SetCanonical's forms: 32-bit float, one frame a packet; interleaved
/// (flags 9, 4 × channels bytes a frame) or not (flags 41, 4 bytes).
AudioStreamBasicDescription canonicalFormat(Float64 sampleRate, UInt32 channels, bool interleaved);

// Channel layouts.
inline constexpr UInt32 kAudioChannelLayoutTag_UseChannelDescriptions = 0;
inline constexpr UInt32 kAudioChannelLayoutTag_Mono = (100u << 16) | 1;
inline constexpr UInt32 kAudioChannelLayoutTag_Stereo = (101u << 16) | 2;
inline constexpr UInt32 kAudioChannelLabel_Left = 1;
inline constexpr UInt32 kAudioChannelLabel_Right = 2;
inline constexpr UInt32 kAudioChannelBit_Left = 1u << 0;
inline constexpr UInt32 kAudioChannelBit_Right = 1u << 1;

// Statuses shared by the audio calls.
inline constexpr OSStatus noErr = 0;
inline constexpr OSStatus kAudio_UnimplementedError = -4;
inline constexpr OSStatus kAudio_FileNotFoundError = -43;
inline constexpr OSStatus kAudio_ParamError = -50;
inline constexpr OSStatus kAudio_MemFullError = -108;
inline constexpr OSStatus userCanceledErr = -128;

} // namespace au
