// The coordinator's side of the address book (see PSAddressBookBridge.hpp).

#include "pressmark/addressbook/PSAddressBookBridge.hpp"

#include "fnd/Data.hpp"
#include "fnd/Log.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The bytes of a regular file of at most `limit` bytes; nil otherwise.
fnd::Ref<fnd::Data> readCardFile(const std::string& path, size_t limit)
{
    // Non-blocking, so that a named pipe under a card's name cannot hold the
    // main thread; it is refused below as no regular file.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // A missing or unreadable file ends here, before there is a descriptor to close; the later
    // outcomes all run through the close at the end.
    if (fd < 0)
        return nullptr;
    struct stat info { };
    fnd::Ref<fnd::Data> data;
    // The size and kind come from the open descriptor, not from the path, so they describe the
    // same file that is read below even if the path is replaced meanwhile.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && uint64_t(info.st_size) <= limit) {
        // Read one byte past the limit, so a file that grew is refused too.
        std::vector<uint8_t> bytes(size_t(info.st_size) + 1);
        size_t length = 0;
        // One read may deliver fewer bytes than asked for, so reading goes on until the buffer is
        // full or the file ends; an interrupted call is simply repeated.
        while (length < bytes.size()) {
            ssize_t got = ::read(fd, bytes.data() + length, bytes.size() - length);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            length += size_t(got);
        }
        if (length <= limit) {
            // Cuts off the spare byte: a 100-byte file gets a 101-byte buffer, and the data must
            // hold 100.
            bytes.resize(length);
            data = fnd::Data::create(std::move(bytes));
        }
    }
    ::close(fd);
    return data;
}

} // namespace

PSAddressBookBridge::PSAddressBookBridge(PSAddressBookPage& page)
    : page_(page)
{
}

// The references in books_ keep the books alive until here, so their delegates can still be
// reached. A book that was given another delegate keeps it.
PSAddressBookBridge::~PSAddressBookBridge()
{
    // Pages may keep their address books after the order ends.
    for (const auto& book : books_)
        if (book->delegate() == this)
            book->setDelegate(nullptr);
}

// Each call makes another book and earlier ones stay in books_, still reporting to this bridge.
// The book is recorded before the page can see it, and it is returned even when there is no window
// to put it in.
fnd::Ref<PSAddressBook> PSAddressBookBridge::loadAddressBook()
{
    fnd::Ref<PSAddressBook> book = PSAddressBook::create();
    book->setDelegate(this);
    books_.push_back(book);
    if (fnd::Ref<web::WebScriptObject> window = page_.addressBookWindowScriptObject())
        window->setValue(fnd::Value(book), PSAddressBookKey);
    return book;
}

bool PSAddressBookBridge::answers(std::string_view selector) const
{
    // The match is exact, colon included: "selectAddressRecords" without it is answered with
    // false.
    return selector == "selectAddressRecords:";
}

void PSAddressBookBridge::selectAddressRecords(const fnd::Array& records)
{
    if (records.isEmpty())
        return;
    // If the first record is no person, nothing is sent; later records are not tried.
    fnd::Ref<PSContactPerson> person = records.firstObject().as<PSContactPerson>();
    if (person)
        handleVCardDragWithPropertiesDictionary(nullptr, PSAddressBookPageDictionary(*person));
}

// The checks run from cheap to costly: kind of URL, then file, then card contents. Each failure is
// logged and returns before the page is called.
void PSAddressBookBridge::handleVCardDragWithVCardAtURL(fnd::Object*, const fnd::URL& url)
{
    if (!url.isFileURL()) {
        fnd::log("address book: a dropped card that is no local file is not read");
        return;
    }
    fnd::Ref<fnd::Data> data = readCardFile(url.path().str(), maximumVCardLength_);
    if (!data) {
        fnd::log("address book: the dropped card could not be read (no regular file of at most "
                 "%zu bytes)",
            maximumVCardLength_);
        return;
    }
    // Asking the shared source, not the parser directly, lets a host's source read cards in its
    // own way.
    fnd::Ref<PSContactPerson> person = PSContactSource::shared()->personFromVCardData(*data);
    if (!person) {
        fnd::log("address book: the dropped card is no valid vCard");
        return;
    }
    handleVCardDragWithPropertiesDictionary(nullptr, PSAddressBookPageDictionary(*person));
}

void PSAddressBookBridge::handleVCardDragWithPropertiesDictionary(
    fnd::Object*, const fnd::Ref<fnd::Dictionary>& properties)
{
    if (properties)
        sendToPage(fnd::Value(properties));
}

void PSAddressBookBridge::handleVCardDragWithVCard(fnd::Object*, const fnd::Value& vCard)
{
    if (vCard.hasValue())
        sendToPage(vCard);
}

// The window is asked for at each send and not kept, so a page that has gone or changed since the
// last call is noticed; without a window the person is dropped.
void PSAddressBookBridge::sendToPage(const fnd::Value& person)
{
    fnd::Ref<web::WebScriptObject> window = page_.addressBookWindowScriptObject();
    if (!window)
        return;
    // The page function takes one argument, an array with one element: updateAddress([person]),
    // not updateAddress(person). The span only points at this local, which therefore has to last
    // through the call.
    fnd::Value argument(fnd::Array::create({ person }));
    window->callWebScriptMethod(PSAddressBookUpdateAddressFunction, std::span(&argument, 1));
}
