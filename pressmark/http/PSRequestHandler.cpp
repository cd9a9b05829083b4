// The request handler (see PSRequestHandler.hpp).

#include "pressmark/http/PSRequestHandler.hpp"

#include "fnd/ClassInfo.hpp"

using namespace fnd;

// Fetches a URL's content, either through a connection that reports to the handler or by a
// blocking call that returns the data. The string and URL forms narrow down to the request form,
// so each style has one method that does the load. An asynchronous load gathers its body and
// response in members until the delegate is told of the end; the blocking calls leave those
// members alone.
FND_DEFINE_CLASS(PSRequestHandler)
FND_DEFINE_CLASS(PSLongResponseRequestHandler)
FND_DEFINE_CLASS(PSOrderCancellationDelegate)

Ref<PSRequestHandler> PSRequestHandler::create()
{
    return Ref<PSRequestHandler>::adopt(new PSRequestHandler);
}

Ref<PSLongResponseRequestHandler> PSLongResponseRequestHandler::create()
{
    return Ref<PSLongResponseRequestHandler>::adopt(new PSLongResponseRequestHandler);
}

Ref<PSOrderCancellationDelegate> PSOrderCancellationDelegate::create()
{
    return Ref<PSOrderCancellationDelegate>::adopt(new PSOrderCancellationDelegate);
}

PSRequestHandler::~PSRequestHandler()
{
    // The connection was given this handler as its delegate, so it is cancelled before the handler
    // is gone.
    if (connection_)
        connection_->cancel();
}

void PSRequestHandler::setReceivedData(const Data* data)
{
    // Builds a separate mutable buffer because didReceiveData appends to it; null is allowed, and
    // a new buffer is made when bytes next come.
    receivedData_ = data ? Data::createMutable(data->bytes(), data->length()) : nullptr;
}

std::optional<String> PSRequestHandler::responseContentType() const
{
    // response_ is cleared once the finish callback returns, so a delegate that wants the type
    // must ask during that call.
    const auto* http = dynamic_cast<const net::HTTPURLResponse*>(response_.get());
    if (!http)
        return std::nullopt;
    return http->valueForHTTPHeaderField("Content-Type");
}

Ref<net::URLRequest> PSRequestHandler::requestForURL(const Ref<URL>& url) const
{
    return net::URLRequest::create(url, net::URLRequestCachePolicy::ReloadIgnoringLocalCacheData, timeout_);
}

void PSRequestHandler::getDataFromURLRequest(const net::URLRequest& request, PSRequestHandlerDelegate* delegate,
    Ref<Dictionary> userInfo)
{
    request_ = request.clone();
    // A null userInfo or delegate keeps the one from the previous request instead of clearing it.
    if (userInfo)
        requestUserInfo_ = std::move(userInfo);
    if (delegate)
        delegate_ = delegate;
    if (connection_)
        connection_->cancel(); // one request at a time
    connection_ = net::URLConnection::create(*request_, this);
    if (connection_)
        receivedData_ = Data::createMutable();
}

void PSRequestHandler::getDataFromURL(const Ref<URL>& url, PSRequestHandlerDelegate* delegate,
    Ref<Dictionary> userInfo)
{
    getDataFromURLRequest(*requestForURL(url), delegate, std::move(userInfo));
}

void PSRequestHandler::getDataFromURLString(const String& url, PSRequestHandlerDelegate* delegate,
    Ref<Dictionary> userInfo)
{
    getDataFromURL(URL::URLWithString(url), delegate, std::move(userInfo));
}

Ref<Data> PSRequestHandler::synchronousGetDataFromURLRequest(const net::URLRequest& request,
    Ref<net::URLResponse>* outResponse, Ref<Error>* outError)
{
    Ref<net::URLResponse> response;
    Ref<Error> error;
    Ref<Data> data = net::URLConnection::sendSynchronousRequest(request, &response, &error);
    if (outResponse)
        *outResponse = response;
    // Written on success too, so an old error in the caller's variable is overwritten.
    if (outError)
        *outError = error;
    return data;
}

Ref<Data> PSRequestHandler::synchronousGetDataFromURL(const Ref<URL>& url, Ref<net::URLResponse>* outResponse,
    Ref<Error>* outError)
{
    return synchronousGetDataFromURLRequest(*requestForURL(url), outResponse, outError);
}

Ref<Data> PSRequestHandler::synchronousGetDataFromURLString(const String& url, Ref<net::URLResponse>* outResponse,
    Ref<Error>* outError)
{
    return synchronousGetDataFromURL(URL::URLWithString(url), outResponse, outError);
}

void PSRequestHandler::didReceiveResponse(net::URLConnection&, const Ref<net::URLResponse>& response)
{
    // A redirect or a new response starts the body again.
    receivedData_ = Data::createMutable();
    response_ = response;
}

void PSRequestHandler::didReceiveData(net::URLConnection&, const Data& data)
{
    if (!receivedData_)
        receivedData_ = Data::createMutable();
    receivedData_->appendData(data);
}

void PSRequestHandler::didFinishLoading(net::URLConnection& connection)
{
    Ref<PSRequestHandler> self = Ref<PSRequestHandler>::retain(this); // the delegate may drop the handler
    Ref<net::URLConnection> keep = Ref<net::URLConnection>::retain(&connection);
    if (delegate_)
        delegate_->connectionDidFinishLoadingFromHandler(connection, *this);
    // Cleared only after the delegate's call, so that the body and response are still there for it
    // to read.
    receivedData_ = Data::createMutable();
    response_ = nullptr;
    // The delegate may have started another request from its callback; connection_ is then the new
    // connection and must stay.
    if (connection_.get() == &connection)
        connection_ = nullptr;
}

void PSRequestHandler::didFailWithError(net::URLConnection& connection, const Ref<Error>& error)
{
    Ref<PSRequestHandler> self = Ref<PSRequestHandler>::retain(this);
    Ref<net::URLConnection> keep = Ref<net::URLConnection>::retain(&connection);
    // Unlike on success, this reset comes before the delegate's call: the partial body is gone by
    // then, and a request started from the callback keeps its own buffer and connection.
    receivedData_ = Data::createMutable();
    if (connection_.get() == &connection)
        connection_ = nullptr;
    if (delegate_)
        delegate_->connectionDidFailWithErrorFromHandler(connection, error, *this);
}
