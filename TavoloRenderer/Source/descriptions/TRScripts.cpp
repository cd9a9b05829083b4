// TRUtilities: description scripts, evaluated in the renderer's own context
// of the shared script engine (common/script), under its lock and a time
// limit per evaluation.

#include "TavoloRenderer/Source/descriptions/TRUtilities.hpp"

#include "common/script/ScriptEngine.hpp"

#include "fnd/Log.hpp"

double TRUtilities::scriptTimeLimit() { return tavolo::ScriptEngine::shared().timeLimit(); }

void TRUtilities::setScriptTimeLimit(double seconds) { tavolo::ScriptEngine::shared().setTimeLimit(seconds); }

std::optional<fnd::String> TRUtilities::executeScript(
    const std::optional<fnd::String>& script, const fnd::String& header, const fnd::Dictionary* attributes)
{
    if (!script)
        return std::nullopt;
    auto& engine = tavolo::ScriptEngine::shared();
    auto result = engine.evaluate(header.utf8(), attributes, script->utf8());
    if (result.timedOut) {
        fnd::log("TRUtilities: a script was stopped after running past its time limit of %g s", engine.timeLimit());
        return std::nullopt;
    }
    if (!result.text)
        return std::nullopt;
    return fnd::String("(" + *result.text + ")");
}
