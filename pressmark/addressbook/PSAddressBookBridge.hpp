#pragma once
// The order coordinator's side of the address book: installs a fresh
// "addressBook" object in the order page when the page asks for it, and
// hands a person to the page's "updateAddress" function, as an array holding
// the person's page dictionary (PSAddressBookPageDictionary), when the user
// picks people in the picker (the first one goes) or drops a business card
// (a ".vcf" file) on the page. A card file must be a local regular file no
// larger than the size limit and a valid vCard; anything else sends nothing.
// The coordinator owns one bridge and forwards loadAddressBook,
// selectAddressRecords: and the handleVCardDrag: messages to it; the bridge
// knows nothing of the coordinator beyond PSAddressBookPage.
// Ownership: the page is not owned and must outlive the bridge; the bridge
// keeps the address books it made and clears their delegate when it goes.
// Threads: confined to the main thread.

#include "fnd/Dictionary.hpp"
#include "fnd/URL.hpp"
#include "pressmark/addressbook/PSAddressBook.hpp"
#include "web/ScriptObject.hpp"

#include <cstddef>
#include <vector>

/// What the bridge needs from its owner.
class PSAddressBookPage {
public:
    virtual ~PSAddressBookPage() = default;
    /// The window script object of the order page's main frame, or null
    /// when there is no page (or the owner does not trust it).
    virtual fnd::Ref<web::WebScriptObject> addressBookWindowScriptObject() = 0;
};

/// The window property that holds the address book.
inline constexpr std::string_view PSAddressBookKey = "addressBook";
/// The page function that receives people.
inline constexpr std::string_view PSAddressBookUpdateAddressFunction = "updateAddress";

class PSAddressBookBridge final : public PSAddressBookDelegate {
public:
    /// Largest business card file read by default (bytes).
    static constexpr size_t kDefaultMaximumVCardLength = size_t(1) << 20;

    explicit PSAddressBookBridge(PSAddressBookPage& page);
    ~PSAddressBookBridge() override;
    PSAddressBookBridge(const PSAddressBookBridge&) = delete;
    PSAddressBookBridge& operator=(const PSAddressBookBridge&) = delete;

    /// loadAddressBook: a new address book with this bridge as its delegate,
    /// set as the page window's "addressBook" when there is a window object.
    fnd::Ref<PSAddressBook> loadAddressBook();

    bool answers(std::string_view selector) const override;
    /// selectAddressRecords: the first person (when there is one) goes to
    /// the page.
    void selectAddressRecords(const fnd::Array& records) override;

    /// handleVCardDrag:withVCardAtURL: (the URL of a failed ".vcf" load).
    void handleVCardDragWithVCardAtURL(fnd::Object* sender, const fnd::URL& url);
    /// handleVCardDrag:withPropertiesDictionary: calls "updateAddress" with
    /// an array holding the dictionary.
    void handleVCardDragWithPropertiesDictionary(
        fnd::Object* sender, const fnd::Ref<fnd::Dictionary>& properties);
    /// handleVCardDrag:withVCard: calls "updateAddress" with an array
    /// holding the object as it comes.
    void handleVCardDragWithVCard(fnd::Object* sender, const fnd::Value& vCard);

    /// The card size limit (bytes).
    size_t maximumVCardLength() const noexcept { return maximumVCardLength_; }
    void setMaximumVCardLength(size_t length) noexcept { maximumVCardLength_ = length; }

private:
    void sendToPage(const fnd::Value& person);

    PSAddressBookPage& page_;
    std::vector<fnd::Ref<PSAddressBook>> books_;
    size_t maximumVCardLength_ = kDefaultMaximumVCardLength;
};
