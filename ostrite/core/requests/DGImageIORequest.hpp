#pragma once
// DGImageIORequest: a request for the pixels of an image file decoded
// through the image I/O library. It holds the file, the subsample factor,
// the RAW decoding choices and method version, and owns, lazily, the image
// source, the decoded image 0 and its data provider, together with the
// options dictionary that every image I/O call of the request uses. The
// source may be closed and reopened any number of times (closeImageSource);
// properties, size, type and factor survive a close, and the options are
// rebuilt whenever extendRAW changed since they were built.
// The class side answers questions about files without a cache: the
// subsample factor for a wanted size, a file's pixel format and colour space.
// DGRAWProxyProtocol: what proxies of a RAW master ask of its request.
// Source types: 0 "Unknown" (not yet determined), 1 "RAW" (type identifier
// ending in "raw-image"), 2 "JPEG", 3 "TIFF" (only when set), 4 "PDF",
// 5 "Image" (only when set: decoded as 32-bit RGB), 6 and above "Image"
// (every other type).
// Ownership: the request owns its file, method version, source, image,
// provider, properties, options, file colour space and RAW options. Getters
// answer borrowed pointers that stay valid until the request changes them.
// Threads: confined. The lazy fields are filled by whichever thread first
// asks; the readers use a request from one thread at a time. The class-wide
// default options and default method version are made once and immutable
// (the method version is guarded by a mutex).

#include "cg/AccessSession.hpp"
#include "cg/DataProvider.hpp"
#include "cg/Image.hpp"
#include "corwick/files/XTFile.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Error.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"
#include "iio/ImageSource.hpp"
#include "ostrite/core/requests/DGImageRequest.hpp"

#include <cstdint>
#include <string_view>
#include <memory>
#include <optional>

class DGColorSpace;

/// Source type codes of DGImageIORequest.
inline constexpr int64_t kDGImageSourceTypeUnknown = 0;
inline constexpr int64_t kDGImageSourceTypeRAW = 1;
inline constexpr int64_t kDGImageSourceTypeJPEG = 2;
inline constexpr int64_t kDGImageSourceTypeTIFF = 3;
inline constexpr int64_t kDGImageSourceTypePDF = 4;
inline constexpr int64_t kDGImageSourceTypeRGB32 = 5;
inline constexpr int64_t kDGImageSourceTypeImage = 6;

/// What proxies of a RAW master ask of the master's request.
class DGRAWProxyProtocol {
public:
    /// The full pixel size of the master.
    virtual DGSize_st originalMasterSize() = 0;
    virtual bool isRAW() = 0;

protected:
    ~DGRAWProxyProtocol() = default;
};

class DGImageIORequest : public DGImageRequest, public DGRAWProxyProtocol {
    FND_CLASS(DGImageIORequest, DGImageRequest)

    // Creation.
    /// initWithKey:file:imageSize:subSample:methodVersion:rawReconstructionOptions:fileColorSpace:
    /// Nil for a null key or file. A zero side of `imageSize` reads the size
    /// from the file; subsample 0 computes the factor from the key's size. The
    /// key is replaced by one of the size actually decoded when they differ.
    static fnd::Ref<DGImageIORequest> createWithKey(const fnd::Ref<XTCacheKey>& key,
        const XTFile* file, const DGSize_st& imageSize, uint32_t subSample,
        const std::optional<fnd::String>& methodVersion,
        const fnd::Dictionary* rawReconstructionOptions, DGColorSpace* fileColorSpace);
    /// initWithKey:file: zero size, subsample 0, nothing else.
    static fnd::Ref<DGImageIORequest> createWithKey(
        const fnd::Ref<XTCacheKey>& key, const XTFile* file);
    /// initWithKey:size: is not supported: nil.
    static fnd::Ref<DGImageIORequest> createWithKey(
        const fnd::Ref<XTCacheKey>& key, const DGSize_st& size);

    // The image source, image and provider.
    /// The open source; opened on the file's path with defaultImageSourceOptions
    /// when none is open and the file exists. Null without one (borrowed).
    iio::ImageSource* CGImageSource();
    /// Replaces the open source (the new one kept, the old one released).
    void setCGImageSource(fnd::Ref<iio::ImageSource> source);
    /// Image 0, decoded on first call with imageSourceOptions; a 32-bit JPEG
    /// decoded with a skipped byte reads that byte as (opaque) alpha. Null, with
    /// the request's error DGErrorCreatingCGImage, when it cannot be made (borrowed).
    cg::Image* CGImage();
    /// The image's data provider, kept on first use (borrowed; null without an image).
    cg::DataProvider* CGDataProvider();
    /// A new sequential reader over the data provider, at its first byte; null without one.
    std::unique_ptr<cg::AccessSession> CGAccessSession();
    /// Releases and clears the provider, the image, the source and the options,
    /// in that order; the source's last failure is kept for the error log.
    void closeImageSource();
    /// Sets the request's error to the shared DGErrorCreatingCGImage and logs
    /// which step failed on which file, with the image library's own message
    /// (the open source's last failure, or the one kept when it was closed)
    /// when there is one.
    void setErrorCreatingCGImage(std::string_view step);

    // Type, size, options, properties.
    /// Determined from the source's type identifier while it is 0 (6 without a source).
    int64_t imageSourceType();
    void setImageSourceType(int64_t type) noexcept { imageSourceType_ = type; }
    bool isRAWImageSourceType() { return imageSourceType() == kDGImageSourceTypeRAW; }
    bool isRAW() override { return isRAWImageSourceType(); }
    DGSize_st originalMasterSize() override { return imageSize_; }
    /// The stored size when both sides are non-zero, else readImageSize (stored).
    DGSize_st imageSize();
    /// Decodes image 0 with extendRAW off for the duration and answers its
    /// size (zero without an image); leaves the source closed.
    DGSize_st readImageSize();
    /// The options of this request, rebuilt when extendRAW changed since they were built
    /// (borrowed).
    fnd::Dictionary* imageSourceOptions();
    /// Stores a mutable copy of `options` (unless it is the stored dictionary).
    void setImageSourceOptions(const fnd::Dictionary* options);
    /// A new options dictionary for the request as it stands.
    fnd::Ref<fnd::Dictionary> newImageOptions();
    /// The properties of image 0, read on first call and kept (borrowed; null without a source).
    fnd::Dictionary* imageProperties();
    /// RAW sources only: the properties read with the options minus
    /// ShouldExtendRaw; nil for other types.
    fnd::Ref<fnd::Dictionary> imagePropertiesWithoutExtendRAW();

    // Accessors.
    /// Borrowed; lives as long as the request.
    XTFile* file() const noexcept { return file_.get(); }
    fnd::String path() const;
    const std::optional<fnd::String>& methodVersion() const noexcept { return methodVersion_; }
    void setMethodVersion(const std::optional<fnd::String>& version) { methodVersion_ = version; }
    /// Borrowed; null when none is assumed.
    DGColorSpace* fileColorSpace() const noexcept { return fileColorSpace_.get(); }
    void setFileColorSpace(DGColorSpace* space);
    bool extendRAW() const noexcept { return extendRAW_; }
    void setExtendRAW(bool extend) noexcept { extendRAW_ = extend; }
    uint32_t subSampleFactor() const noexcept { return subSampleFactor_; }
    /// Borrowed; null when none were given.
    fnd::Dictionary* rawReconstructionOptions() const noexcept
    {
        return rawReconstructionOptions_.get();
    }

    /// The image-request copy plus the file, method version, properties, file
    /// colour space, RAW options, type, size, factor and both RAW flags; the
    /// copy opens its own source.
    fnd::Ref<XTCacheRequest> copyRequest() const override;
    fnd::String descriptionWithPrefix(const fnd::String& prefix) const override;
    fnd::String description() const override { return descriptionWithPrefix(fnd::String()); }

    // Class side.
    /// The factor that brings `fileSize` nearest above `*wantedSize` by
    /// halvings; `*wantedSize` becomes the size produced (the file size for factor 1).
    static uint32_t subSampleForSize(DGSize_st* wantedSize, const DGSize_st& fileSize);
    /// The file size divided by the factor on each side; zero for factor 0 or no file size.
    static DGSize_st sizeForSubsample(uint32_t factor, const DGSize_st& fileSize);
    /// The factor for the file size fitted into a square of `smallestEdge`;
    /// `*outSize` gets the size produced when its longer side lies within the
    /// two edges. 1 when `outSize` is null or the file size is missing.
    static uint32_t subSampleBetweenSizeEdge(
        uint64_t smallestEdge, uint64_t largestEdge, DGSize_st* outSize, const DGSize_st& fileSize);
    /// A new colour space for the file's decoded image; nil when it cannot be decoded.
    static fnd::Ref<DGColorSpace> colorSpaceForFile(const XTFile* file, int format);
    /// The engine format of the file's decoded image (read as RGBA8); kDGFormatNil when it cannot
    /// be decoded.
    static int formatForFile(const XTFile* file);
    /// { ShouldCache: false }, made once and shared (borrowed, immutable).
    static const fnd::Dictionary* defaultImageSourceOptions();
    /// The class-wide default method version ("2" at first); nothing in the engine reads it.
    static void setDefaultImageIOMethodVersion(const fnd::String& version);
    static fnd::String defaultImageIOMethodVersion();

protected:
    DGImageIORequest() = default;
    ~DGImageIORequest() override;
    using DGImageRequest::initWithKey;
    bool initWithKey(const fnd::Ref<XTCacheKey>& key, const XTFile* file,
        const DGSize_st& imageSize, uint32_t subSample,
        const std::optional<fnd::String>& methodVersion,
        const fnd::Dictionary* rawReconstructionOptions, DGColorSpace* fileColorSpace);
    /// The copy initialiser: the image request's, then this class's fields.
    bool initCopyOfRequest(const DGImageRequest& source) override;
    /// Step 3 and 4 of the options: a thumbnail request adds its thumbnail
    /// entries; others the subsample factor when it is not 0.
    virtual void addRequestOptions(fnd::Dictionary& options);
    /// The inherited text of descriptions: the image request's, with the prefix.
    fnd::String imageRequestDescriptionWithPrefix(const fnd::String& prefix) const;

private:
    /// The 32-bit preference, with the padding byte first for an ARGB8 page.
    void addRGB32Options(fnd::Dictionary& options) const;

    fnd::Ref<XTFile> file_;
    std::optional<fnd::String> methodVersion_;
    fnd::Ref<iio::ImageSource> imageSource_;
    fnd::Ref<fnd::Error> closedSourceError_; // the last failure of the source closed last
    fnd::Ref<cg::Image> cgImage_;
    fnd::Ref<cg::DataProvider> dataProvider_;
    fnd::Ref<fnd::Dictionary> imageProperties_;
    fnd::Ref<fnd::Dictionary> imageSourceOptions_;
    fnd::Ref<DGColorSpace> fileColorSpace_;
    int64_t imageSourceType_ = kDGImageSourceTypeUnknown;
    DGSize_st imageSize_ {};
    uint32_t subSampleFactor_ = 0;
    bool extendRAW_ = true;
    bool imageSourceOptionsExtendRaw_ = true;
    bool completenessChecked_ = false; // the stream's completeness was read (and an incomplete one logged)
    fnd::Ref<fnd::Dictionary> rawReconstructionOptions_;
};

/// Whether JPEG files may be read through the JPEG fast path: YES.
bool DGShouldUseJpegOptimization();
/// The name of a source type code ("Unknown", "RAW", "JPEG", "TIFF", "PDF", "Image").
const char* DGImageSourceTypeName(int64_t type);
/// "NULL Image Source" for none, else "<CGImageSourceRef: %p> Type: %@,
/// status:%d image status:%d properties: %@".
fnd::String DGDescribeCGImageSourceRef(const iio::ImageSource* source);
/// The master format that loses nothing of the source's image 0: ARGB8 for
/// files of up to 8 bits a sample, RGBA16 for 16-bit ones, RGBAf for float
/// samples; kDGFormatNil when the source has no image.
int DGMasterFormatForSource(iio::ImageSource* source);
