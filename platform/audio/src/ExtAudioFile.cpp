// The extended audio file over the sound reader and the sample-format step.

#include "au/ExtAudioFile.hpp"

#include "SampleFormat.hpp"

#include "fnd/Error.hpp"
#include "fnd/Log.hpp"
#include "media/AudioReader.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sys/stat.h>
#include <vector>

namespace au {

namespace {

// Opens a sound file, decodes it to planar floats through the reader, and writes those into the
// caller's buffers in a chosen client format. The open call picks a first client format from the
// file's own; setClientDataFormat replaces it and keeps the position. Reads go through a scratch
// buffer in slices of at most this many frames, which bounds memory for long requests. The
// functions at the end check the handle and forward to the object.
constexpr UInt32 kReadSlice = 16384; // frames decoded per step of a read

AudioStreamBasicDescription describeFile(const media::AudioReader& reader)
{
    // Fields start at zero, and compressed kinds leave bits and bytes per frame that way, since
    // they have no fixed sample size.
    AudioStreamBasicDescription f {};
    const media::AudioNativeFormat& n = reader.nativeFormat();
    f.mSampleRate = reader.nativeSampleRate();
    f.mChannelsPerFrame = UInt32(reader.nativeChannels());
    f.mFramesPerPacket = UInt32(n.framesPerPacket);
    switch (n.kind) {
    case media::AudioNativeFormat::Kind::PCM:
        f.mFormatID = kAudioFormatLinearPCM;
        f.mBitsPerChannel = UInt32(n.bitsPerSample);
        f.mFormatFlags = kAudioFormatFlagIsPacked | (n.isFloat ? kAudioFormatFlagIsFloat : kAudioFormatFlagIsSignedInteger)
            | (n.isBigEndian ? kAudioFormatFlagIsBigEndian : 0);
        // A frame holds one sample of each channel: 16-bit stereo gives 2 × (16 / 8) = 4 bytes,
        // and with one frame a packet the packet size is the same.
        f.mBytesPerFrame = f.mBytesPerPacket = f.mChannelsPerFrame * (f.mBitsPerChannel / 8);
        f.mFramesPerPacket = 1;
        break;
    case media::AudioNativeFormat::Kind::AAC:
        f.mFormatID = kAudioFormatMPEG4AAC;
        break;
    case media::AudioNativeFormat::Kind::MP3:
        f.mFormatID = kAudioFormatMPEGLayer3;
        break;
    case media::AudioNativeFormat::Kind::FLAC:
        f.mFormatID = kAudioFormatFLAC;
        break;
    case media::AudioNativeFormat::Kind::ALAC:
        f.mFormatID = kAudioFormatLossless;
        break;
    default:
        f.mFormatID = fourCC("ffmp"); // a format of the decoding library's own
        break;
    }
    return f;
}

} // namespace

// The client member is the checked form of clientFormat that the read path uses, so the two must
// change together. The scratch buffer is kept between reads to spare allocations.
struct ExtAudioFile::Impl {
    std::unique_ptr<media::AudioReader> reader;
    AudioStreamBasicDescription fileFormat {};
    AudioStreamBasicDescription clientFormat {};
    detail::ClientFormat client;
    std::vector<float> scratch;
};

ExtAudioFile::ExtAudioFile() : impl_(std::make_unique<Impl>()) { }
ExtAudioFile::~ExtAudioFile() = default;

std::unique_ptr<ExtAudioFile> ExtAudioFile::open(const fnd::String& path, OSStatus* outStatus)
{
    OSStatus ignored;
    OSStatus& status = outStatus ? *outStatus : ignored;
    struct stat info {};
    // Looking for the file first lets a missing path report kAudio_FileNotFoundError, apart from a
    // file that exists but cannot be read as sound.
    if (path.isEmpty() || ::stat(std::string(path.utf8()).c_str(), &info) != 0) {
        status = kAudio_FileNotFoundError;
        return nullptr;
    }
    media::AudioReaderOptions options;
    options.audioFilesOnly = true;
    fnd::Ref<fnd::Error> error;
    auto reader = media::AudioReader::open(path, options, &error);
    if (!reader) {
        // A reader that fails without an error object counts as code 0, which normally ends as an
        // invalid file.
        const int64_t code = error ? error->code() : 0;
        status = code == media::kMovieErrorNotAnAudioFile || code == media::kMovieErrorNoAudio ? kAudioFileUnsupportedFileTypeError
                                                                                               : kAudioFileInvalidFileError;
        return nullptr;
    }
    std::unique_ptr<ExtAudioFile> file(new ExtAudioFile());
    Impl& impl = *file->impl_;
    impl.fileFormat = describeFile(*reader);
    // Until a client format is set, the file's PCM (or canonical float for
    // compressed files) is what a read gives.
    impl.clientFormat = impl.fileFormat.mFormatID == kAudioFormatLinearPCM
        ? impl.fileFormat
        : canonicalFormat(impl.fileFormat.mSampleRate, impl.fileFormat.mChannelsPerFrame, true);
    impl.clientFormat.mFormatFlags &= ~kAudioFormatFlagIsNonInterleaved;
    // A PCM layout that cannot serve as a client format falls back to interleaved float. The check
    // also fills impl.client, so it is run again for the replacement.
    if (detail::checkClientFormat(impl.clientFormat, kExtAudioFileError_NonPCMClientFormat, &impl.client) != noErr) {
        impl.clientFormat = canonicalFormat(impl.fileFormat.mSampleRate, impl.fileFormat.mChannelsPerFrame, true);
        detail::checkClientFormat(impl.clientFormat, kExtAudioFileError_NonPCMClientFormat, &impl.client);
    }
    impl.reader = std::move(reader);
    status = noErr;
    return file;
}

const AudioStreamBasicDescription& ExtAudioFile::fileDataFormat() const noexcept { return impl_->fileFormat; }
const AudioStreamBasicDescription& ExtAudioFile::clientDataFormat() const noexcept { return impl_->clientFormat; }
// A negative length from the reader is given as 0.
int64_t ExtAudioFile::fileLengthFrames() const noexcept { return std::max<int64_t>(0, impl_->reader->nativeLength()); }

OSStatus ExtAudioFile::setClientDataFormat(const AudioStreamBasicDescription& format)
{
    // The format is checked into a local, so a refused one leaves the current client format in
    // force.
    detail::ClientFormat client;
    if (const OSStatus status = detail::checkClientFormat(format, kExtAudioFileError_NonPCMClientFormat, &client))
        return status;
    const int rate = int(std::lrint(format.mSampleRate));
    // The position stays where it was, in the new frames.
    const int64_t position = impl_->reader->position();
    // The old rate has to be read before setOutputFormat replaces it, as the position is rescaled
    // from it.
    const int oldRate = impl_->reader->outputSampleRate();
    if (!impl_->reader->setOutputFormat(rate, int(client.channels)))
        return kAudioConverterErr_FormatNotSupported;
    impl_->clientFormat = format;
    impl_->client = client;
    // Position 44100 at 44100 Hz becomes 48000 at 48000 Hz, the same second of sound. The product
    // is taken in double, which avoids integer division. If this seek fails, the new format is
    // already in place.
    if (position > 0)
        return seek(int64_t(std::llround(double(position) * rate / oldRate)));
    return noErr;
}

// Both getProperty and setProperty take sizes and access rights from here, so a new property
// starts with a case in this switch.
OSStatus ExtAudioFile::getPropertyInfo(ExtAudioFilePropertyID id, UInt32* outSize, bool* outWritable) const
{
    UInt32 size;
    bool writable;
    switch (id) {
    case kExtAudioFileProperty_FileDataFormat:
        size = sizeof(AudioStreamBasicDescription), writable = false;
        break;
    case kExtAudioFileProperty_ClientDataFormat:
        size = sizeof(AudioStreamBasicDescription), writable = true;
        break;
    case kExtAudioFileProperty_FileLengthFrames:
        size = sizeof(int64_t), writable = false;
        break;
    default:
        return kExtAudioFileError_InvalidProperty;
    }
    if (outSize)
        *outSize = size;
    if (outWritable)
        *outWritable = writable;
    return noErr;
}

OSStatus ExtAudioFile::getProperty(ExtAudioFilePropertyID id, UInt32* ioSize, void* outData) const
{
    UInt32 size = 0;
    if (const OSStatus status = getPropertyInfo(id, &size, nullptr))
        return status;
    if (!ioSize || !outData)
        return kAudio_ParamError;
    // A larger buffer is accepted, and ioSize is then set to the bytes really written.
    if (*ioSize < size)
        return kExtAudioFileError_InvalidPropertySize;
    switch (id) {
    case kExtAudioFileProperty_FileDataFormat:
        std::memcpy(outData, &impl_->fileFormat, size);
        break;
    case kExtAudioFileProperty_ClientDataFormat:
        std::memcpy(outData, &impl_->clientFormat, size);
        break;
    // Only the length is left at this point, because getPropertyInfo has refused ids it does not
    // know.
    default: {
        const int64_t frames = fileLengthFrames();
        std::memcpy(outData, &frames, size);
        break;
    }
    }
    *ioSize = size;
    return noErr;
}

OSStatus ExtAudioFile::setProperty(ExtAudioFilePropertyID id, UInt32 size, const void* data)
{
    bool writable = false;
    UInt32 expected = 0;
    if (const OSStatus status = getPropertyInfo(id, &expected, &writable))
        return status;
    if (!writable)
        return kExtAudioFileError_InvalidProperty;
    if (!data || size != expected)
        return kExtAudioFileError_InvalidPropertySize;
    // The client format is the one writable property, so the matched size is that of this record;
    // another writable property would need a switch here.
    AudioStreamBasicDescription format;
    std::memcpy(&format, data, sizeof format);
    return setClientDataFormat(format);
}

// Frames count in the reader's output rate, as in tell, so a frame number kept across a change of
// client rate names a different time.
OSStatus ExtAudioFile::seek(int64_t frame)
{
    if (frame < 0)
        return kExtAudioFileError_InvalidSeek;
    return impl_->reader->seek(frame) ? noErr : kAudioFileInvalidFileError;
}

int64_t ExtAudioFile::tell() const noexcept { return impl_->reader->position(); }

// Fills the list with up to ioFrames frames and reports how many came. A request larger than the
// buffers is cut to what fits, and a short count or 0 with noErr means the sound ended or no room
// was left.
OSStatus ExtAudioFile::read(UInt32* ioFrames, AudioBufferList* list)
{
    if (!ioFrames)
        return kAudio_ParamError;
    const detail::ClientFormat& client = impl_->client;
    const UInt32 fit = detail::framesThatFit(client, list);
    // No room in a list with the right number of buffers is a read of zero frames; with the wrong
    // number of buffers it is an error.
    if (!list || (fit == 0 && *ioFrames > 0 && list->mNumberBuffers != client.buffers())) {
        *ioFrames = 0;
        return kAudio_ParamError;
    }
    const UInt32 wanted = std::min(*ioFrames, fit);
    const UInt32 slice = std::min(wanted, kReadSlice);
    // At least one frame is kept, so the buffer is not empty even when nothing is wanted.
    impl_->scratch.resize(size_t(client.channels) * std::max<UInt32>(slice, 1));
    std::vector<float*> planes(client.channels);
    // Channels lie one after another, slice frames apart: with a slice of 16384, channel 1 starts
    // at float 16384. The resize above must come first, as it may move the memory.
    for (UInt32 c = 0; c < client.channels; ++c)
        planes[c] = impl_->scratch.data() + size_t(c) * slice;
    UInt32 done = 0;
    // A request for 40000 frames runs as 16384, 16384 and 7232, and done is the place in the
    // caller's list where the next part goes.
    while (done < wanted) {
        const int64_t got = impl_->reader->read(planes.data(), std::min(slice, wanted - done));
        // A decoding error voids the whole call: parts already written are reported as 0 frames
        // and 0 bytes.
        if (got < 0) {
            *ioFrames = 0;
            detail::setByteSizes(client, *list, 0);
            return kAudioFileInvalidFileError;
        }
        if (got == 0)
            break;
        detail::writeFrames(client, planes.data(), size_t(got), *list, done);
        done += UInt32(got);
    }
    *ioFrames = done;
    // Byte sizes are set to match the frames delivered, so a caller reusing the list must restore
    // them before the next full read.
    detail::setByteSizes(client, *list, done);
    return noErr;
}

OSStatus ExtAudioFileOpenURL(const fnd::String& path, ExtAudioFileRef* outFile)
{
    if (!outFile)
        return kAudio_ParamError;
    // Ownership passes to the caller through release, until ExtAudioFileDispose deletes the
    // object; a failed open stores null.
    OSStatus status = noErr;
    *outFile = ExtAudioFile::open(path, &status).release();
    return status;
}

OSStatus ExtAudioFileDispose(ExtAudioFileRef file)
{
    if (!file)
        return kAudio_ParamError;
    delete file;
    return noErr;
}

OSStatus ExtAudioFileGetPropertyInfo(ExtAudioFileRef file, ExtAudioFilePropertyID id, UInt32* outSize, bool* outWritable)
{
    return file ? file->getPropertyInfo(id, outSize, outWritable) : kAudio_ParamError;
}

OSStatus ExtAudioFileGetProperty(ExtAudioFileRef file, ExtAudioFilePropertyID id, UInt32* ioSize, void* outData)
{
    return file ? file->getProperty(id, ioSize, outData) : kAudio_ParamError;
}

OSStatus ExtAudioFileSetProperty(ExtAudioFileRef file, ExtAudioFilePropertyID id, UInt32 size, const void* data)
{
    return file ? file->setProperty(id, size, data) : kAudio_ParamError;
}

OSStatus ExtAudioFileSeek(ExtAudioFileRef file, int64_t frame) { return file ? file->seek(frame) : kAudio_ParamError; }

OSStatus ExtAudioFileTell(ExtAudioFileRef file, int64_t* outFrame)
{
    if (!file || !outFrame)
        return kAudio_ParamError;
    *outFrame = file->tell();
    return noErr;
}

OSStatus ExtAudioFileRead(ExtAudioFileRef file, UInt32* ioFrames, AudioBufferList* list)
{
    // The count is zeroed even for a null file, so a caller looping until no frames arrive will
    // stop.
    if (!file) {
        if (ioFrames)
            *ioFrames = 0;
        return kAudio_ParamError;
    }
    return file->read(ioFrames, list);
}

} // namespace au
