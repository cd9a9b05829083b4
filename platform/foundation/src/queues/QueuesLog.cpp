// Logging of exceptions that escape queued work.

#include "QueuesLog.hpp"

#include "fnd/Exception.hpp"
#include "fnd/Log.hpp"

#include <exception>
#include <string>

namespace fnd::detail {

void logQueueException(std::string_view where) noexcept
{
    try {
        std::string text = "Exception!!!: ";
        try {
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
        logText(text);
    } catch (...) {
        // Logging never lets an exception out of a worker.
    }
}

} // namespace fnd::detail
