// Messages: code layout, state, errors, replies, payload, copies, archives,
// performance tokens, text forms and the send helpers.

#include "corwick/messaging/XTMessage.hpp"

#include "fnd/Array.hpp"
#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Log.hpp"
#include "fnd/Number.hpp"
#include "fnd/PropertyList.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Records what is posted to it and what it is asked to send.
class RecordingThread final : public XTObject, public XTThreadProtocol {
public:
    static fnd::Ref<RecordingThread> create()
    {
        return fnd::Ref<RecordingThread>::adopt(new RecordingThread());
    }
    // Keeps a strong reference and delivers nothing, so a test can examine the reply exactly as it
    // was handed over. A recorded message stays alive until `posted` is cleared or the thread
    // object goes.
    void postMessage(const fnd::Ref<XTMessage>& message) override { posted.push_back(message); }
    // Appends to three vectors in step, so index i of `sent`, `targets` and `selectors` describes
    // the same call. A null target or selector is recorded too, which keeps the indexes aligned.
    void sendMessage(const fnd::Ref<XTMessage>& message, const fnd::Ref<fnd::Object>& target,
        fnd::Selector selector) override
    {
        sent.push_back(message);
        targets.push_back(target);
        selectors.push_back(selector);
    }
    std::vector<fnd::Ref<XTMessage>> posted;
    std::vector<fnd::Ref<XTMessage>> sent;
    std::vector<fnd::Ref<fnd::Object>> targets;
    std::vector<fnd::Selector> selectors;

private:
    RecordingThread() = default;
};

struct TokenCounts {
    static inline int made = 0;
    static inline int added = 0;
    static inline int freed = 0;
    static XTPerfToken_st* make()
    {
        // The result is a made-up address used purely as an identity: 0x101 for the first token,
        // 0x102 for the second. It is non-null and must not be dereferenced.
        return reinterpret_cast<XTPerfToken_st*>(uintptr_t(0x100 + ++made));
    }
    static XTPerfToken_st* add(XTPerfToken_st* token)
    {
        ++added;
        // Returning the same pointer models a token whose references are counted, not duplicated,
        // so two holders of one token compare equal.
        return token;
    }
    static void drop(XTPerfToken_st*) { ++freed; }
};

class MessageTokenHooks {
public:
    // Zeroes the process-wide counters before installing the hooks, so a test can compare against
    // absolute numbers whatever ran earlier. Two of these objects must not overlap, since they
    // would share both the counters and the hooks.
    MessageTokenHooks()
    {
        TokenCounts::made = TokenCounts::added = TokenCounts::freed = 0;
        setNewPerfTokenFunction(&TokenCounts::make);
        setIncrementPerfTokenRefFunction(&TokenCounts::add);
        setFreePerfTokenFunction(&TokenCounts::drop);
    }
    // Uninstalls the hooks at scope end. Locals are destroyed in reverse order, so messages
    // declared after this object still release their tokens through `drop` before the hooks go.
    ~MessageTokenHooks()
    {
        setNewPerfTokenFunction(nullptr);
        setIncrementPerfTokenRefFunction(nullptr);
        setFreePerfTokenFunction(nullptr);
    }
};

const fnd::Selector kDone("done:");

} // namespace

TEST(XTMessage, CodeFieldsAndFlags)
{
    auto message = XTMessage::createWithCategory(9, 4050);
    // The code packs the task in bits 0-11, the category in bits 12-23 and the priority from bit
    // 24. Here 4050 is 0xFD2, 9 shifted by 12 is 0x9000, and the default priority 3 gives
    // 0x03000000.
    EXPECT_EQ(message->msgCode(), 0x03009FD2u);
    EXPECT_EQ(message->category(), 9u);
    EXPECT_EQ(message->task(), 4050u);
    EXPECT_EQ(message->priority(), 3u);
    message->setPriority(7);
    EXPECT_EQ(message->msgCode(), 0x07009FD2u);
    message->setReply(true);
    // The reply flag is 0x08000000, just above the three priority bits, so priority 7 plus the
    // flag reads 0x0F in the top byte. The synchronous flag is the next bit, 0x10000000.
    EXPECT_EQ(message->msgCode(), 0x0F009FD2u);
    EXPECT_TRUE(message->isReply());
    message->setIsSynchronous(true);
    EXPECT_TRUE(message->isSynchronous());
    message->setIsSynchronous(false);
    message->setReply(false);
    // Clearing both flags must restore the earlier code exactly; a setter that touched
    // neighbouring bits would show up here in the priority.
    EXPECT_EQ(message->msgCode(), 0x07009FD2u);
    message->setCategory(0x1ABC); // masked to 12 bits
    // Also cut to 12 bits: 0x2005 becomes 0x005. Without the mask the extra bit would spill into
    // the category field.
    message->setTask(0x2005);
    EXPECT_EQ(message->msgCode(), 0x07ABC005u);
    EXPECT_EQ(message->priorityForCompare()->intValue(), 7);

    // The free functions work on a bare code and return the changed one: 0x03 becomes 0x0B with
    // the reply bit, and 0x1B becomes 0x0B without the synchronous bit.
    EXPECT_EQ(setReply(0x03009FD2, true), 0x0B009FD2u);
    EXPECT_EQ(setIsSynchronous(0x1B009FD2, false), 0x0B009FD2u);
    // Three ways to treat the priority inside a given code. createWithMsgCode keeps it (0x17
    // stays), createWithMessageCode puts the default 3 in its place (0x17 becomes 0x13), and an
    // explicit second argument replaces it (0x13 with 0 becomes 0x10). The synchronous bit 0x10
    // survives in each case.
    EXPECT_EQ(XTMessage::createWithMsgCode(0x17001005)->msgCode(), 0x17001005u);
    EXPECT_EQ(XTMessage::createWithMessageCode(0x17001005)->msgCode(), 0x13001005u);
    EXPECT_EQ(XTMessage::createWithMsgCode(0x13001005, 0)->msgCode(), 0x10001005u);
    EXPECT_EQ(XTMessage::createWithCategory(8, 1, 5)->msgCode(), 0x05008001u);

    auto owner = XTObject::create();
    auto objectMessage = XTMessage::createWithTarget(owner, 1);
    // A message made for a target takes category 0xEFF, and the caller supplies just the task,
    // here 1.
    EXPECT_EQ(objectMessage->msgCode(), 0x03EFF001u);
    EXPECT_EQ(objectMessage->target().get(), owner.get());
}

// Cancellation is a one-way state. Once cancelled, a message ignores later setState calls, so a
// queue that still marks it as queued cannot bring it back to life.
TEST(XTMessage, CancelledIsFinal)
{
    auto message = XTMessage::createWithCategory(1, 1);
    EXPECT_EQ(message->state(), kXTMessageStateCreated);
    message->setState(kXTMessageStateQueued);
    EXPECT_EQ(message->state(), kXTMessageStateQueued);
    // Passing false on a message that isn't cancelled must not cancel it.
    message->setIsCancelled(false);
    EXPECT_FALSE(message->isCancelled());
    message->cancel();
    message->setState(kXTMessageStateQueued);
    EXPECT_EQ(message->state(), kXTMessageStateCancelled);
    EXPECT_TRUE(message->isCancelled());
}

TEST(XTMessage, ErrorFollowsTheErrorCode)
{
    auto message = XTMessage::createWithCategory(1, 1);
    // Without an error, error() still returns an object, the shared "no error" instance, so
    // callers need no null check and should ask hasError() instead.
    EXPECT_EQ(message->error().get(), XTError::noErrorObj());
    EXPECT_FALSE(message->hasError());

    message->setErrorCode(0x20020005);
    EXPECT_TRUE(message->hasError());
    // Setting a code alone is enough: the error object is built from it on the first call to
    // error().
    auto made = message->error();
    EXPECT_EQ(made->errorCode(), 0x20020005u);
    EXPECT_EQ(message->error().get(), made.get()); // stored once made

    auto wrapped = XTError::errorWithDomain(fnd::String(fnd::NSPOSIXErrorDomain), 2);
    message->setError(wrapped);
    // An error from a foreign domain has no code in this scheme, so errorCode() is 0 while
    // hasError() is true. Testing the code alone would therefore misjudge such a message.
    EXPECT_EQ(message->errorCode(), 0u);
    EXPECT_TRUE(message->hasError());
    message->setError(nullptr);
    // Setting null goes back to the success code, which is not 0. This keeps "no error" distinct
    // from a wrapped foreign error.
    EXPECT_EQ(message->errorCode(), XTError::noError());
    EXPECT_FALSE(message->hasError());

    // A success error object other than the shared one is no error either.
    message->setError(XTError::errorWithErrorCode(XTError::noError()));
    EXPECT_FALSE(message->hasError());
    // A code set after an error object must win over it; otherwise the success object stored above
    // would still hide the failure.
    message->setErrorCode(0x30010001);
    EXPECT_TRUE(message->hasError());
}

// newReply() returns null unless the message is synchronous or has both a reply target and a reply
// selector. Callers must check the result before using it.
TEST(XTMessage, RepliesOnlyWhenSomeoneWantsOne)
{
    auto target = XTObject::create();
    auto asynchronous = XTMessage::createWithCategory(9, 1);
    EXPECT_FALSE(asynchronous->newReply());
    asynchronous->setReplyToTarget(target);
    EXPECT_FALSE(asynchronous->newReply()); // no selector
    asynchronous->setReplyToSelector(kDone);
    EXPECT_TRUE(asynchronous->newReply());

    auto synchronous = XTMessage::createWithCategory(9, 1);
    synchronous->setIsSynchronous(true);
    auto reply = synchronous->newReply();
    ASSERT_TRUE(reply);
    // A synchronous message gets a reply without any target or selector, and the reply keeps the
    // synchronous flag.
    EXPECT_TRUE(reply->isReply());
    EXPECT_TRUE(reply->isSynchronous());
}

TEST(XTMessage, ReplyCarriesRoutingAndError)
{
    auto thread = RecordingThread::create();
    auto target = XTObject::create();
    auto tbr = fnd::Number::numberWithInt(42);
    auto message = XTMessage::createWithCategory(9, 7, 5);
    message->setReplyToThread(thread);
    message->setReplyToTarget(target);
    message->setReplyToSelector(kDone);
    message->setToBeReturned(tbr);
    message->setTarget(XTObject::create());
    message->setValue(fnd::Value(1), "request");
    message->setErrorCode(0x20020005);

    auto reply = message->newReply();
    ASSERT_TRUE(reply);
    // Category 9, task 7 and priority 5 carry over and the reply bit is added: 0x05 | 0x08 gives
    // 0x0D in the top byte.
    EXPECT_EQ(reply->msgCode(), 0x0D009007u);
    EXPECT_EQ(reply->errorCode(), 0x20020005u);
    // The request's payload and target stay behind. The reply starts with an empty payload, and
    // where it goes is told by the replyTo fields alone.
    EXPECT_EQ(reply->payload()->count(), 0u);
    EXPECT_FALSE(reply->target());
    EXPECT_EQ(reply->toBeReturned().get(), tbr.get());
    EXPECT_EQ(reply->replyToThread().get(), thread.get());
    EXPECT_EQ(reply->replyToTarget().get(), target.get());
    EXPECT_EQ(reply->replyToSelector(), kDone);
    EXPECT_EQ(reply->state(), kXTMessageStateCreated);

    auto stored = XTError::errorWithSeverity(3, 9, 14);
    message->setError(stored);
    // A stored error object is passed on by reference, so the reply reports the very same instance
    // and not one rebuilt from a code.
    EXPECT_EQ(message->newReply()->error().get(), stored.get());
}

TEST(XTMessage, RepliesArePostedToTheReplyThread)
{
    auto thread = RecordingThread::create();
    auto message = XTMessage::createWithCategory(9, 1);
    // Neither call may fail on a message that lacks its routing: reply() has no reply to build,
    // and sendReply() has no thread to post to.
    message->reply(); // nobody wants one: nothing is sent
    message->sendReply(); // no reply thread: nothing happens
    message->setReplyToThread(thread);
    message->setReplyToTarget(XTObject::create());
    message->setReplyToSelector(kDone);

    // Each of these four calls builds a fresh reply from the same request and posts it to the
    // reply thread, so the request itself is never posted and can be answered repeatedly. An error
    // given to one reply must not leak into another.
    message->reply();
    message->replyWithPayload(
        fnd::Dictionary::createMutable({ { fnd::Value("answer"), fnd::Value(42) } }));
    message->replyWithError(XTError::errorWithErrorCode(0x30010001));
    message->replyWithPayload(
        fnd::Dictionary::createMutable(), XTError::errorWithErrorCode(0x40050009));
    ASSERT_EQ(thread->posted.size(), 4u);
    for (const auto& reply : thread->posted)
        EXPECT_TRUE(reply->isReply());
    EXPECT_FALSE(thread->posted[0]->hasError());
    EXPECT_EQ(thread->posted[1]->payload()->objectForKey(fnd::Value("answer")).intValue(), 42);
    EXPECT_EQ(thread->posted[2]->errorCode(), 0x30010001u);
    EXPECT_EQ(thread->posted[3]->error()->errorCode(), 0x40050009u);

    auto answer = message->newReply();
    // In contrast to the reply... calls, this posts the receiver itself after setting the code. It
    // is meant for an answer obtained from newReply(), as the identity check on the posted message
    // shows.
    answer->sendReplyWithErrorCode(0x20020005);
    ASSERT_EQ(thread->posted.size(), 5u);
    EXPECT_EQ(thread->posted[4].get(), answer.get());
    EXPECT_EQ(answer->errorCode(), 0x20020005u);
    thread->posted.clear(); // the replies refer back to the thread
}

TEST(XTMessage, PayloadAndKeyValueAccess)
{
    auto message = XTMessage::createWithCategory(9, 4050);
    // The payload is created on the first call to payload(), so merely reading it makes
    // hasPayload() true. Ask hasPayload() first where an empty dictionary must not appear.
    EXPECT_FALSE(message->hasPayload());
    EXPECT_TRUE(message->payload()->isMutable());
    EXPECT_TRUE(message->hasPayload());

    auto inner = fnd::Dictionary::create({ { fnd::Value("b"), fnd::Value(7) } });
    message->setValue(fnd::Value(inner), "a");
    message->setValue(fnd::Value("x"), "task name");
    // A dot in the key walks into nested dictionaries: "a" finds `inner`, then "b" finds 7. A
    // space has no such meaning, so "task name" is one plain key.
    EXPECT_EQ(message->valueForKey("a.b").intValue(), 7);
    EXPECT_EQ(message->valueForKeyPath("a.b").intValue(), 7);
    EXPECT_TRUE(message->hasKey("a.b"));
    EXPECT_FALSE(message->hasKey("a.c"));
    EXPECT_EQ(message->valueForKey("task name").asString(), "x");
    // Keys that name the message's own accessors answer those.
    EXPECT_EQ(message->valueForKey("task").intValue(), 4050);
    // The success code of a fresh message is 0x10010000, read here through the accessor and not
    // from the payload.
    EXPECT_EQ(message->valueForKey("errorCode").unsignedIntegerValue(), 0x10010000u);
    EXPECT_EQ(message->valueForKey("payload").objectPointer(), message->payload().get());
    // Storing an empty value removes the key instead of keeping an empty entry.
    message->setValue(fnd::Value(), "a");
    EXPECT_FALSE(message->hasKey("a"));

    auto replacement = fnd::Dictionary::createMutable();
    message->setPayload(replacement);
    // setPayload adopts the given dictionary without copying, so later changes through either
    // reference are seen by both.
    EXPECT_EQ(message->payload().get(), replacement.get());
}

TEST(XTMessage, CopyTakesCodePayloadAndRoutingOnly)
{
    // Declared before the messages so that it outlives them; their tokens are then released while
    // the hooks are still installed.
    MessageTokenHooks hooks;
    auto thread = RecordingThread::create();
    auto message = XTMessage::createWithCategory(9, 3, 6);
    auto element = XTObject::create();
    message->setValue(fnd::Value(element), "k");
    message->setReplyToThread(thread);
    message->setReplyToSelector(kDone);
    message->setState(kXTMessageStateQueued);
    message->setErrorCode(0x30010001);

    auto copy = fnd::dynamicRefCast<XTMessage>(message->copy());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->msgCode(), message->msgCode());
    // The copy has its own dictionary, so adding or removing keys in one message leaves the other
    // alone, though the elements are shared.
    EXPECT_NE(copy->payload().get(), message->payload().get());
    EXPECT_TRUE(copy->payload()->isMutable());
    EXPECT_EQ(
        copy->payload()->objectForKey(fnd::Value("k")).objectPointer(), element.get()); // shallow
    EXPECT_EQ(copy->replyToThread().get(), thread.get());
    EXPECT_EQ(copy->replyToSelector(), kDone);
    // State and error describe the original's journey, so the copy starts as created and without
    // an error even though the original is queued and failed.
    EXPECT_EQ(copy->state(), kXTMessageStateCreated);
    EXPECT_EQ(copy->errorCode(), XTError::noError());
    // The original made its token on the way; the copy holds its own reference.
    EXPECT_EQ(TokenCounts::made, 1);
    EXPECT_EQ(copy->perfToken(), message->perfToken());
    EXPECT_EQ(TokenCounts::added, 1);

    auto empty = fnd::dynamicRefCast<XTMessage>(XTMessage::createWithCategory(1, 1)->copy());
    // Copying must not create a payload as a side effect when the original has none.
    EXPECT_FALSE(empty->hasPayload());
}

TEST(XTMessage, MessageWithMessageCopiesCodeAndPayloadOnly)
{
    // A null original gives a null result, not an empty message.
    EXPECT_FALSE(XTMessage::messageWithMessage(nullptr));
    auto owner = XTObject::create();
    auto original = XTMessage::createWithTarget(owner, 9, 7);
    original->setValue(fnd::Value(5), "n");
    original->setReplyToThread(RecordingThread::create());
    auto made = XTMessage::messageWithMessage(original.get());
    EXPECT_EQ(made->msgCode(), 0x03EFF009u); // object messages are rebuilt at priority 3
    EXPECT_EQ(made->target().get(), owner.get());
    EXPECT_EQ(made->payload()->objectForKey(fnd::Value("n")).intValue(), 5);
    EXPECT_NE(made->payload().get(), original->payload().get());
    EXPECT_FALSE(made->replyToThread());

    auto plain = XTMessage::createWithMsgCode(0x17001005);
    // An ordinary message keeps its whole code, including priority 7 and the synchronous bit; just
    // the target form above loses its priority.
    EXPECT_EQ(XTMessage::messageWithMessage(plain.get())->msgCode(), 0x17001005u);
}

TEST(XTMessage, ArchiveKeepsCodeAndPayload)
{
    auto message = XTMessage::createWithCategory(10, 2, 4);
    message->setIsSynchronous(true);
    message->setValue(fnd::Value("/tmp/a"), "path");
    // Needs more than 32 bits, so a coder that narrowed integers would fail the payload comparison
    // below.
    message->setValue(fnd::Value(int64_t(1) << 40), "size");
    message->setState(kXTMessageStateDistributed);

    auto coder = fnd::Dictionary::createMutable();
    message->encodeWithCoder(*coder);
    // The code is archived as a 32-bit number.
    EXPECT_EQ(coder->objectForKey(fnd::Value("msgCode")).width(), 32);

    // Through the binary property-list form and back.
    auto bytes = fnd::plist::write(fnd::Value(coder), fnd::plist::Format::Binary);
    ASSERT_TRUE(bytes);
    auto read = fnd::plist::read(*bytes).asDictionary();
    ASSERT_TRUE(read);
    auto decoded = XTMessage::createWithCoder(*read);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->msgCode(), message->msgCode());
    // The state isn't archived: the original was marked distributed, yet the decoded message
    // starts afresh.
    EXPECT_EQ(decoded->state(), kXTMessageStateCreated);
    EXPECT_TRUE(decoded->payload()->isEqual(*message->payload()));
    decoded->setValue(fnd::Value(1), "more"); // the payload is mutable again
    EXPECT_TRUE(decoded->hasKey("more"));
}

// Decoding checks presence and type before it accepts anything. Each case must give a null message
// and fill the error with a readable description; text such as "1" is not converted to a number.
TEST(XTMessage, MalformedArchiveGivesAnError)
{
    const std::vector<std::pair<const char*, fnd::Ref<fnd::Dictionary>>> cases = {
        { "empty", fnd::Dictionary::create() },
        { "code is text",
            fnd::Dictionary::create({ { fnd::Value("msgCode"), fnd::Value("1") },
                { fnd::Value("payload"), fnd::Value(fnd::Dictionary::create()) } }) },
        { "payload is an array",
            fnd::Dictionary::create({ { fnd::Value("msgCode"), fnd::Value(int32_t(1)) },
                { fnd::Value("payload"), fnd::Value(fnd::Array::create()) } }) },
    };
    for (const auto& [label, coder] : cases) {
        SCOPED_TRACE(label);
        fnd::Ref<fnd::Error> error;
        EXPECT_FALSE(XTMessage::createWithCoder(*coder, &error));
        ASSERT_TRUE(error);
        EXPECT_FALSE(error->localizedDescription().isEmpty());
    }
}

TEST(XTMessage, PerformanceTokenReferences)
{
    auto plain = XTMessage::createWithCategory(1, 1);
    EXPECT_EQ(plain->perfToken(), nullptr); // no hook
    EXPECT_FALSE(plain->hasPerfToken());

    MessageTokenHooks hooks;
    {
        auto message = XTMessage::createWithCategory(1, 1);
        // Asking for the token creates one through the installed hook; hasPerfToken() merely
        // reports whether one is held.
        XTPerfToken_st* token = message->perfToken();
        EXPECT_NE(token, nullptr);
        EXPECT_TRUE(message->hasPerfToken());
        message->setPerfToken(token); // the same token: no second reference
        EXPECT_EQ(TokenCounts::added, 0);
        auto* other = reinterpret_cast<XTPerfToken_st*>(uintptr_t(0x999));
        message->setPerfToken(other);
        // Replacing a token releases the old one and takes a reference on the new one, hence one
        // free and one add.
        EXPECT_EQ(TokenCounts::freed, 1);
        EXPECT_EQ(TokenCounts::added, 1);
        message->setReplyToTarget(XTObject::create());
        message->setReplyToSelector(kDone);
        auto reply = message->newReply();
        EXPECT_EQ(reply->perfToken(), other);
        EXPECT_EQ(TokenCounts::added, 2);
    }
    // Both messages gave their references back.
    EXPECT_EQ(TokenCounts::freed, 3);
}

TEST(XTMessage, DescriptionNamesCategoryAndTask)
{
    struct Case {
        uint32_t category;
        const char* name;
    };
    // Covers named categories, numbers with a general fallback text, and 0x900, which has no name
    // at all and prints as "(null)". The number in parentheses is printed in each case, so an
    // unnamed category can still be identified.
    const Case cases[] = {
        { 8, "Cron" },
        { 0, "Invalid Category" },
        { 13, "Unknown internal category" },
        { 0xEFF, "Internal Local Object" },
        { 0xF03, "Histogram" },
        { 0xF10, "Unknown debug category" },
        { 0x900, "(null)" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto message = XTMessage::createWithCategory(c.category, 1);
        std::string expected
            = fnd::format("MSG --- CAT: %s(0x%X); TASK: (null)(0x1); PRI: 3; REPLY: 0; SYNCH: 0; "
                          "THREAD: (null); DEST: (null)",
                c.name, c.category)
                  .str();
        EXPECT_EQ(message->description().str(), expected);
    }
    // Registration hands out the numbers, so the expected text is built from the returned values
    // and not from constants.
    uint32_t category = XTMessage::registerMessageCategoryForName("DescriptionTestCategory");
    uint32_t task = XTMessage::registerMessageTaskForName("DescriptionTestTask", category);
    auto target = XTObject::create();
    auto message = XTMessage::createWithCategory(category, task);
    message->setReply(true);
    message->setReplyToTarget(target);
    EXPECT_EQ(message->description().str(),
        fnd::format("MSG --- CAT: DescriptionTestCategory(0x%X); TASK: DescriptionTestTask(0x%X); "
                    "PRI: 3; REPLY: 1; "
                    "SYNCH: 0; THREAD: (null); DEST: %@",
            category, task, target)
            .str());
}

TEST(XTMessage, SizeCountsPayloadAndError)
{
    auto message = XTMessage::createWithCategory(1, 1);
    size_t bare = message->sizeOf();
    message->setValue(fnd::Value("0123456789"), "text");
    size_t withPayload = message->sizeOf();
    // `bare` is taken before a payload exists, so the difference must be exactly the payload's own
    // size.
    EXPECT_EQ(withPayload, bare + message->payload()->sizeOf());
    auto error = XTError::errorWithErrorCode(0x30010001);
    message->setError(error);
    EXPECT_EQ(message->sizeOf(), withPayload + error->sizeOf());
}

TEST(XTMessage, ClearDataReleasesEverything)
{
    auto tbr = fnd::Number::numberWithInt(3);
    // Baseline taken before the message holds the number, so an equal count after clearData()
    // proves that the message dropped its reference.
    int32_t references = tbr->retainCount();
    auto message = XTMessage::createWithCategory(9, 9);
    message->setToBeReturned(tbr);
    message->setReplyToSelector(kDone);
    message->setErrorCode(0x30010001);
    // Called for its side effect: it creates the payload, giving clearData() something to release.
    message->payload();
    message->clearData();
    EXPECT_EQ(tbr->retainCount(), references);
    // The whole code becomes 0, including the priority, so a cleared message does not look like a
    // fresh one with priority 3.
    EXPECT_EQ(message->msgCode(), 0u);
    EXPECT_EQ(message->state(), kXTMessageStateCleared);
    EXPECT_EQ(message->errorCode(), XTError::noError());
    EXPECT_FALSE(message->hasPayload());
    EXPECT_TRUE(message->replyToSelector().isNull());
}

TEST(XTMessage, SendHelpersGoThroughTheGivenOrGeneralThread)
{
    // The core services' start-up installs the real general thread: set it
    // aside for this test and put it back at the end.
    auto installed = XTMessage::setGeneralThreadAccessor(nullptr);
    auto thread = RecordingThread::create();
    auto target = XTObject::create();
    auto payload = fnd::Dictionary::createMutable({ { fnd::Value("k"), fnd::Value(1) } });
    auto tbr = fnd::Number::numberWithInt(8);
    XTMessage::sendMessageWithCategory(9, 2, payload, thread, target, kDone, tbr);
    ASSERT_EQ(thread->sent.size(), 1u);
    EXPECT_EQ(thread->sent[0]->msgCode(), 0x03009002u);
    // The helper passes the caller's dictionary on without copying it, so a sender must not change
    // it afterwards unless the receiver may see that.
    EXPECT_EQ(thread->sent[0]->payload().get(), payload.get());
    EXPECT_EQ(thread->sent[0]->toBeReturned().get(), tbr.get());
    EXPECT_EQ(thread->targets[0].get(), target.get());
    EXPECT_EQ(thread->selectors[0], kDone);

    std::vector<std::string> lines;
    auto previous
        = fnd::setLogSinkForTesting([&](std::string_view line) { lines.emplace_back(line); });
    // With no thread given and no accessor installed there is nowhere to send. Each of the two
    // calls logs one line and drops its message, so `sent` stays at 1.
    XTMessage::sendMessageWithCategory(9, 3); // no general thread yet
    XTMessage::sendMessageWithCategory(
        9, 3, payload, XTObject::create(), nullptr, fnd::Selector(), nullptr);
    fnd::setLogSinkForTesting(previous);
    EXPECT_EQ(lines.size(), 2u);
    EXPECT_EQ(thread->sent.size(), 1u);

    // Static so that the lambda below can use it without a capture.
    static RecordingThread* sGeneral = nullptr;
    sGeneral = thread.get();
    XTMessage::setGeneralThreadAccessor([]() -> XTThreadProtocol* { return sGeneral; });
    XTMessage::sendMessageWithCategory(9, 4, payload);
    // Put back before the ASSERT below, which leaves the test on failure, and before `thread`
    // goes, since the accessor returns a raw pointer to it.
    XTMessage::setGeneralThreadAccessor(installed);
    ASSERT_EQ(thread->sent.size(), 2u);
    EXPECT_EQ(thread->sent[1]->msgCode(), 0x03009004u);
    EXPECT_FALSE(thread->targets[1]);
    EXPECT_TRUE(thread->selectors[1].isNull());
}

TEST(XTMessage, StackTracerIsProcessWide)
{
    EXPECT_FALSE(XTGetStackTracer());
    auto tracer = XTObject::create();
    XTMessage::registerStackTracer(tracer);
    EXPECT_EQ(XTGetStackTracer().get(), tracer.get());
    // Removes the tracer again, because the first check of this test expects none to be registered
    // and the setting outlasts the test.
    XTMessage::registerStackTracer(nullptr);
}
