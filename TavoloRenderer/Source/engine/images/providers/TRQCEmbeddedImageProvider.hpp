#pragma once
// TRQCEmbeddedImageProvider: an image source for a picture file named inside
// the composition ("inputAssetPath", with "inputProviderID" naming the
// provider for the effect layer). The path resolves only inside the
// composition's folder: absolute paths, ".." and links leading out are
// refused with one log line (a composition must not read and cache any file
// of the user). Inside its show window a drawing pass outputs the picture,
// fetched once per requested size from TRImageManager; outside it the
// output is empty (the picture stays held); under a disabled parent nothing
// changes.
// State: the base's, "providerID", "assetPath", "assetSize" ("{w, h}").
// Errors: a path outside the composition's folder is refused with one log line;
// a picture that does not load leaves the output empty.
// Ownership: holds one count of its image key in the image manager.
// Threads: as the base (TRQCImageProvider.hpp).

#include "TavoloRenderer/Source/engine/images/providers/TRQCImageProvider.hpp"

#include <optional>
#include <string>

class TR_EXPORT TRQCEmbeddedImageProvider final : public TRQCImageProvider {
public:
    TRQCEmbeddedImageProvider() = default;
    ~TRQCEmbeddedImageProvider() override;
    static fnd::Ref<TRQCEmbeddedImageProvider> createWithIdentifier(const fnd::Value& identifier = {});

    bool execute(qc::Context& context, double time, const fnd::Value& arguments) override;
    void relieveThyself() override;
    fnd::String providerID() const;
    void setProviderID(const fnd::String& identifier);
    fnd::String assetPath() const;
    void setAssetPath(const fnd::String& path);
    /// The image manager's key of the held image.
    std::optional<std::string> imageKey() const;

    fnd::Ref<fnd::Dictionary> state() const override;
    bool setState(const fnd::Value& state) override;

protected:
    bool initWithIdentifier(const fnd::Value& identifier) override;
    fnd::String providerName() const override;

private:
    // The picture's path inside the composition's folder, or none (logged once).
    std::optional<std::string> resolvedAssetPath();

    qc::Port* mProviderIDPort = nullptr; // owned by the patch
    qc::Port* mAssetPathPort = nullptr;
    // Guarded by the base's isExecutingLock:
    fnd::String mProviderID;
    fnd::String mAssetPath;
    TRFloatSize mOriginalImageSize;
    bool mAssetWasChecked = false;
    std::optional<std::string> mResolvedAssetPath;
    std::optional<std::string> mImageKey;
    TRFloatSize mLastImageSize;
    double mLastTime = -1;
};
