// Cache keys and requests: flags, errors, copies, copy-on-write delegation and responses.

#include "CacheTestSupport.hpp"
#include "MessagingTestSupport.hpp"

#include "corwick/cache/XTCacheCOWRequest.hpp"
#include "corwick/cache/XTCacheErrors.hpp"
#include "corwick/cache/XTKey.hpp"
#include "corwick/threads/XTThread.hpp"
#include "fnd/ClassInfo.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using cachetest::TestKey;

namespace {

fnd::Ref<XTCacheRequest> request(const char* name = "a")
{
    return XTCacheRequest::createWithKey(TestKey::create(name));
}

// A request that records its responses and the thread they ran on.
class RecordingRequest : public XTCacheRequest {
public:
    static fnd::Ref<RecordingRequest> create()
    {
        auto r = fnd::Ref<RecordingRequest>::adopt(new RecordingRequest());
        r->initWithKey(TestKey::create("recorded"));
        return r;
    }
    using XTCacheRequest::abortedRequest;
    using XTCacheRequest::completedRequest;
    // This form receives the answered request as its argument and is the one that runs on the
    // response thread. The form without an argument, called by the tests, sends the response
    // there.
    void completedRequest(XTCacheRequest* request) override
    {
        argument = request;
        thread = std::this_thread::get_id();
        // The counter is raised last. A test that sees it reach 1 can then read the two plain
        // fields above without a race.
        completed.fetch_add(1);
    }
    void abortedRequest(XTCacheRequest*) override { aborted.fetch_add(1); }
    // These are atomic because the test thread polls them while the response thread raises them.
    std::atomic<int> completed { 0 }, aborted { 0 };
    XTCacheRequest* argument = nullptr;
    std::thread::id thread;
};

} // namespace

TEST(XTCacheRequest, NilKeyGivesNil) { EXPECT_FALSE(XTCacheRequest::createWithKey(nullptr)); }

TEST(XTCacheRequest, FlagsAreIndependentBits)
{
    auto r = request();
    r->setIsUserInteractionTask(true);
    r->setIsBackgroundTask(true);
    EXPECT_TRUE(r->isUserInteractionTask());
    EXPECT_TRUE(r->isBackgroundTask());
    // Comparing the whole word shows that the two setters touched no other bit.
    EXPECT_EQ(r->flags(), kXTCacheUserInteractionTaskFlag | kXTCacheBackgroundTaskFlag);
    r->setIsSynchronous(true);
    r->cancel();
    r->setIsPurgable(true);
    // 0xF80 is bits 7 to 11, one for each of the five setters called so far, with cancel() setting
    // the aborted one.
    EXPECT_EQ(r->flags() & 0xF80u, 0xF80u);
    r->setIsBackgroundTask(false);
    EXPECT_FALSE(r->isBackgroundTask());
    EXPECT_TRUE(r->isUserInteractionTask());
}

TEST(XTCacheRequest, CustomFlagsLiveAboveBit16)
{
    auto r = request();
    // The value is a mask shifted up by 16, so 3 becomes 0x30000. Clearing mask 1 below leaves
    // mask 2, which is 0x20000.
    r->setCustomFlag(3);
    EXPECT_EQ(r->flags(), 0x30000u);
    EXPECT_TRUE(r->isCustomFlagSet(1));
    EXPECT_TRUE(r->isCustomFlagSet(3));
    EXPECT_FALSE(r->isCustomFlagSet(4));
    r->clearCustomFlag(1);
    EXPECT_EQ(r->flags(), 0x20000u);
}

TEST(XTCacheRequest, ErrorAbortsOnlyWhenItsCodeIsNotZero)
{
    auto r = request();
    // An error object whose code is 0 counts as no error, so the request is not aborted and
    // hasError stays false.
    r->setError(XTError::errorWithErrorCode(0));
    EXPECT_FALSE(r->isAborted());
    EXPECT_FALSE(r->hasError());
    r->setError(XTCacheError(kXTCacheAllocationFailed));
    EXPECT_TRUE(r->isAborted());
    EXPECT_TRUE(r->hasError());
    EXPECT_EQ(r->error()->family(), 14u);
    EXPECT_EQ(r->error()->code(), 11);
    EXPECT_EQ(r->error()->severity(), 3u);
    // Reset takes back the abort together with the error, so the request can be used again.
    r->reset();
    EXPECT_FALSE(r->isAborted());
    EXPECT_FALSE(r->error());
}

TEST(XTCacheRequest, CopyKeepsFlagsAndContextButNotThreadOrError)
{
    auto r = request();
    auto context = XTObject::create();
    r->setIsPurgable(true);
    r->setCustomFlag(2);
    r->setUserContext(context);
    r->setResponseThread(XTThread::createWithName("Unused"));
    // Setting this error also aborts the request. Since the copy takes every flag, it starts out
    // aborted although it carries no error itself.
    r->setError(XTCacheError(kXTCacheDuplicateKey));
    auto copy = r->copyRequest();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->flags(), r->flags());
    // The context is shared and not duplicated: both requests point at the same object.
    EXPECT_EQ(copy->userContext().get(), context.get());
    EXPECT_FALSE(copy->responseThread());
    EXPECT_FALSE(copy->error());
    EXPECT_TRUE(copy->key()->isEqualToKey(*r->key()));
}

TEST(XTCacheRequest, DescriptionListsTheFourFlags)
{
    auto r = request();
    r->setIsSynchronous(true);
    const std::string text(r->descriptionWithPrefix("> ").utf8());
    // Searching backwards from position 0 can only match at the very start, which makes this a
    // "starts with" test.
    EXPECT_EQ(text.rfind("> <XTCacheRequest:", 0), 0u);
    // The prefix is repeated on each line. The flag lines are looked for as one block, so their
    // order counts too.
    EXPECT_NE(text.find("\n> \tsynchronous: YES\n> \taborted: NO\n> \tpurgable: NO\n> \tbackground task: NO\n"),
        std::string::npos);
}

TEST(XTCacheCOWRequest, TakesTheCopyKeyAndTheSourceFlags)
{
    auto source = request("photo");
    source->setIsSynchronous(true);
    auto cache = XTObject::create();
    auto cow = XTCacheCOWRequest::createWithRequest(source, cache);
    ASSERT_TRUE(cow);
    // The copy-on-write request is stored under a key made from the source's key, so the private
    // copy and the original can be cached side by side.
    EXPECT_EQ(static_cast<TestKey&>(*cow->key()).name(), "photo-cow");
    EXPECT_TRUE(cow->isSynchronous());
    EXPECT_EQ(cow->sourceCacheObject().get(), cache.get());
    // The source request is copied, so later changes to the caller's object do not reach this one.
    EXPECT_NE(cow->sourceRequest().get(), source.get()); // its own copy
    EXPECT_TRUE(cow->sourceRequest()->key()->isEqualToKey(*source->key()));

    auto copy = fnd::dynamicRefCast<XTCacheCOWRequest>(cow->copyRequest());
    ASSERT_TRUE(copy);
    // The flags come from the source only at creation: a copy of the copy-on-write request starts
    // with none, although the request it was made from is synchronous.
    EXPECT_EQ(copy->flags(), 0u);
    EXPECT_EQ(copy->sourceCacheObject().get(), cache.get());
    ASSERT_TRUE(copy->sourceRequest());
    // The copy goes one level down, so the two copy-on-write requests do not share a source
    // request.
    EXPECT_NE(copy->sourceRequest().get(), cow->sourceRequest().get());

    // Asking a copy-on-write request for another one wraps it again. The key gets a second suffix,
    // and the cache object is not passed on.
    auto again = fnd::dynamicRefCast<XTCacheCOWRequest>(cow->copyOnWrite());
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->sourceCacheObject());
    EXPECT_EQ(static_cast<TestKey&>(*again->key()).name(), "photo-cow-cow");
}

TEST(XTCacheCOWRequest, RefusesASourceWhoseKeyCannotBeCopied)
{
    auto source = XTCacheRequest::createWithKey(cachetest::PlainKey::create());
    // Without a copy of the key there is nothing to store the private page under, so creation
    // answers nil, as it does for a missing source.
    EXPECT_FALSE(XTCacheCOWRequest::createWithRequest(source, nullptr));
    EXPECT_FALSE(XTCacheCOWRequest::createWithRequest(nullptr, nullptr));
}

namespace {

// A request class with a question of its own, asked both by type and by selector.
class GeometryRequest : public XTCacheRequest {
    FND_CLASS(GeometryRequest, XTCacheRequest)
    static fnd::Ref<GeometryRequest> create()
    {
        auto r = fnd::Ref<GeometryRequest>::adopt(new GeometryRequest());
        r->initWithKey(TestKey::create("geometry"));
        return r;
    }
    int64_t width() const { return 640; }
    // A copy-on-write request keeps a copy of its source, so this has to return a GeometryRequest
    // again, or the width could no longer be asked for. The key is made anew and the whole flag
    // word is carried over.
    fnd::Ref<XTCacheRequest> copyRequest() const override
    {
        auto r = create();
        r->setFlagWord(flags());
        return r;
    }
};

// Registering the method under its name is what lets it be found by selector; the typed call does
// not need it.
void setUpGeometry(fnd::ClassBuilder<GeometryRequest>& builder) { builder.method("width", &GeometryRequest::width); }

FND_DEFINE_CLASS(GeometryRequest, setUpGeometry)

} // namespace

TEST(XTCacheCOWRequest, AnswersTheSourceRequestsQuestions)
{
    auto cow = XTCacheCOWRequest::createWithRequest(GeometryRequest::create(), nullptr);
    ASSERT_TRUE(cow);
    // The copy-on-write request is not a GeometryRequest itself, so the cast looks through it and
    // returns the source it holds.
    auto* geometry = XTCacheRequestAs<GeometryRequest>(cow.get());
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->width(), 640);
    EXPECT_TRUE(cow->respondsToSelector(fnd::Selector("width")));
    EXPECT_EQ(cow->perform(fnd::Selector("width")).integerValue(), 640);
    // Only questions that the source can answer are forwarded, so an unknown name is still denied.
    EXPECT_FALSE(cow->respondsToSelector(fnd::Selector("height")));
    EXPECT_FALSE(XTCacheRequestAs<GeometryRequest>(request().get()));
}

TEST(XTCacheRequest, ResponseWithoutThreadIsDropped)
{
    auto r = RecordingRequest::create();
    // With no response thread set there is nowhere to deliver to. The response is dropped and not
    // run on the calling thread, so both counters stay at 0.
    r->completedRequest();
    r->abortedRequest();
    EXPECT_EQ(r->completed.load() + r->aborted.load(), 0);
}

TEST(XTCacheRequest, ResponseArrivesOnceOnTheResponseThread)
{
    auto thread = XTThread::createWithName("Cache Response Thread");
    thread->start();
    ASSERT_TRUE(msgtest::eventuallyPumping([&] { return thread->isRunning(); }));
    auto r = RecordingRequest::create();
    r->setResponseThread(thread);
    r->completedRequest();
    // The thread is cleared when the response is sent, not when it has run. That is what makes a
    // request answer only once.
    EXPECT_FALSE(r->responseThread()); // cleared at once
    r->completedRequest();             // a second answer finds no thread
    EXPECT_TRUE(msgtest::eventuallyPumping([&] { return r->completed.load() == 1; }));
    EXPECT_EQ(r->argument, r.get());
    EXPECT_NE(r->thread, std::this_thread::get_id());
    EXPECT_EQ(r->aborted.load(), 0);
    // The thread is stopped and seen to stop before the count is read again, so a second response
    // waiting in its queue could not slip in after the check.
    thread->stop();
    EXPECT_TRUE(msgtest::eventuallyPumping([&] { return thread->state() == kXTThreadStateStopped; }));
    EXPECT_EQ(r->completed.load(), 1);
}

TEST(XTKey, StringKeysCompareByString)
{
    // The general class method hands back a string key, as the class check below shows.
    auto a = XTKey::createWithString("alpha");
    auto a2 = XTStringKey::createWithString("alpha");
    auto b = XTStringKey::createWithString("beta");
    EXPECT_TRUE(a->isMemberOfClass(XTStringKey::staticClass()));
    EXPECT_EQ(a->keyAsString(), fnd::String("alpha"));
    EXPECT_TRUE(a->isEqualToKey(*a2));
    EXPECT_TRUE(a->isEqual(*a2));
    // Equal keys must hash alike, or a lookup with a second key object of the same text would miss
    // the page.
    EXPECT_EQ(a->hash(), a2->hash());
    EXPECT_FALSE(a->isEqualToKey(*b));
    EXPECT_EQ(a->compareToKey(*b), -1);
    EXPECT_EQ(b->compareToKey(*a), 1);
    EXPECT_EQ(a->compareToKey(*a2), 0);
    EXPECT_TRUE(a2->isEqualToString("alpha"));
    auto object = XTObject::create();
    // isEqual takes any object, so it has to answer false for one that is not a key.
    EXPECT_FALSE(a->isEqual(*object));
}
