// Fuzzes what the print-ordering library reads from servers and from the
// keychain: the bytes are inflated with a length hint taken from their first
// four bytes, read as an XML property list and a response package, built into
// service configurations, parsed as an authentication challenge (and an
// Authorization value built from it), and decoded as a keychain record. No
// crash, no unbounded allocation (the decompression limit is lowered).

#include "pressmark/additions/ISDataEncoding.hpp"
#include "pressmark/additions/PressmarkSettings.hpp"
#include "pressmark/configuration/PSOrderConfiguration.hpp"
#include "pressmark/http/ISHTTPAuthenticationContainer.hpp"
#include "pressmark/keychain/ISEthernetAddress.hpp"
#include "pressmark/keychain/ISKeychainEntry.hpp"
#include "pressmark/responses/ISServerResponse.hpp"

#include "fnd/Array.hpp"
#include "fnd/Data.hpp"
#include "fnd/String.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

bool serverReplyFuzzerSetUp()
{
    pressmark::PressmarkSettings settings = pressmark::settings();
    settings.maximumDecompressedLength = uint64_t(16) << 20;
    pressmark::setSettings(settings);
    // A fixed machine address, so that records decode the same on every host.
    pressmark::setPrimaryEthernetAddressSource([] {
        return std::optional<pressmark::EthernetAddress>(pressmark::EthernetAddress { 0x02, 0x4c, 0x00, 0x0a, 0x05, 0xff });
    });
    return true;
}

void serverReplyFuzzPackage(const fnd::Dictionary* dictionary)
{
    fnd::Ref<ISServerResponsePackage> package = ISServerResponsePackage::responsePackageWithDictionary(dictionary);
    if (!package)
        return;
    package->statusIsSuccess();
    if (fnd::Ref<fnd::Array> responses = package->responses())
        for (size_t i = 0; i < responses->count(); ++i)
            if (auto response = responses->objectAtIndex(i).as<ISServerResponse>())
                response->statusIsSuccess();
    package->responseForMethod("initializeOrder");
    package->dictionaryRepresentation();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    static const bool ready = serverReplyFuzzerSetUp();
    (void)ready;
    fnd::Ref<fnd::Data> data = fnd::Data::create(bytes, size);

    // A compressed answer with the length header's hint.
    if (size >= 4) {
        uint32_t hint;
        std::memcpy(&hint, bytes, sizeof hint);
        fnd::Ref<fnd::Data> body = fnd::Data::create(bytes + 4, size - 4);
        if (fnd::Ref<fnd::Data> inflated = ISNSDataCompressionExtensions::dataByUncompressingWithZlib(*body, hint))
            serverReplyFuzzPackage(ISXMLEncoding::dictionaryWithXMLData(*inflated).get());
    }

    // An answer read as a property list and a response package.
    fnd::Ref<fnd::Dictionary> dictionary = ISXMLEncoding::dictionaryWithXMLData(*data);
    serverReplyFuzzPackage(dictionary.get());

    // A downloaded configuration.
    fnd::Ref<PSOrderConfiguration> configuration = PSOrderConfiguration::create();
    configuration->buildServiceDictionariesFromData(data.get());
    for (const auto& entry : *configuration->configurationsDictionary())
        PSOrderConfiguration::hasServerMessageInDictionary(entry.value.asDictionary().get());

    std::optional<fnd::String> text = fnd::String::fromBytes(bytes, size, fnd::StringEncoding::UTF8);
    if (!text)
        return 0;

    // A challenge, and the answers built from it.
    fnd::Ref<ISHTTPAuthenticationContainer> container = ISHTTPAuthenticationContainer::initWithUsername("u", "p");
    if (container->handleAuthenticationChallengeResponseWithAuthenticationHeaderValue(*text)) {
        container->httpAuthorizationHeaderValueForURL("https://orders.corvane.com/upload/a.jpg", "PUT");
        container->httpAuthorizationHeaderValueForURL("http://127.0.0.1/x", "GET");
    }

    // A stored keychain record.
    ISKeychainEntry::create()->decodeFromString(*text);
    return 0;
}
