// TRUtilities: description scripts, evaluated in the library's one
// JavaScript context under its lock and a time limit per evaluation.

#include "TavoloRenderer/Source/descriptions/TRUtilities.hpp"

#include "fnd/Log.hpp"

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

namespace {

constexpr double kTRDefaultScriptTimeLimit = 0.5; // seconds

std::atomic<double> sTRScriptTimeLimit { kTRDefaultScriptTimeLimit };

// The library's JavaScript context: one group, one global context of the
// plain global class (no host objects), and the lock that serialises every
// evaluation in it. Made once, at the first evaluation, and kept for the
// process.
struct TRScriptEngine {
    std::mutex lock;
    JSContextGroupRef group = nullptr; // guarded by lock once made
    JSGlobalContextRef context = nullptr; // guarded by lock once made
    std::atomic<bool> timedOut { false };

    TRScriptEngine()
    {
        group = JSContextGroupCreate();
        context = JSGlobalContextCreateInGroup(group, nullptr);
    }

    static TRScriptEngine& shared()
    {
        // A function-local static is made once when threads arrive together.
        static TRScriptEngine* engine = new TRScriptEngine();
        return *engine;
    }
};

bool terminateTRScript(JSContextRef, void* info)
{
    static_cast<TRScriptEngine*>(info)->timedOut.store(true, std::memory_order_relaxed);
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

// One line per attribute whose key is an identifier: strings and numbers.
std::string attributeLines(const fnd::Dictionary* attributes)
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

// The whole UTF-8 text of a script string.
std::string scriptStringText(JSStringRef string)
{
    std::vector<char> buffer(JSStringGetMaximumUTF8CStringSize(string));
    size_t written = JSStringGetUTF8CString(string, buffer.data(), buffer.size());
    return std::string(buffer.data(), written ? written - 1 : 0);
}

} // namespace

double TRUtilities::scriptTimeLimit() { return sTRScriptTimeLimit.load(std::memory_order_relaxed); }

void TRUtilities::setScriptTimeLimit(double seconds)
{
    if (seconds > 0)
        sTRScriptTimeLimit.store(seconds, std::memory_order_relaxed);
}

std::optional<fnd::String> TRUtilities::executeScript(
    const std::optional<fnd::String>& script, const fnd::String& header, const fnd::Dictionary* attributes)
{
    if (!script)
        return std::nullopt;
    std::string text(header.utf8());
    text += ' ';
    text += attributeLines(attributes);
    text += ' ';
    text += script->utf8();
    // From UTF-16, so that a NUL inside a text does not end the script.
    std::u16string units = fnd::String(std::move(text)).utf16();
    JSStringRef source = JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(units.data()), units.size());

    TRScriptEngine& engine = TRScriptEngine::shared();
    const double limit = scriptTimeLimit();
    std::optional<std::string> result;
    bool timedOut;
    {
        std::lock_guard guard(engine.lock);
        engine.timedOut.store(false, std::memory_order_relaxed);
        JSContextGroupSetExecutionTimeLimit(engine.group, limit, terminateTRScript, &engine);
        JSValueRef value = JSEvaluateScript(engine.context, source, nullptr, nullptr, 0, nullptr);
        if (value) {
            if (JSStringRef string = JSValueToStringCopy(engine.context, value, nullptr)) {
                result = scriptStringText(string);
                JSStringRelease(string);
            }
        }
        timedOut = engine.timedOut.load(std::memory_order_relaxed);
    }
    JSStringRelease(source);
    if (timedOut) {
        fnd::log("TRUtilities: a script was stopped after running past its time limit of %g s", limit);
        return std::nullopt;
    }
    if (!result)
        return std::nullopt;
    return fnd::String("(" + *result + ")");
}
