// The web host view: clicks reach the page's elements, links navigate
// through the policy delegate, the view's frame is the page's window,
// delegates pass through, and the flat background is drawn.

#include "appkit/Application.hpp"
#include "appkit/BitmapImageRep.hpp"
#include "appkit/WebHostView.hpp"
#include "appkit/Window.hpp"
#include "fnd/RunLoop.hpp"
#include "platform/appkit/testing/EventScript.hpp"
#include "testing/Eventually.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace webhostcases {

// Frame loads, policy decisions and UI calls, as a login sheet's controller sees them.
class PageClient : public web::WebFrameLoadDelegate, public web::WebPolicyDelegate, public web::WebUIDelegate {
public:
    void didFinishLoadForFrame(web::WebView&, web::WebFrame&) override { ++finished; }
    void decidePolicyForNavigationAction(web::WebView&, const fnd::Dictionary&, const net::URLRequest& request,
        web::WebFrame&, web::WebPolicyDecisionListener& listener) override
    {
        navigations.push_back(request.URL() ? request.URL()->absoluteString().str() : std::string());
        if (navigations.size() == 1)
            listener.use(); // the page itself
        else
            listener.ignore(); // nothing else loads: no network in the test
    }
    void runJavaScriptAlertPanelWithMessage(web::WebView&, const fnd::String& message, web::WebFrame&) override
    {
        alerts.push_back(message.str());
    }
    void setFrame(web::WebView&, fnd::Rect frame) override { asked.push_back(frame.size); }

    int finished = 0;
    std::vector<std::string> navigations;
    std::vector<std::string> alerts;
    std::vector<fnd::Size> asked;
};

constexpr const char* kPage = R"html(<html><body>
<div id="login" style="left: 10px; top: 10px; width: 60px; height: 20px"
     onclick="alert('login ' + window.innerClicks)"><span style="left: 12px; top: 12px; width: 5px; height: 5px"></span></div>
<a href="https://example.org/next" style="left: 100px; top: 10px; width: 50px; height: 20px">next</a>
<script>window.innerClicks = 1; alert('loaded');</script>
</body></html>)html";

struct WebScene {
    fnd::Ref<appkit::Window> window = appkit::Window::create(fnd::makeRect(0, 0, 300, 200), 0, 0, false);
    fnd::Ref<appkit::WebHostView> host = appkit::WebHostView::create(fnd::makeRect(0, 0, 300, 200));
    PageClient client;

    explicit WebScene(bool withUIDelegate = true)
    {
        window->contentView()->addSubview(host);
        host->setFrameLoadDelegate(&client);
        host->setPolicyDelegate(&client);
        if (withUIDelegate)
            host->setUIDelegate(&client);
    }
    ~WebScene()
    {
        host->setFrameLoadDelegate(nullptr);
        host->setPolicyDelegate(nullptr);
        host->setUIDelegate(nullptr);
    }
    bool load(const char* html)
    {
        host->mainFrame().loadHTMLString(fnd::String(html), fnd::URL::URLWithString(fnd::String("https://example.org/login")));
        return runUntil([&] { return client.finished > 0; });
    }
    static bool runUntil(const std::function<bool()>& done)
    {
        return lumtest::eventually([&] {
            fnd::RunLoop::current().runMode(fnd::RunLoopMode::defaultMode(), fnd::Date::dateWithTimeIntervalSinceNow(0.01));
            return done();
        });
    }
    // A click at a page point (pixels from the top left), through the window.
    void click(fnd::Point page)
    {
        appkit::testing::EventScript(*window).click({ page.x, 200 - page.y }).play();
    }
};

TEST(WebHostView, ClicksReachThePageAndLinksGoThroughThePolicy)
{
    WebScene scene;
    ASSERT_TRUE(scene.load(kPage));
    ASSERT_FALSE(scene.client.alerts.empty());
    scene.client.alerts.clear();

    scene.click({ 13, 13 }); // the span inside the login box: its enclosing onclick runs
    EXPECT_EQ(scene.client.alerts, (std::vector<std::string> { "login 1" }));

    scene.click({ 120, 20 });
    ASSERT_TRUE(WebScene::runUntil([&] { return scene.client.navigations.size() >= 2; }));
    EXPECT_EQ(scene.client.navigations.back(), "https://example.org/next");

    scene.click({ 250, 150 }); // nothing there
    EXPECT_FALSE(scene.host->clickAtPoint({ 250, 150 }));
    EXPECT_EQ(scene.client.alerts.size(), 1u);
    EXPECT_EQ(scene.client.navigations.size(), 2u);
}

TEST(WebHostView, TheViewsFrameIsThePagesWindow)
{
    {
        WebScene scene;
        ASSERT_TRUE(scene.load("<script>resizeTo(320, 240);</script>"));
        // The client's UI delegate hears the resize; the view stays as it is.
        ASSERT_EQ(scene.client.asked.size(), 1u);
        EXPECT_EQ(scene.client.asked[0].width, 320);
        EXPECT_EQ(scene.host->frame().size.width, 300);
    }
    {
        WebScene scene(false); // no UI delegate: the view itself resizes
        ASSERT_TRUE(scene.load("<script>resizeTo(320, 240);</script>"));
        EXPECT_EQ(scene.host->frame().size.width, 320);
        EXPECT_EQ(scene.host->frame().size.height, 240);
        EXPECT_EQ(scene.host->UIDelegate(), nullptr);
    }
}

TEST(WebHostView, DrawsAFlatBackground)
{
    WebScene scene;
    auto rep = scene.host->bitmapImageRepForCachingDisplayInRect(scene.host->bounds());
    ASSERT_TRUE(rep);
    scene.host->cacheDisplayInRect(scene.host->bounds(), *rep);
    EXPECT_NEAR(rep->colorAtX(5, 5)->redComponent(), 1.0, 1e-6);
    scene.host->setBackgroundColor(appkit::Color::colorWithDeviceRed(0, 0, 1, 1));
    scene.host->cacheDisplayInRect(scene.host->bounds(), *rep);
    EXPECT_NEAR(rep->colorAtX(5, 5)->redComponent(), 0.0, 1e-6);
    EXPECT_EQ(fnd::ClassRegistry::shared().classNamed("WebView"), &appkit::WebHostView::staticClass());
}

} // namespace
