// TRUtilities: attributed strings to and from the attributed text structure
// of compositions, and the library's two debug printers.

#include "TavoloRenderer/Source/descriptions/TRUtilities.hpp"

#include "fnd/Array.hpp"
#include "fnd/AttributedString.hpp"
#include "fnd/Log.hpp"

#include "qc/Structure.hpp"

#include <string>

namespace {

// The attributes member of a run as a dictionary; null when it is neither
// a structure nor a dictionary.
fnd::Ref<fnd::Dictionary> runAttributes(const fnd::Value& member)
{
    if (auto structure = member.as<qc::Structure>())
        return structure->dictionaryRepresentation();
    return member.asDictionary();
}

// A run member as the structure or dictionary holding "string" and "attributes".
bool readTextRun(const fnd::Value& run, fnd::Value& string, fnd::Value& attributes)
{
    if (auto structure = run.as<qc::Structure>()) {
        string = structure->memberForKey("string");
        attributes = structure->memberForKey("attributes");
        return true;
    }
    if (auto dictionary = run.asDictionary()) {
        string = dictionary->objectForKey(fnd::Value("string"));
        attributes = dictionary->objectForKey(fnd::Value("attributes"));
        return true;
    }
    return false;
}

} // namespace

fnd::Ref<qc::Structure> TRUtilities::attributedTextWithAttributedString(const fnd::AttributedString& string)
{
    auto runs = fnd::Array::createMutable();
    const size_t length = string.length();
    size_t index = 0;
    while (index < length) {
        fnd::Range range;
        fnd::Ref<fnd::Dictionary> attributes = string.attributesAtIndex(index, &range);
        if (range.length == 0)
            break; // an attribute store always covers the index; never loop in place
        auto run = fnd::Dictionary::create({
            { fnd::Value("string"), fnd::Value(string.string().substring(range)) },
            { fnd::Value("attributes"), fnd::Value(qc::Structure::createWithDictionary(*attributes)) },
        });
        runs->addObject(fnd::Value(qc::Structure::createWithDictionary(*run)));
        index = range.location + range.length;
    }
    return qc::Structure::createWithArray(*runs);
}

fnd::Ref<fnd::AttributedString> TRUtilities::attributedStringWithAttributedText(const qc::Structure& text)
{
    auto result = fnd::AttributedString::createMutable();
    for (size_t i = 0; i < text.count(); ++i) {
        fnd::Value string, attributes;
        if (!readTextRun(text.memberAtIndex(i), string, attributes) || !string.isString())
            continue;
        result->appendAttributedString(*fnd::AttributedString::create(string.asString(), runAttributes(attributes)));
    }
    return result;
}

extern "C" void print3DcolorVertex(int endIndex, int* remaining, const float* buffer)
{
    if (!remaining || !buffer)
        return;
    std::string line = "->";
    for (int i = 0; i < 11; ++i) {
        const int index = endIndex - *remaining;
        if (index < 0)
            break;
        line += fnd::format("%4.2f ", static_cast<double>(buffer[index])).utf8();
        --*remaining;
    }
    fnd::logText(line);
}

extern "C" void printBuffer(const float*, int) { }
