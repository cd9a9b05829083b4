/*
 * Looks up one number in the engine preferences on each call, with 0 as the fallback.
 */
#include "TavoloProducer/authoring/controller/TPAuthoringPreferences.hpp"

#include "TavoloCore/Source/Library/TCEnginePreferences.hpp"

int64_t TPAuthoringLogLevelFromPreferences()
{
    const fnd::Value level = TCReadEnginePreferences()->objectForKey(fnd::Value("logLevel"));
    return level.isNumber() ? level.integerValue() : 0;
}
