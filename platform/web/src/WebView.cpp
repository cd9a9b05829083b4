// The web view's value classes and its factory.

#include "web/WebView.hpp"

#include "fnd/ClassInfo.hpp"
#include "web/detail/HeadlessWebView.hpp"

// Lets a policy decision run once, keeps a load's bytes with its request and frame, and hands out
// the headless host as the view.
FND_DEFINE_CLASS_NAMED(web::WebPolicyDecisionListener, "WebPolicyDecisionListener", nullptr)
FND_DEFINE_CLASS_NAMED(web::WebDataSource, "WebDataSource", nullptr)

namespace web {

void WebPolicyDecisionListener::decide(bool use)
{
    if (decided_)
        return;
    // Set before the callback runs, so a nested decide() made from inside it returns at once.
    decided_ = true;
    auto decision = std::move(decision_);
    decision_ = nullptr;
    if (decision)
        decision(use);
}

WebDataSource::WebDataSource(fnd::Ref<net::URLRequest> request, WebFrame* frame)
    : initial_(request)
    , request_(std::move(request))
    , data_(fnd::Data::createMutable())
    , frame_(frame)
{
}

fnd::String WebDataSource::documentSource() const
{
    if (document_)
        return document_->documentSource();
    // Bytes that do not decode as UTF-8 fall through to Latin-1, which has a character for each
    // byte value.
    if (auto text
        = fnd::String::fromBytes(data_->bytes(), data_->length(), fnd::StringEncoding::UTF8))
        return *text;
    return fnd::String::fromBytes(data_->bytes(), data_->length(), fnd::StringEncoding::ISOLatin1)
        .value_or(fnd::String());
}

fnd::Ref<WebView> WebView::create(const WebViewSettings& settings)
{
    return fnd::Ref<WebView>::adopt(new detail::HeadlessWebView(settings));
}

} // namespace web
