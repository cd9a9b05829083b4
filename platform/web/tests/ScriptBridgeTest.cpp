// The script bridge: whitelisted selectors, values both ways, the time limit.

#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Log.hpp"
#include "web/ScriptContext.hpp"
#include "web/ScriptObject.hpp"

#include <gtest/gtest.h>
#include <map>

namespace {

// Runs script text in a ScriptContext with no page around it and checks what crosses between
// script and C++. The first test puts an OrderContext in the window; it logs every selector it is
// invoked with and keeps the values it is given, so the test can compare what script attempted
// with what native code saw. The other tests need no native object: one calls script functions by
// name, the other runs a loop into the time limit. Two tests swap in a log sink that writes to a
// local vector, so the previous sink must return before that vector goes.
class OrderContext final : public web::ScriptObject {
public:
    const std::vector<std::string>& webScriptSelectors() const override
    {
        // Static because the method hands out a reference, which must outlive the call.
        // secretMethod is listed here but excluded below, so a selector needs to pass both to be
        // callable.
        static const std::vector<std::string> table
            = { "takeValue:forKey:", "valueForKey:", "secretMethod" };
        return table;
    }
    bool isSelectorExcludedFromWebScript(std::string_view selector) const override
    {
        return selector != "takeValue:forKey:" && selector != "valueForKey:";
    }
    fnd::Value invokeWebScriptSelector(
        std::string_view selector, std::span<const fnd::Value> arguments) override
    {
        // Recorded before the name and argument count are looked at, so a selector that got
        // through by mistake would still show up in calls.
        calls.emplace_back(selector);
        // The value comes first and the key second: takeValue_forKey_('a', 'b') ends as
        // stored["b"] == "a".
        if (selector == "takeValue:forKey:" && arguments.size() == 2) {
            stored[std::string(arguments[1].stringValue().utf8())] = arguments[0];
            return fnd::Value();
        }
        if (selector == "valueForKey:" && arguments.size() == 1) {
            auto it = stored.find(std::string(arguments[0].stringValue().utf8()));
            return it == stored.end() ? fnd::Value::null() : it->second;
        }
        return fnd::Value();
    }
    std::vector<std::string> calls;
    std::map<std::string, fnd::Value> stored;
};

TEST(ScriptBridge, WhitelistedSelectorsReachNativeCodeAndOthersNever)
{
    auto context = web::ScriptContext::create();
    auto order = fnd::make<OrderContext>();
    context->setWindowValue("orderContext", fnd::Value(order));
    // Script spells each colon of a selector as an underscore, so takeValue_forKey_ arrives as
    // takeValue:forKey:.
    context->evaluateScript("orderContext.takeValue_forKey_('a', 'b');");
    ASSERT_EQ(order->calls, std::vector<std::string>({ "takeValue:forKey:" }));
    EXPECT_EQ(order->stored["b"].stringValue(), "a");
    EXPECT_EQ(context->evaluateScript("orderContext.valueForKey_('b')").stringValue(), "a");

    // An excluded selector is undefined: calling it throws in the page.
    std::vector<std::string> lines;
    auto previous
        = fnd::setLogSinkForTesting([&](std::string_view line) { lines.emplace_back(line); });
    fnd::Ref<fnd::Error> error;
    EXPECT_TRUE(
        context->evaluateScript("typeof orderContext.secretMethod").stringValue() == "undefined");
    EXPECT_TRUE(context
                    ->evaluateScript("var caught = false; try { orderContext.secretMethod(); } "
                                     "catch (e) { caught = true; } caught")
                    .boolValue());
    // Nothing catches the exception this time, so it has to come out through the error argument.
    context->evaluateScript("orderContext.secretMethod()", {}, &error);
    EXPECT_TRUE(error);
    EXPECT_EQ(order->calls.size(), 2u); // only the two allowed calls
    // Native properties (keys) read as undefined; writes are ignored.
    EXPECT_EQ(context
                  ->evaluateScript(
                      "orderContext.calls === undefined && orderContext.description === undefined")
                  .boolValue(),
        true);
    context->evaluateScript("orderContext.takeValue_forKey_ = 5;");
    EXPECT_EQ(
        context->evaluateScript("typeof orderContext.takeValue_forKey_").stringValue(), "function");
    // Identity: the object handed back is the same native object.
    fnd::Value back = context->evaluateScript("orderContext");
    EXPECT_EQ(back.objectPointer(), order.get());
    fnd::setLogSinkForTesting(previous);
}

TEST(ScriptBridge, PageFunctionsAreCalledByNameWithArrays)
{
    auto context = web::ScriptContext::create();
    context->evaluateScript(
        "function updateAddress(list) { return list.length + ':' + list[0].name; }"
        "function makeList() { return [1, null, 'x']; }");
    auto person = fnd::Dictionary::create({ { fnd::Value("name"), fnd::Value("Ada") } });
    // The span holds one argument, itself an array of one dictionary, so the function sees length
    // 1 and the name Ada.
    fnd::Value argument = fnd::Value(fnd::Array::create({ fnd::Value(person) }));
    EXPECT_EQ(
        context->callFunction("updateAddress", std::span(&argument, 1)).stringValue(), "1:Ada");
    EXPECT_TRUE(context->callFunction("noSuchFunction", {}).isNil());
    // A script array read through "length" and indexes.
    auto list = context->callFunction("makeList", {}).as<web::WebScriptObject>();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->valueForKey("length").intValue(), 3);
    EXPECT_EQ(list->webScriptValueAtIndex(0).intValue(), 1);
    EXPECT_TRUE(list->webScriptValueAtIndex(1).isNil());
    EXPECT_EQ(list->webScriptValueAtIndex(2).stringValue(), "x");
}

TEST(ScriptBridge, EndlessScriptEndsAtTheTimeLimitWithOneLogLine)
{
    auto context = web::ScriptContext::create(0.2);
    std::vector<std::string> lines;
    auto previous
        = fnd::setLogSinkForTesting([&](std::string_view line) { lines.emplace_back(line); });
    fnd::Ref<fnd::Error> error;
    EXPECT_TRUE(context->evaluateScript("while (1) {}", {}, &error).isNil());
    // Put back before the ASSERT below, which returns from the test on failure and would leave a
    // sink pointing at a dead vector.
    fnd::setLogSinkForTesting(previous);
    EXPECT_TRUE(context->lastRunTimedOut());
    EXPECT_TRUE(error);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("time limit"), std::string::npos);
    // The context stays usable.
    EXPECT_EQ(context->evaluateScript("1 + 2").intValue(), 3);
}

} // namespace
