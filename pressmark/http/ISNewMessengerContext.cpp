// One messenger transaction (see ISNewMessengerContext.hpp).

#include "pressmark/http/ISNewMessengerContext.hpp"

#include "pressmark/http/ISHTTPAuthenticationContainer.hpp"
#include "pressmark/http/ISNewMessenger.hpp"
#include "pressmark/http/PSDAVRequest.hpp"

#include "fnd/ClassInfo.hpp"

using namespace fnd;

// Keeps what a transaction needs in order to be sent, answered and sent again: setters move a
// reference in, and the other functions derive a value on demand. The response buffer comes into
// being at the first read, and the destructor closes a stream that no clean-up has dropped before.
FND_DEFINE_CLASS(ISNewMessengerContext)

Ref<ISNewMessengerContext> ISNewMessengerContext::create()
{
    Ref<ISNewMessengerContext> context = Ref<ISNewMessengerContext>::adopt(new ISNewMessengerContext);
    context->contextCreationTimeInterval_ = Date::now().timeIntervalSinceReferenceDate();
    return context;
}

ISNewMessengerContext::~ISNewMessengerContext()
{
    // The stream's client holds a bare pointer to this context, so a stream still set here has to
    // be closed before the members go.
    if (readStream_)
        readStream_->close();
}

double ISNewMessengerContext::timeIntervalSinceContextCreation() const
{
    return Date::now().timeIntervalSinceReferenceDate() - contextCreationTimeInterval_;
}

void ISNewMessengerContext::setMessenger(Ref<ISNewMessenger> messenger)
{
    messenger_ = std::move(messenger);
}

void ISNewMessengerContext::setDavRequest(Ref<PSDAVRequest> request)
{
    davRequest_ = std::move(request);
}

void ISNewMessengerContext::setAuthenticationContainer(Ref<ISHTTPAuthenticationContainer> container)
{
    container_ = std::move(container);
}

std::optional<String> ISNewMessengerContext::requestMethod() const
{
    if (!request_)
        return std::nullopt;
    return request_->request().HTTPMethod();
}

uint64_t ISNewMessengerContext::byteLengthOfRequestBody() const
{
    // An upload context has no request message and so reports 0, whatever the size of its file.
    if (request_ && request_->request().HTTPBody())
        return request_->request().HTTPBody()->length();
    return 0;
}

Data& ISNewMessengerContext::responseBody()
{
    if (!responseBody_)
        responseBody_ = Data::createMutable();
    return *responseBody_;
}
