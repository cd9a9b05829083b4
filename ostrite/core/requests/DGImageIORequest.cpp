// ImageIO requests: the lazily opened source, image and provider, the options
// dictionary, the subsample maths and the class-side file questions.

#include "ostrite/core/requests/DGImageIORequest.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Format.hpp"
#include "fnd/Log.hpp"
#include "iio/ImageIOKeys.hpp"
#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/io/DGCGImageHelpers.hpp"
#include "ostrite/core/io/DGEngineErrors.hpp"
#include "ostrite/core/io/DGRawMethodVersions.hpp"
#include "ostrite/core/keys/DGFileKey.hpp"

#include <algorithm>
#include <mutex>
#include <string>

// Decodes a file through a chain made on demand: options, image source, image and data provider,
// which closeImageSource drops together. Creation may open the file to learn its size, settles the
// subsample factor and can replace the key with one of the decoded size. The source opens with
// fixed default options, because the full options depend on a type that only an open source can
// tell. The class-side functions do the size arithmetic or ask a temporary request about a file.
// The lazy members are filled without a lock; the default method version has its own mutex.
FND_DEFINE_CLASS(DGImageIORequest)

namespace {

fnd::Value dgIORequestKey(std::string_view name) { return fnd::Value(fnd::String(name)); }

fnd::Ref<fnd::Dictionary> dgIORequestMutableCopy(const fnd::Dictionary* dictionary)
{
    if (!dictionary)
        return nullptr;
    return fnd::dynamicRefCast<fnd::Dictionary>(dictionary->mutableCopy());
}

// A function-local static is built on first use, so it is ready even when called during static
// initialisation.
std::mutex& dgIORequestDefaultVersionMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Callers hold dgIORequestDefaultVersionMutex for as long as they use the reference.
fnd::String& dgIORequestDefaultVersion()
{
    static fnd::String version("2");
    return version;
}

bool dgIORequestSameSize(const DGSize_st& a, const DGSize_st& b) noexcept
{
    return a.width == b.width && a.height == b.height;
}

} // namespace

// ---- Creation ------------------------------------------------------------------

fnd::Ref<DGImageIORequest> DGImageIORequest::createWithKey(const fnd::Ref<XTCacheKey>& key,
    const XTFile* file, const DGSize_st& imageSize, uint32_t subSample,
    const std::optional<fnd::String>& methodVersion,
    const fnd::Dictionary* rawReconstructionOptions, DGColorSpace* fileColorSpace)
{
    auto request = fnd::Ref<DGImageIORequest>::adopt(new DGImageIORequest());
    if (!request->initWithKey(key, file, imageSize, subSample, methodVersion,
            rawReconstructionOptions, fileColorSpace))
        return nullptr;
    return request;
}

// The zero size makes initWithKey read the size from the file, and factor 0 makes it choose the
// factor from the key's size.
fnd::Ref<DGImageIORequest> DGImageIORequest::createWithKey(
    const fnd::Ref<XTCacheKey>& key, const XTFile* file)
{
    return createWithKey(key, file, DGZeroSize, 0, std::nullopt, nullptr, nullptr);
}

// This form names no file, and a request of this class cannot be set up without one.
fnd::Ref<DGImageIORequest> DGImageIORequest::createWithKey(
    const fnd::Ref<XTCacheKey>&, const DGSize_st&)
{
    return nullptr;
}

DGImageIORequest::~DGImageIORequest() = default;

bool DGImageIORequest::initWithKey(const fnd::Ref<XTCacheKey>& key, const XTFile* file,
    const DGSize_st& imageSize, uint32_t subSample, const std::optional<fnd::String>& methodVersion,
    const fnd::Dictionary* rawReconstructionOptions, DGColorSpace* fileColorSpace)
{
    if (!file || !DGImageRequest::initWithKey(key))
        return false;
    file_ = fnd::Ref<XTFile>::retain(const_cast<XTFile*>(file));
    extendRAW_ = true;
    setCanTile(true);
    setIsTier3Request(true);
    methodVersion_ = methodVersion;
    fileColorSpace_ = fnd::Ref<DGColorSpace>::retain(fileColorSpace);
    // The entries go into a dictionary of the request's own, so entries the caller later adds or
    // removes do not reach it.
    if (rawReconstructionOptions) {
        rawReconstructionOptions_ = fnd::Dictionary::createMutable();
        rawReconstructionOptions_->addEntriesFromDictionary(*rawReconstructionOptions);
    }
    imageSize_ = imageSize;
    // Read before the factor is stored below, so the factor being asked for has no part in this
    // size.
    if (imageSize_.width == 0 || imageSize_.height == 0)
        imageSize_ = readImageSize();

    fnd::Ref<DGImageKey> imageKey = this->imageKey();
    const DGSize_st keySize = imageKey ? imageKey->size() : DGZeroSize;
    uint32_t factor = subSample;
    // Factor 0 means choose one: a key of 1000 x 750 for a file of 4000 x 3000 gives 4. A key
    // without a size gives 1.
    if (factor == 0) {
        // A copy, because subSampleForSize overwrites the size it is given and keySize is still
        // compared below.
        DGSize_st wanted = keySize;
        factor = subSampleForSize(&wanted, imageSize_);
    }
    subSampleFactor_ = factor;
    if (factor == 1) {
        // A file whose size cannot be read keeps the key it was asked with.
        if (imageKey && imageSize_.width && imageSize_.height
            && !dgIORequestSameSize(imageSize_, keySize))
            if (auto replaced = imageKey->newKeyWithSize(
                    imageSize_, imageSize_, imageKey->rotation(), imageKey->format()))
                setKey(replaced);
        return true;
    }
    // The file decoded at the factor: the key follows the size it gives.
    const DGSize_st decoded = readImageSize();
    // A side of 0 means the decode failed; the key then stays as it was.
    if (imageKey && decoded.width && decoded.height && !dgIORequestSameSize(decoded, keySize))
        if (auto replaced
            = imageKey->newKeyWithSize(decoded, decoded, imageKey->rotation(), imageKey->format()))
            setKey(replaced);
    // A key of the file's full size leaves nothing to reduce, so the factor is stored as 1 and
    // later decodes ask for the whole image.
    fnd::Ref<DGImageKey> current = this->imageKey();
    if (current && dgIORequestSameSize(imageSize_, current->size()))
        subSampleFactor_ = 1;
    // Needed after a change of the factor: imageSourceOptions does not notice one, so a dictionary
    // built with the old factor has to be dropped here.
    closeImageSource();
    return true;
}

// The open source, the image, the provider and the built options are not carried over; the copy
// opens its own when first asked.
bool DGImageIORequest::initCopyOfRequest(const DGImageRequest& source)
{
    if (!DGImageRequest::initCopyOfRequest(source))
        return false;
    const auto* other = dynamic_cast<const DGImageIORequest*>(&source);
    // From another class of request only the base part can be copied, and that still counts as
    // success.
    if (!other)
        return true;
    file_ = other->file_ ? XTFile::fileWithFile(other->file_.get()) : nullptr;
    methodVersion_ = other->methodVersion_;
    completenessChecked_ = other->completenessChecked_;
    imageProperties_ = dgIORequestMutableCopy(other->imageProperties_.get());
    if (other->fileColorSpace_)
        fileColorSpace_ = fnd::dynamicRefCast<DGColorSpace>(other->fileColorSpace_->copy());
    // Shared with the source request, unlike the properties above, so a change to this dictionary
    // would show in both.
    rawReconstructionOptions_ = other->rawReconstructionOptions_;
    imageSourceType_ = other->imageSourceType_;
    imageSize_ = other->imageSize_;
    subSampleFactor_ = other->subSampleFactor_;
    extendRAW_ = other->extendRAW_;
    imageSourceOptionsExtendRaw_ = other->imageSourceOptionsExtendRaw_;
    return true;
}

fnd::Ref<XTCacheRequest> DGImageIORequest::copyRequest() const
{
    auto copy = fnd::Ref<DGImageIORequest>::adopt(new DGImageIORequest());
    if (!copy->initCopyOfRequest(*this))
        return nullptr;
    return copy;
}

// ---- Source, image, provider -----------------------------------------------------

iio::ImageSource* DGImageIORequest::CGImageSource()
{
    // Only an open source is remembered. While the file is absent or the open fails, each call
    // tries again.
    if (!imageSource_ && file_ && XTFile::fileExists(file_->path())) {
        // Asking imageSourceOptions() here would never end: it asks for the type, and the type
        // asks for this source.
        fnd::Ref<fnd::Dictionary> options = fnd::Ref<fnd::Dictionary>::retain(
            const_cast<fnd::Dictionary*>(defaultImageSourceOptions()));
        imageSource_ = iio::ImageSource::createWithURL(file_->path().utf8(), fnd::Value(options));
    }
    return imageSource_.get();
}

// An image, provider or type already taken from the earlier source stays in place, so a source has
// to be set before the first of them is asked for.
void DGImageIORequest::setCGImageSource(fnd::Ref<iio::ImageSource> source)
{
    imageSource_ = std::move(source);
}

cg::Image* DGImageIORequest::CGImage()
{
    // Only success is kept: after a failure cgImage_ is still null and the next call decodes
    // again.
    if (cgImage_)
        return cgImage_.get();
    // Building the options may itself open the source. The extra reference keeps the dictionary
    // alive during the decode even if the member is replaced.
    fnd::Ref<fnd::Dictionary> options = fnd::Ref<fnd::Dictionary>::retain(imageSourceOptions());
    iio::ImageSource* source = CGImageSource();
    if (!source) {
        setErrorCreatingCGImage("opening the image source");
        return nullptr;
    }
    fnd::Ref<cg::Image> image = source->createImageAtIndex(0, fnd::Value(options));
    if (!image) {
        setErrorCreatingCGImage("decoding the image");
        return nullptr;
    }
    // A file cut short still decodes (the missing rows filled by the decoder); say so once.
    // The check walks the whole stream: done once per request (and its copies),
    // not again when the source is opened again for the read.
    if (!completenessChecked_) {
        completenessChecked_ = true;
        if (source->status() == iio::kCGImageStatusIncomplete)
            fnd::log("DGImageIORequest: %s is incomplete (the file ends before its image data); the missing rows are filled",
                file_ ? file_->path() : fnd::String("an image source"));
    }
    // A JPEG decoded with a pad byte (0xFF) reads it as opaque alpha.
    cgImage_ = DGEnableRGB8AlphaChannel(std::move(image), source, false);
    // Borrowed: the request owns the image until closeImageSource, which readImageSize also calls.
    return cgImage_.get();
}

cg::DataProvider* DGImageIORequest::CGDataProvider()
{
    // A failed decode leaves the provider null, with the request's error set by CGImage.
    if (!dataProvider_)
        if (cg::Image* image = CGImage())
            dataProvider_ = image->dataProvider();
    return dataProvider_.get();
}

std::unique_ptr<cg::AccessSession> DGImageIORequest::CGAccessSession()
{
    cg::DataProvider* provider = CGDataProvider();
    if (!provider)
        return nullptr;
    std::unique_ptr<cg::AccessSession> session
        = cg::AccessSession::create(fnd::Ref<cg::DataProvider>::retain(provider));
    // Rewound so that the caller reads from the first byte.
    if (session)
        session->rewind();
    return session;
}

// The type, file size, properties and completeness mark survive, so opening again does not work
// them out anew. Pointers handed out earlier by CGImage, CGDataProvider, CGImageSource or
// imageSourceOptions must not be used after this.
void DGImageIORequest::closeImageSource()
{
    dataProvider_ = nullptr;
    cgImage_ = nullptr;
    // The source's last error is saved before the source goes, so that a later failure to open can
    // still log a cause.
    if (imageSource_)
        closedSourceError_ = imageSource_->lastError();
    imageSource_ = nullptr;
    imageSourceOptions_ = nullptr;
}

// The request gets the same general error for either step; the step, the path and the cause appear
// only in the log.
void DGImageIORequest::setErrorCreatingCGImage(std::string_view step)
{
    setError(fnd::Ref<XTError>::retain(DGErrorCreatingCGImage()));
    const fnd::Ref<fnd::Error> cause = imageSource_ ? imageSource_->lastError() : closedSourceError_;
    const fnd::String path = file_ ? file_->path() : fnd::String("an image source");
    if (cause)
        fnd::log("DGImageIORequest: %s of %s failed: %s", std::string(step).c_str(), path,
            cause->localizedDescription());
    else
        fnd::log("DGImageIORequest: %s of %s failed", std::string(step).c_str(), path);
}

// ---- Type, size, options, properties ------------------------------------------

int64_t DGImageIORequest::imageSourceType()
{
    if (imageSourceType_ != kDGImageSourceTypeUnknown)
        return imageSourceType_;
    iio::ImageSource* source = CGImageSource();
    // Without a source the plain image type is stored as the final answer, so later calls do not
    // try the file again.
    if (!source) {
        imageSourceType_ = kDGImageSourceTypeImage;
        return imageSourceType_;
    }
    const std::string type = source->type();
    // Asked before the type strings, so a file that passes the RAW test is classed as RAW whatever
    // type it reports. A TIFF that does not pass it ends as a plain image, since no branch here
    // sets the TIFF type.
    if (DGImageSourceIsRaw(source))
        imageSourceType_ = kDGImageSourceTypeRAW;
    else if (type == iio::kUTTypeJPEG)
        imageSourceType_ = kDGImageSourceTypeJPEG;
    else if (type == iio::kUTTypePDF)
        imageSourceType_ = kDGImageSourceTypePDF;
    else
        imageSourceType_ = kDGImageSourceTypeImage;
    return imageSourceType_;
}

// A side of 0 stands for not yet known, so a file that could not be read is tried again on the
// next call.
DGSize_st DGImageIORequest::imageSize()
{
    if (imageSize_.width == 0 || imageSize_.height == 0)
        imageSize_ = readImageSize();
    return imageSize_;
}

DGSize_st DGImageIORequest::readImageSize()
{
    // Measuring goes without RAW extension, which leaves the extension flag and the reconstruction
    // options out of the dictionary. The caller's setting is put back below.
    const bool extend = extendRAW_;
    extendRAW_ = false;
    DGSize_st size {};
    if (cg::Image* image = CGImage())
        size = { image->width(), image->height() };
    extendRAW_ = extend;
    // The image and options were made for measuring and must not serve the real read. An image
    // already open on entry is measured as it is and closed as well, so callers fetch their
    // pointers again afterwards.
    closeImageSource();
    return size;
}

fnd::Dictionary* DGImageIORequest::imageSourceOptions()
{
    // Only a change of extendRAW_ causes a rebuild. A new factor, format or method version takes
    // effect after closeImageSource has dropped the dictionary.
    if (!imageSourceOptions_ || imageSourceOptionsExtendRaw_ != extendRAW_) {
        imageSourceOptions_ = newImageOptions();
        imageSourceOptionsExtendRaw_ = extendRAW_;
    }
    return imageSourceOptions_.get();
}

// Null clears the options, and the next request for them builds the standard set. Given options
// are copied and last until closeImageSource or a change of extendRAW_.
void DGImageIORequest::setImageSourceOptions(const fnd::Dictionary* options)
{
    if (options == imageSourceOptions_.get())
        return;
    imageSourceOptions_ = dgIORequestMutableCopy(options);
}

fnd::Ref<fnd::Dictionary> DGImageIORequest::newImageOptions()
{
    fnd::Ref<fnd::Dictionary> options = fnd::Dictionary::createMutable();
    options->setObject(fnd::Value(false), dgIORequestKey(iio::kCGImageSourceShouldCache));
    switch (imageSourceType()) {
    case kDGImageSourceTypePDF:
        options->setObject(fnd::Value(150), dgIORequestKey(iio::kCGImageSourceRasterizationDPI));
        break;
    case kDGImageSourceTypeRGB32:
        addRGB32Options(*options);
        break;
    case kDGImageSourceTypeRAW:
        // The reconstruction options go along only with RAW extension, whereas the method version
        // below applies to a RAW file either way.
        if (extendRAW_) {
            options->setObject(
                fnd::Value(true), dgIORequestKey(iio::kCGImageSourceShouldExtendRaw));
            if (rawReconstructionOptions_)
                options->setObject(fnd::Value(rawReconstructionOptions_),
                    dgIORequestKey(iio::kCGImageSourceRawReconstructionOptions));
        }
        if (methodVersion_)
            options->setObject(DGImageIOMethodVersionParameterValue(*methodVersion_),
                dgIORequestKey(iio::kCGImageSourceShouldUseMethodVersion));
        break;
    default: {
        const int format = this->format();
        // The range test comes first because the format indexes the component table. Only
        // four-component formats ask for 32-bit pixels; for others the decoder keeps its own
        // layout.
        if (format > kDGFormatNil && format < kDGFormatCount && DGComponentCountsPtr[format] == 4)
            addRGB32Options(*options);
        break;
    }
    }
    // Added after the switch, so the subsample factor reaches the options of each source type.
    addRequestOptions(*options);
    return options;
}

void DGImageIORequest::addRGB32Options(fnd::Dictionary& options) const
{
    options.setObject(fnd::Value(true), dgIORequestKey(iio::kCGImageSourceShouldPreferRGB32));
    // An ARGB8 page takes the decoder's rows as they come when the padding byte leads.
    if (format() == kDGFormatARGB8)
        options.setObject(fnd::Value(true), dgIORequestKey(iio::kCGImageSourceShouldPreferRGB32SkipFirst));
}

void DGImageIORequest::addRequestOptions(fnd::Dictionary& options)
{
    // Factor 0 means none has been chosen yet and adds no entry; factor 1 is passed on like the
    // others.
    if (subSampleFactor_ != 0)
        options.setObject(
            fnd::Value(subSampleFactor_), dgIORequestKey(iio::kCGImageSourceSubsampleFactor));
}

// Read once and kept even after the source is closed. When no source opens or it has no
// properties, the answer is null and the next call tries again.
fnd::Dictionary* DGImageIORequest::imageProperties()
{
    if (!imageProperties_) {
        fnd::Ref<fnd::Dictionary> options = fnd::Ref<fnd::Dictionary>::retain(imageSourceOptions());
        if (iio::ImageSource* source = CGImageSource())
            imageProperties_ = dgIORequestMutableCopy(
                source->copyPropertiesAtIndex(0, fnd::Value(options)).asDictionary().get());
    }
    return imageProperties_.get();
}

fnd::Ref<fnd::Dictionary> DGImageIORequest::imagePropertiesWithoutExtendRAW()
{
    if (!isRAWImageSourceType())
        return nullptr;
    // A fresh dictionary, so removing the key leaves the cached options untouched. The result is
    // not cached either: each call asks the source again.
    fnd::Ref<fnd::Dictionary> options = newImageOptions();
    options->removeObjectForKey(dgIORequestKey(iio::kCGImageSourceShouldExtendRaw));
    iio::ImageSource* source = CGImageSource();
    if (!source)
        return nullptr;
    return source->copyPropertiesAtIndex(0, fnd::Value(options)).asDictionary();
}

// ---- Accessors and text ------------------------------------------------------------

fnd::String DGImageIORequest::path() const { return file_ ? file_->path() : fnd::String(); }

void DGImageIORequest::setFileColorSpace(DGColorSpace* space)
{
    fileColorSpace_ = fnd::Ref<DGColorSpace>::retain(space);
}

fnd::String DGImageIORequest::imageRequestDescriptionWithPrefix(const fnd::String& prefix) const
{
    return DGImageRequest::descriptionWithPrefix(prefix);
}

// Prints the type and size as stored, without calling imageSourceType() or imageSize(), so
// printing opens no source. Properties appear only when a source is already open.
fnd::String DGImageIORequest::descriptionWithPrefix(const fnd::String& prefix) const
{
    const fnd::String inner = prefix.appending("\t");
    const fnd::String version = methodVersion_ ? *methodVersion_ : fnd::String("(null)");
    const fnd::String space
        = fileColorSpace_ ? fileColorSpace_->description() : fnd::String("(null)");
    const fnd::String source
        = imageSource_ ? DGDescribeCGImageSourceRef(imageSource_.get()) : fnd::String("nil");
    return fnd::String::format("%@<DGImageIORequest:%p Path:%@\n"
                               "%@Method Version: %@\n"
                               "%@Image Type: %s\n"
                               "%@Image Size: %@\n"
                               "%@Subsample Factor: %u\n"
                               "%@File Color Space: %@\n"
                               "%@Image Source: %@\n"
                               "%@>",
        prefix, static_cast<const void*>(this), path(), inner, version, inner,
        DGImageSourceTypeName(imageSourceType_), inner, NSStringFromDGSize(imageSize_), inner,
        subSampleFactor_, inner, space, inner, source,
        imageRequestDescriptionWithPrefix(prefix.appending("\t\t")));
}

// ---- Class side ------------------------------------------------------------------

uint32_t DGImageIORequest::subSampleForSize(DGSize_st* wantedSize, const DGSize_st& fileSize)
{
    DGSize_st wanted = wantedSize ? *wantedSize : DGZeroSize;
    // Finds the largest power of two that keeps both sides at least as large as wanted. A 6000 x
    // 4000 file wanted at 1400 x 900 passes 3000 x 2000 and 1500 x 1000 but not 750 x 500: two
    // halvings, factor 4.
    unsigned halvings = 0;
    // Without the zero tests a wanted size of 0 x 0 would pass each step and give the largest
    // factor. A file smaller than wanted is not reduced.
    if (wanted.width && wanted.height && fileSize.width && fileSize.height
        && std::max(fileSize.width, fileSize.height) >= std::max(wanted.width, wanted.height)) {
        // The factor is a 32-bit number: at most 31 halvings.
        while (halvings < 31 && (fileSize.width >> (halvings + 1)) >= wanted.width
            && (fileSize.height >> (halvings + 1)) >= wanted.height)
            ++halvings;
    }
    // The size is also an output: 1400 x 900 above becomes 1500 x 1000. When no halving applies,
    // it becomes the full file size.
    if (wantedSize)
        *wantedSize = { fileSize.width >> halvings, fileSize.height >> halvings };
    return uint32_t(1) << halvings;
}

// Each side is rounded down: 4001 x 3000 at factor 4 gives 1000 x 750. The zero test also guards
// the division.
DGSize_st DGImageIORequest::sizeForSubsample(uint32_t factor, const DGSize_st& fileSize)
{
    if (factor == 0 || fileSize.width == 0 || fileSize.height == 0)
        return DGZeroSize;
    return { fileSize.width / factor, fileSize.height / factor };
}

uint32_t DGImageIORequest::subSampleBetweenSizeEdge(
    uint64_t smallestEdge, uint64_t largestEdge, DGSize_st* outSize, const DGSize_st& fileSize)
{
    if (!outSize || fileSize.width == 0 || fileSize.height == 0)
        return 1;
    // The file is first fitted into a square of the smallest edge. For 6000 x 4000 and edges 1000
    // to 1600 that is about 1000 x 667, which leads to factor 4 and 1500 x 1000.
    DGSize_st wanted = DGSizeFitSizeInSquare(fileSize, smallestEdge);
    const uint32_t factor = subSampleForSize(&wanted, fileSize);
    const uint64_t longer = std::max(wanted.width, wanted.height);
    // With a largest edge of 1400 the same file would leave outSize unchanged while factor 4 is
    // still returned, so a caller sets outSize beforehand to tell the cases apart.
    if (longer >= smallestEdge && longer <= largestEdge)
        *outSize = wanted;
    return factor;
}

fnd::Ref<DGColorSpace> DGImageIORequest::colorSpaceForFile(const XTFile* file, int format)
{
    fnd::Ref<DGFileKey> key = DGFileKey::createWithFile(file, format, 0, nullptr);
    fnd::Ref<DGImageIORequest> request = key ? createWithKey(key, file) : nullptr;
    // The image belongs to the temporary request, which therefore has to live until the colour
    // space has been taken from it.
    cg::Image* image = request ? request->CGImage() : nullptr;
    if (!image || !image->colorSpace())
        return nullptr;
    return DGColorSpace::newColorSpaceWithColorSpaceRef(image->colorSpace());
}

int DGImageIORequest::formatForFile(const XTFile* file)
{
    // A four-component key asks for 32-bit pixels in the decoder's own order (padding last).
    fnd::Ref<DGFileKey> key = DGFileKey::createWithFile(file, kDGFormatRGBA8, 0, nullptr);
    fnd::Ref<DGImageIORequest> request = key ? createWithKey(key, file) : nullptr;
    if (!request)
        return kDGFormatNil;
    return DGFormatFromCGImage(request->CGImage());
}

const fnd::Dictionary* DGImageIORequest::defaultImageSourceOptions()
{
    // Built once and leaked, so the shared dictionary stays valid even while statics are destroyed
    // at exit.
    static const fnd::Dictionary* const options = fnd::Dictionary::create(
        { { dgIORequestKey(iio::kCGImageSourceShouldCache),
            fnd::Value(false) } }).leak();
    return options;
}

void DGImageIORequest::setDefaultImageIOMethodVersion(const fnd::String& version)
{
    std::lock_guard<std::mutex> lock(dgIORequestDefaultVersionMutex());
    dgIORequestDefaultVersion() = version;
}

fnd::String DGImageIORequest::defaultImageIOMethodVersion()
{
    // The string is returned by value and copied under the lock, so a concurrent set cannot change
    // it during the copy.
    std::lock_guard<std::mutex> lock(dgIORequestDefaultVersionMutex());
    return dgIORequestDefaultVersion();
}

// ---- Plain functions ---------------------------------------------------------------

bool DGShouldUseJpegOptimization() { return true; }

const char* DGImageSourceTypeName(int64_t type)
{
    // Types without a case of their own print as "Image" from kDGImageSourceTypeRGB32 upwards and
    // as "Unknown" below it.
    switch (type) {
    case kDGImageSourceTypeRAW:
        return "RAW";
    case kDGImageSourceTypeJPEG:
        return "JPEG";
    case kDGImageSourceTypeTIFF:
        return "TIFF";
    case kDGImageSourceTypePDF:
        return "PDF";
    default:
        return type >= kDGImageSourceTypeRGB32 ? "Image" : "Unknown";
    }
}

int DGMasterFormatForSource(iio::ImageSource* source)
{
    fnd::Ref<cg::Image> image = source ? source->createImageAtIndex(0) : nullptr;
    if (!image)
        return kDGFormatNil;
    // Tested before the depth: a 32-bit float image also has more than 8 bits per component and
    // would otherwise be given the 16-bit format.
    if (image->layout().isFloat())
        return kDGFormatRGBAf;
    return image->bitsPerComponent() > 8 ? kDGFormatRGBA16 : kDGFormatARGB8;
}

fnd::String DGDescribeCGImageSourceRef(const iio::ImageSource* source)
{
    if (!source)
        return fnd::String("NULL Image Source");
    // Asks the source for the properties of image 0 on each call, without the options a request
    // would pass.
    fnd::Value properties = source->copyPropertiesAtIndex(0);
    return fnd::String::format(
        "<CGImageSourceRef: %p> Type: %@, status:%d image status:%d properties: %@",
        static_cast<const void*>(source), fnd::String(source->type()), source->status(),
        source->statusAtIndex(0), properties);
}
