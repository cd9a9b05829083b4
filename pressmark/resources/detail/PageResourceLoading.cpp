// Local image files answered as JPEG (see PageResourceLoading.hpp).

#include "pressmark/resources/detail/PageResourceLoading.hpp"

#include "cg/Image.hpp"
#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "iio/ImageDestination.hpp"
#include "iio/ImageIOKeys.hpp"
#include "iio/ImageSource.hpp"
#include "net/URLError.hpp"
#include "net/URLResponse.hpp"

using namespace fnd;

namespace pressmark::detail {

namespace {

// Decodes a local image file, re-encodes it as JPEG in memory and hands the result to a URL
// loading client. The steps run straight through in one call: open, decode the first image, check
// the pixel count, encode, deliver. The client hears nothing until encoding has succeeded, so a
// load ends either in one failure or in response, data and finish, in that order.
String failingURLText(const net::URLRequest& request)
{
    return request.URL() ? request.URL()->absoluteString() : String();
}

} // namespace

void failPageResourceLoad(const net::URLRequest& request, net::URLProtocolClient& client, const String& reason)
{
    client.didFailWithError(net::makeURLError(net::NSURLErrorResourceUnavailable, failingURLText(request), reason));
}

bool requestHasScheme(const net::URLRequest& request, std::string_view scheme)
{
    if (!request.URL())
        return false;
    std::optional<String> requestScheme = request.URL()->scheme();
    // A URL without a scheme gives an empty optional, which counts as no match.
    return requestScheme && requestScheme->compare(String(scheme), CompareOptions::CaseInsensitive) == ComparisonResult::Same;
}

void answerWithJPEGOfImageFile(const String& path, const net::URLRequest& request, net::URLProtocolClient& client)
{
    // An empty path skips the image source and ends in the same failure as an unreadable file.
    Ref<iio::ImageSource> source = path.isEmpty() ? nullptr : iio::ImageSource::createWithURL(path.utf8());
    Ref<cg::Image> image = source ? source->createImageAtIndex(0) : nullptr;
    if (!image)
        return failPageResourceLoad(request, client, "The file is not a readable image.");
    // Both sides are widened before multiplying: 65,536 by 65,536 would wrap to 0 in 32 bits and
    // pass the test. Exactly 200,000,000 pixels, such as 20,000 by 10,000, are still accepted.
    if (uint64_t(image->width()) * uint64_t(image->height()) > kPageResourceMaximumPixels)
        return failPageResourceLoad(request, client, "The image is too large.");

    Ref<Data> jpeg = Data::createMutable();
    Ref<iio::ImageDestination> destination = iio::ImageDestination::createWithData(jpeg, iio::kUTTypeJPEG, 1);
    if (!destination)
        return failPageResourceLoad(request, client, "The image cannot be encoded.");
    destination->addImage(image,
        Value(Dictionary::create({ { Value(iio::kCGImageDestinationLossyCompressionQuality), Value(1.0) } })));
    // The buffer holds a complete JPEG only after finalize succeeds, so it must not be delivered
    // earlier.
    if (!destination->finalize())
        return failPageResourceLoad(request, client, "The image cannot be encoded.");

    client.didReceiveResponse(net::URLResponse::create(request.URL(), "image/jpeg", -1, String()));
    client.didLoadData(*jpeg);
    client.didFinishLoading();
}

} // namespace pressmark::detail
