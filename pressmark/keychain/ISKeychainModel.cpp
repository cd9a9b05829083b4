// Keychain records: the item's reads, writes and removal (see ISKeychainModel.hpp).

#include "pressmark/keychain/ISKeychainModel.hpp"

#include "pressmark/bundle/ISBundle.hpp"
#include "pressmark/keychain/ISEthernetAddress.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Exception.hpp"
#include "keychain/Keychain.hpp"

#include <cstring>
#include <span>
#include <string.h>
#include <vector>

using namespace fnd;

// Moves a record's text between a subclass and one generic-password item in the default keychain.
// Saving asks the subclass for the text, checks its length and adds the item, replacing one that
// is already there. Fetching reads the bytes, turns them into text and leaves it to the template
// in the header to have a new record decode it. Both directions use the same length limit, so a
// text that is accepted for saving is not refused for its length when read.
FND_DEFINE_CLASS(ISKeychainModel)

namespace {

/// Clears a buffer that held a record before it is freed.
void wipeKeychainBytes(std::vector<uint8_t>& bytes)
{
    // explicit_bzero is used because a compiler may drop a plain memset on memory that is about to
    // be freed. It must run before clear(), which sets the size to 0 and would leave nothing to
    // wipe.
    if (!bytes.empty())
        ::explicit_bzero(bytes.data(), bytes.size());
    bytes.clear();
}

// Being noreturn lets the base versions of encodeToString and decodeFromString end without a
// return value.
[[noreturn]] void raiseKeychainModelNotOverridden(const Object& object, const char* method)
{
    Exception::raise(RezIrazuvavExceptionName, "Class %@ does not override method %@", String(object.className()),
        String(method));
}

} // namespace

size_t safe_memory_size(size_t size)
{
    return size < 2 ? 256 : size;
}

ISKeychainModel::ISKeychainModel(String serviceName, String accountName)
    : serviceName_(std::move(serviceName))
    , accountName_(std::move(accountName))
{
}

Ref<ISKeychainModel> ISKeychainModel::create(const String& serviceName, const String& accountName)
{
    return Ref<ISKeychainModel>::adopt(new ISKeychainModel(serviceName, accountName));
}

Ref<keychain::Keychain> ISKeychainModel::defaultKeychain()
{
    return keychain::Keychain::defaultKeychain();
}

std::optional<String> ISKeychainModel::fetchDataFromKeychainForServiceName(const String& serviceName,
    const String& accountName)
{
    Ref<keychain::Keychain> store = defaultKeychain();
    if (!store)
        return std::nullopt;
    std::vector<uint8_t> bytes;
    // The room is reserved first so that appending up to 256 bytes need not move the buffer, which
    // would leave an earlier copy that the wipe below cannot reach.
    bytes.reserve(safe_memory_size(maximumByteLengthOfKeychainData()));
    keychain::OSStatus status = store->findGenericPassword(serviceName, accountName, &bytes);
    std::optional<String> text;
    // A longer item was not written by this library: it is not a record, not one to cut.
    if (status == keychain::errSecSuccess && bytes.size() < maximumByteLengthOfKeychainData())
        text = String::fromBytes(bytes.data(), bytes.size(), StringEncoding::UTF8);
    // Runs after the text is made and also when the lookup failed or the item was too long, so the
    // buffer is wiped on each of these paths.
    wipeKeychainBytes(bytes);
    return text;
}

bool ISKeychainModel::saveToKeychain()
{
    String text = encodeToString();
    std::string_view bytes = text.utf8();
    // An empty text is how a subclass can say that its record is incomplete, so it is refused
    // before the keychain is touched and an existing item stays as it was.
    if (bytes.empty() || bytes.size() >= maximumByteLengthOfKeychainData())
        return false;
    Ref<keychain::Keychain> store = defaultKeychain();
    if (!store)
        return false;
    // The span only points into text, which must therefore stay alive and unchanged through both
    // add calls.
    std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    keychain::OSStatus status = store->addGenericPassword(serviceName_, accountName_, data);
    if (status == keychain::errSecDuplicateItem) {
        keychain::OSStatus removed = store->deleteGenericPassword(serviceName_, accountName_);
        // An item that has vanished since the failed add is no obstacle, so "not found" also leads
        // on to the second add.
        if (removed != keychain::errSecSuccess && removed != keychain::errSecItemNotFound)
            return false;
        status = store->addGenericPassword(serviceName_, accountName_, data);
    }
    return status == keychain::errSecSuccess;
}

bool ISKeychainModel::removeFromKeychain()
{
    Ref<keychain::Keychain> store = defaultKeychain();
    if (!store)
        return false;
    keychain::OSStatus status = store->deleteGenericPassword(serviceName_, accountName_);
    return status == keychain::errSecSuccess || status == keychain::errSecItemNotFound;
}

String ISKeychainModel::encodeToString() const
{
    raiseKeychainModelNotOverridden(*this, "encodeToString");
}

bool ISKeychainModel::decodeFromString(const String&)
{
    raiseKeychainModelNotOverridden(*this, "decodeFromString:");
}

std::optional<String> ISKeychainModel::macAddress()
{
    std::optional<pressmark::EthernetAddress> address = pressmark::primaryEthernetAddress();
    if (!address)
        return std::nullopt;
    const auto& a = *address;
    // 02:4c:00:0a:05:ff gives "24c0a5ff". The length varies from 6 to 12 characters, so code that
    // removes this text must use its actual length. Changing the format would stop stored records
    // from matching when they are decoded.
    return String::format("%x%x%x%x%x%x", unsigned(a[0]), unsigned(a[1]), unsigned(a[2]), unsigned(a[3]),
        unsigned(a[4]), unsigned(a[5]));
}

String ISKeychainModel::description() const
{
    return String::format("<%@: service %@, account %@>", String(className()), serviceName_, accountName_);
}
