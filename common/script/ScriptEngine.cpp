#include "common/script/ScriptEngine.hpp"

#include <JavaScriptCore/JavaScript.h>

#include <atomic>
#include <charconv>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

// Exported by Debian's JavaScriptCore library although its public headers
// leave it out: stops a script that runs longer than `limit` seconds of one
// evaluation, once `shouldTerminate` (called on the evaluating thread) agrees.
extern "C" void JSContextGroupSetExecutionTimeLimit(JSContextGroupRef group, double limit,
    bool (*shouldTerminate)(JSContextRef context, void* info), void* info);

namespace tavolo {

namespace {

bool terminateScript(JSContextRef, void* info)
{
    static_cast<std::atomic<bool>*>(info)->store(true, std::memory_order_relaxed);
    return true;
}

bool isScriptIdentifier(std::string_view key)
{
    if (key.empty() || (key.front() >= '0' && key.front() <= '9'))
        return false;
    for (char c : key) {
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        bool digit = c >= '0' && c <= '9';
        if (!letter && !digit && c != '_' && c != '$')
            return false;
    }
    return true;
}

// The body of a string literal: line terminators (LF, CR, U+2028, U+2029)
// removed, backslashes and double quotes escaped.
void appendScriptStringBody(std::string& out, std::string_view text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\n' || c == '\r')
            continue;
        if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' && (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
            i += 2;
            continue;
        }
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
}

// A number as JavaScript reads it, whatever the process's locale: booleans
// 1 and 0, integers in decimal, reals in shortest round-trip form, NaN and
// Infinity spelled as JavaScript spells them.
void appendScriptNumber(std::string& out, const fnd::Value& value)
{
    char buffer[64];
    std::to_chars_result written {};
    switch (value.kind()) {
    case fnd::ValueKind::Bool:
        out += value.boolValue() ? "1" : "0";
        return;
    case fnd::ValueKind::Integer:
        written = std::to_chars(buffer, buffer + sizeof buffer, value.rawInteger());
        break;
    case fnd::ValueKind::Unsigned:
        written = std::to_chars(buffer, buffer + sizeof buffer, value.rawUnsigned());
        break;
    default: {
        const double d = value.rawReal();
        if (std::isnan(d)) {
            out += "NaN";
            return;
        }
        if (std::isinf(d)) {
            out += d > 0 ? "Infinity" : "-Infinity";
            return;
        }
        written = value.isSingle() ? std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(d))
                                   : std::to_chars(buffer, buffer + sizeof buffer, d);
        break;
    }
    }
    out.append(buffer, written.ptr);
}

// The whole UTF-8 text of a script string.
std::string scriptStringText(JSStringRef string)
{
    std::vector<char> buffer(JSStringGetMaximumUTF8CStringSize(string));
    size_t written = JSStringGetUTF8CString(string, buffer.data(), buffer.size());
    return std::string(buffer.data(), written ? written - 1 : 0);
}

} // namespace

// One line per attribute whose key is an identifier: strings and numbers.
std::string ScriptEngine::attributeLines(const fnd::Dictionary* attributes)
{
    std::string lines;
    if (!attributes)
        return lines;
    for (const auto& entry : *attributes) {
        if (!entry.key.isString())
            continue;
        std::string_view key = entry.key.asString().utf8();
        if (!isScriptIdentifier(key))
            continue;
        if (entry.value.isString()) {
            lines += "this.";
            lines += key;
            lines += " = \"";
            appendScriptStringBody(lines, entry.value.asString().utf8());
            lines += "\"; ";
        } else if (entry.value.isNumber()) {
            lines += "this.";
            lines += key;
            lines += " = ";
            appendScriptNumber(lines, entry.value);
            lines += "; ";
        }
    }
    return lines;
}


struct ScriptEngine::Impl {
    std::mutex lock;
    JSContextGroupRef group = nullptr; // made once, used under lock
    JSGlobalContextRef context = nullptr; // made once, used under lock
    std::atomic<bool> timedOut { false };
    std::atomic<double> timeLimit { 0.5 };
};

ScriptEngine::ScriptEngine() : impl_(new Impl)
{
    impl_->group = JSContextGroupCreate();
    impl_->context = JSGlobalContextCreateInGroup(impl_->group, nullptr);
}

ScriptEngine& ScriptEngine::shared()
{
    // Made once when threads arrive together; kept for the process.
    static ScriptEngine* engine = new ScriptEngine();
    return *engine;
}

double ScriptEngine::timeLimit() const
{
    return impl_->timeLimit.load(std::memory_order_relaxed);
}

void ScriptEngine::setTimeLimit(double seconds)
{
    if (seconds > 0)
        impl_->timeLimit.store(seconds, std::memory_order_relaxed);
}

ScriptEngine::Result ScriptEngine::evaluate(std::string_view header, const fnd::Dictionary* attributes, std::string_view script)
{
    std::string text(header);
    text += ' ';
    text += attributeLines(attributes);
    text += ' ';
    text += script;
    // From UTF-16, so that a NUL inside a text does not end the script.
    std::u16string units = fnd::String(std::move(text)).utf16();
    JSStringRef source = JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(units.data()), units.size());

    Result result;
    {
        std::lock_guard guard(impl_->lock);
        impl_->timedOut.store(false, std::memory_order_relaxed);
        JSContextGroupSetExecutionTimeLimit(impl_->group, timeLimit(), terminateScript, &impl_->timedOut);
        JSValueRef value = JSEvaluateScript(impl_->context, source, nullptr, nullptr, 0, nullptr);
        if (value) {
            if (JSStringRef string = JSValueToStringCopy(impl_->context, value, nullptr)) {
                result.text = scriptStringText(string);
                JSStringRelease(string);
            }
        }
        result.timedOut = impl_->timedOut.load(std::memory_order_relaxed);
    }
    JSStringRelease(source);
    if (result.timedOut)
        result.text.reset();
    return result;
}

} // namespace tavolo
