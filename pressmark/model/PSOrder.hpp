#pragma once
// PSOrder: the print order that the host starts with a service: its
// service, the numbers the server gives it, the host's attributes (with the
// "VendorAttributes" entry kept apart), its assets in the host's order and
// whether thumbnails are uploaded with them. It is handed to the host's
// delegate with every order callback.
// The host's dictionaries are not trusted: elements and entries of the
// wrong kind are left out (an asset that is not a dictionary, vendor
// attributes that are not one), never trusted.
// Ownership: the order owns its service, attributes and assets; the
// coordinator is not owned (it clears itself when it lets the order go).
// Threads: confined (the main thread).

#include "pressmark/bundle/ISBundle.hpp"
#include "pressmark/model/PSOrderAsset.hpp"

#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Object.hpp"
#include "fnd/String.hpp"

#include <optional>

class PSOrderCoordinator;

class PSOrder final : public fnd::Object {
    FND_CLASS(PSOrder, fnd::Object)
    /// initWithService:: empty attributes, no assets. The service is the
    /// print service (a PSServerDrivenService, held as its ISBundle base).
    static fnd::Ref<PSOrder> create(fnd::Ref<ISBundle> service = nullptr);
    ~PSOrder() override;

    const fnd::Ref<ISBundle>& service() const noexcept { return service_; }
    void setService(fnd::Ref<ISBundle> service);
    PSOrderCoordinator* coordinator() const noexcept { return coordinator_; }
    void setCoordinator(PSOrderCoordinator* coordinator) noexcept { coordinator_ = coordinator; }
    const std::optional<fnd::String>& orderNumber() const noexcept { return orderNumber_; }
    void setOrderNumber(std::optional<fnd::String> number) { orderNumber_ = std::move(number); }
    const std::optional<fnd::String>& webOrderNumber() const noexcept { return webOrderNumber_; }
    void setWebOrderNumber(std::optional<fnd::String> number) { webOrderNumber_ = std::move(number); }
    const std::optional<fnd::String>& orderStatus() const noexcept { return orderStatus_; }
    void setOrderStatus(std::optional<fnd::String> status) { orderStatus_ = std::move(status); }
    /// Never null.
    const fnd::Ref<fnd::Dictionary>& attributes() const noexcept { return attributes_; }
    /// A copy of the dictionary (null: empty attributes).
    void setAttributes(const fnd::Dictionary* attributes);
    /// Null until the host gives some.
    const fnd::Ref<fnd::Dictionary>& vendorAttributes() const noexcept { return vendorAttributes_; }
    void setVendorAttributes(fnd::Ref<fnd::Dictionary> attributes) { vendorAttributes_ = std::move(attributes); }
    bool shouldUploadThumbnails() const noexcept { return shouldUploadThumbnails_; }
    void setShouldUploadThumbnails(bool upload) noexcept { shouldUploadThumbnails_ = upload; }
    /// The assets (PSOrderAsset objects), in order. Never null.
    const fnd::Ref<fnd::Array>& assets() const noexcept { return assets_; }

    /// takeValuesFromAssetsArray, then takeValuesFromAttributesDictionary.
    void takeValuesFromAssets(const fnd::Array* assets, const fnd::Dictionary* attributes);
    /// One new asset per dictionary of the array, in order, replacing the
    /// assets; other elements are left out.
    void takeValuesFromAssetsArray(const fnd::Array* assets);
    /// A copy of the dictionary becomes the attributes, without its
    /// "VendorAttributes" entry, which becomes the vendor attributes (nil when
    /// it is not a dictionary). A null dictionary gives empty attributes.
    void takeValuesFromAttributesDictionary(const fnd::Dictionary* attributes);
    void takeValuesFromVendorAttributesDictionary(fnd::Ref<fnd::Dictionary> attributes) { setVendorAttributes(std::move(attributes)); }
    /// The old entries and the given ones (given entries win).
    void addAttributes(const fnd::Dictionary& attributes);
    /// The attributes without the given keys.
    void removeAttributesForKeys(const fnd::Array& keys);

    /// Every asset's sendable form (PSOrderAsset::assetForRequest), in order.
    fnd::Ref<fnd::Array> sendableAssets() const;
    /// Upload name -> local path of every asset's files (with thumbnails when
    /// shouldUploadThumbnails), in asset order. A name that a later asset
    /// gives another file gets the next free name by the asset rule, so no
    /// file of the order is left out.
    fnd::Ref<fnd::Dictionary> filesDictionary() const;
    /// With asset identifier -> line items: assets whose entry is a non-empty
    /// array or dictionary get it as their line items and stay; every other
    /// asset leaves the order. Order is kept.
    void updateAssetsWithLineItemData(const fnd::Dictionary* lineItemData);
    /// Replaces the asset array with the given one, unchanged (null: no assets).
    void updateAssetsWithFormattedAssets(fnd::Ref<fnd::Array> assets);

private:
    explicit PSOrder(fnd::Ref<ISBundle> service);
    void setAssets(fnd::Ref<fnd::Array> assets);
    void addAssets(const fnd::Array* assets);

    fnd::Ref<ISBundle> service_;
    PSOrderCoordinator* coordinator_ = nullptr; // not owned
    std::optional<fnd::String> orderNumber_;
    std::optional<fnd::String> webOrderNumber_;
    std::optional<fnd::String> orderStatus_;
    fnd::Ref<fnd::Dictionary> attributes_;
    fnd::Ref<fnd::Dictionary> vendorAttributes_;
    fnd::Ref<fnd::Array> assets_;
    bool shouldUploadThumbnails_ = false;
};
