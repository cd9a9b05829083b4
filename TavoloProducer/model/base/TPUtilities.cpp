/*
 * Splits combined identifiers at their slashes, runs description scripts in the shared script
 * engine and creates UUID strings. Both identifier methods go through nthPart and differ in what a
 * missing part means. The time limit belongs to the shared engine, so setting it affects every
 * user of that engine.
 */
#include "TavoloProducer/model/base/TPUtilities.hpp"

#include "common/script/ScriptEngine.hpp"

#include "fnd/Log.hpp"
#include "fnd/UUID.hpp"

#include <string>

namespace {

// Parts count from 0. For "a/b/c" and n = 1, start moves from 0 to 2 and the next slash is at 3,
// giving "b". The result is a view into `text` and must not outlive it.
std::string_view nthPart(std::string_view text, size_t n, bool& found)
{
    size_t start = 0;
    for (size_t i = 0; i < n; ++i) {
        const size_t slash = text.find('/', start);
        if (slash == std::string_view::npos) {
            found = false;
            return {};
        }
        start = slash + 1;
    }
    found = true;
    const size_t end = text.find('/', start);
    return text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

} // namespace

std::optional<fnd::String> TPUtilities::idOfCombinedID(const std::optional<fnd::String>& combined)
{
    if (!combined)
        return std::nullopt;
    bool found = false;
    // Part 0 exists in every string, even an empty one, so `found` needs no check.
    return fnd::String(nthPart(combined->utf8(), 0, found));
}

fnd::String TPUtilities::presetIDOfCombinedID(const std::optional<fnd::String>& combined)
{
    bool found = false;
    if (combined) {
        // "blur/soft" gives "soft" and "blur" gives "Default", but "blur/" has a second part that
        // is empty and gives "".
        std::string_view preset = nthPart(combined->utf8(), 1, found);
        if (found)
            return fnd::String(preset);
    }
    return fnd::String("Default");
}

std::optional<fnd::String> TPUtilities::executeScript(
    const std::optional<fnd::String>& script, const fnd::String& header, const fnd::Dictionary* attributes)
{
    if (!script)
        return std::nullopt;
    auto& engine = tavolo::ScriptEngine::shared();
    auto result = engine.evaluate(header.utf8(), attributes, script->utf8());
    if (result.timedOut) {
        fnd::log("TPUtilities: a script was stopped after running past its time limit of %g s", engine.timeLimit());
        return std::nullopt;
    }
    if (!result.text)
        return std::nullopt;
    // The whole value: a cut could split a number or a character.
    return fnd::String("(" + *result.text + ")");
}

double TPUtilities::scriptTimeLimit()
{
    return tavolo::ScriptEngine::shared().timeLimit();
}

void TPUtilities::setScriptTimeLimit(double seconds)
{
    tavolo::ScriptEngine::shared().setTimeLimit(seconds);
}

fnd::String TPUtilities::stringWithNewUUID()
{
    return fnd::UUID::create().string();
}
