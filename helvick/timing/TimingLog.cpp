// The timing log: flags in the defaults, lines to standard error and the
// "General.log" file.

#include "helvick/timing/TimingLog.hpp"

#include "fnd/Dictionary.hpp"
#include "fnd/FileManager.hpp"
#include "fnd/Number.hpp"
#include "fnd/Path.hpp"
#include "fnd/UserDefaults.hpp"

#include <cstdio>
#include <mutex>
#include <string>

namespace {

// Formats timing measurements and writes each one to standard error and, while a log file is open,
// to that file as an XML element. The flag functions read and write a dictionary in the user
// defaults; the text functions here do not look at it, so the flag must be checked by their
// caller, as the header's templates do. One mutex covers the file pointer from opening through
// writing and flushing to closing.
constexpr const char* kLogFlagsKey = "logFlags";
constexpr const char* kLogSeparator = "==================================\n";

std::mutex& timingLogMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Non-null exactly while a log is open; logToFile alone changes it.
FILE* s_logFileDescriptor = nullptr; // guarded by timingLogMutex()

std::string timingNumber(double value)
{
    // Room for the longest "%f" result: the largest double has 309 digits before the point, and
    // sign, point and six decimals bring it to 317.
    char text[512];
    std::snprintf(text, sizeof text, "%f", value);
    return text;
}

// XML attribute text: the five markup characters as entities.
std::string xmlAttribute(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    // One pass over the input, so the ampersand of an entity just added is not escaped again.
    // Bytes of multi-byte UTF-8 characters match no case and pass unchanged.
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

void writeTimingLine(const std::string& stderrLine, std::string_view instrument, std::string_view key, double value,
    std::string_view comment)
{
    // Held across both writes, so the two outputs keep the same order and the file cannot be
    // closed between the test and the write.
    std::lock_guard<std::mutex> lock(timingLogMutex());
    std::fputs(stderrLine.c_str(), stderr);
    if (s_logFileDescriptor) {
        const std::string line = "<Measurement instrument=\"" + xmlAttribute(instrument) + "\" key=\"" + xmlAttribute(key)
            + "\" value=\"" + timingNumber(value) + "\" comment=\"" + xmlAttribute(comment) + "\"/>\n";
        std::fputs(line.c_str(), s_logFileDescriptor);
    }
}

} // namespace

bool logFlagForKey(const fnd::String& key)
{
    auto flags = fnd::UserDefaults::standard().objectForKey(kLogFlagsKey).asDictionary();
    return flags && flags->objectForKey(key).boolValue();
}

void setLogFlagForKey(bool flag, const fnd::String& key)
{
    auto& defaults = fnd::UserDefaults::standard();
    auto stored = defaults.objectForKey(kLogFlagsKey).asDictionary();
    // The change is made in a mutable copy and stored back whole, which keeps the other keys.
    auto flags = stored ? fnd::dynamicRefCast<fnd::Dictionary>(stored->mutableCopy()) : fnd::Dictionary::createMutable();
    flags->setObject(fnd::Value(flag), key);
    defaults.setObject(flags, kLogFlagsKey);
}

void logTimeForKeyText(const fnd::String& key, double value, const fnd::String& unit, const fnd::String& description)
{
    const std::string line = key.str() + "\t" + description.str() + "\t" + timingNumber(value) + "\t" + unit.str() + "\n";
    writeTimingLine(line, key.utf8(), description.utf8(), value, unit.utf8());
}

void logTimeForKeyWithDescriptionText(const fnd::String& key, double value, uint64_t count, const fnd::String& unit,
    const fnd::String& itemName, const fnd::String& description)
{
    // For example, 3.0 ms over 4 tiles adds "0.750000" and "ms/tile" to the line.
    const double perItem = value / double(count); // a count of 0 prints the C library's inf or nan
    const std::string line = key.str() + "\t" + description.str() + "\t" + timingNumber(value) + "\t" + unit.str() + "\t"
        + timingNumber(perItem) + "\t" + unit.str() + "/" + itemName.str() + "\n";
    // The file element has no field for the item name or the description, so they are folded into
    // the key and the comment.
    const std::string fileKey = key.str() + itemName.str();
    const std::string comment = unit.str() + " " + description.str();
    writeTimingLine(line, key.utf8(), fileKey, value, comment);
}

void logFlush()
{
    std::lock_guard<std::mutex> lock(timingLogMutex());
    if (s_logFileDescriptor)
        std::fflush(s_logFileDescriptor);
}

void logToFile(const std::optional<fnd::String>& folder)
{
    std::lock_guard<std::mutex> lock(timingLogMutex());
    if (!folder) {
        // Closing twice must not print a second end notice.
        if (!s_logFileDescriptor)
            return;
        std::fputs(kLogSeparator, stderr);
        std::fputs("end logging\n", stderr);
        // Closing writes out buffered lines. The pointer is cleared at once so that later lines
        // skip the file and a new one can be opened.
        std::fclose(s_logFileDescriptor);
        s_logFileDescriptor = nullptr;
        return;
    }
    // A second folder is ignored while a log is open, even a different one; the log has to be
    // closed first.
    if (s_logFileDescriptor)
        return;
    const fnd::String expanded = fnd::path::expandTilde(*folder);
    // The result is not examined here: if the folder cannot be made, fopen fails below and the log
    // stays closed.
    fnd::FileManager::defaultManager().createDirectoryAtPath(expanded, true, nullptr, nullptr);
    const fnd::String file = fnd::path::appendingPathComponent(expanded, "General.log");
    // Mode "a" keeps the lines of earlier sessions, and "e" keeps the descriptor from being
    // inherited by programs this process executes.
    s_logFileDescriptor = std::fopen(file.c_str(), "ae");
    if (!s_logFileDescriptor)
        return;
    // Printed only after the file has opened, so the notice never names a log that is not being
    // written.
    std::fputs(kLogSeparator, stderr);
    std::fprintf(stderr, "log to file: %s\n", file.c_str());
}
