/*
 * Keeps one evaluator for the process behind a mutex. Evaluation copies it under the lock and
 * calls the copy after unlocking, so a running script neither blocks a replacement nor loses its
 * function to one.
 */
#include "TavoloProducer/catalogues/common/TPScriptEvaluator.hpp"

#include <mutex>
#include <utility>

namespace {

std::mutex sEvaluatorLock;
TPScriptEvaluator sEvaluator; // guarded by sEvaluatorLock

} // namespace

TPScriptEvaluator TPSetScriptEvaluator(TPScriptEvaluator evaluator)
{
    std::lock_guard guard(sEvaluatorLock);
    return std::exchange(sEvaluator, std::move(evaluator));
}

std::optional<fnd::String> TPEvaluateScript(
    const fnd::String& script, const fnd::String& header, const fnd::Dictionary* attributes)
{
    TPScriptEvaluator evaluator;
    {
        std::lock_guard guard(sEvaluatorLock);
        evaluator = sEvaluator;
    }
    if (!evaluator)
        return std::nullopt;
    return evaluator(script, header, attributes);
}
