/*
 * Passes lines to the log, and turns the exception being handled into one such line by rethrowing
 * it to learn its type.
 */
#include "ThreadsLog.hpp"

#include "fnd/Exception.hpp"
#include "fnd/Log.hpp"

#include <string>

namespace fnd::detail {

void logThreads(std::string_view line)
{
    fnd::logText(line);
}

void logCaughtException(std::string_view where) noexcept
{
    try {
        std::string text = "Exception!!!: ";
        try {
            // With no exception in flight, this would end the process through std::terminate.
            throw;
        } catch (const Exception& e) {
            text += e.description().utf8();
        } catch (const std::exception& e) {
            text += e.what();
        } catch (...) {
            text += "unknown exception";
        }
        text += " (in ";
        text += where;
        text += ")";
        logThreads(text);
    } catch (...) {
        // Logging must never throw out of a loop.
    }
}

} // namespace fnd::detail
