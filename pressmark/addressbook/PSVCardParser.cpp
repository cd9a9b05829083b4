// The vCard reader's property layer (see PSVCardParser.hpp): the card's
// frame and version, value escapes and components, and the mapping of the
// card's properties to person properties.

#include "pressmark/addressbook/PSVCardParser.hpp"

#include "fnd/Array.hpp"
#include "fnd/String.hpp"
#include "pressmark/addressbook/PSContactSource.hpp"
#include "pressmark/addressbook/detail/VCardContentLines.hpp"

#include <algorithm>
#include <string>
#include <vector>

using pmvcard::detail::ContentLine;

namespace {

// Every fault carries the same code, 1, so the description is what tells them apart.
fnd::Ref<fnd::Error> malformedCard(const std::string& fault)
{
    return fnd::Error::create(fnd::String(PSVCardErrorDomain), 1,
        fnd::Dictionary::create({ { fnd::Value(fnd::NSLocalizedDescriptionKey),
            fnd::Value("malformed vCard: " + fault) } }));
}

// Changes ASCII letters only, whatever the locale, so the bytes of multi-byte UTF-8 characters
// pass through untouched.
std::string lower(std::string_view text)
{
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
        [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return result;
}

// Line breaks are not trimmed. The result is a view into the caller's text and must not outlive
// it.
std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Splits at every `separator` that no backslash escapes; escapes stay.
std::vector<std::string_view> splitUnescaped(std::string_view value, char separator)
{
    // There is at least one part, even for an empty value, which is why callers may use front() or
    // components[0] unchecked. Split at commas, "a\,b,c" gives "a\,b" and "c". The parts are views
    // into the value.
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\') {
            // Steps over the escaped character as well, so an escaped backslash does not go on to
            // escape the separator after it. A lone backslash at the end just ends the scan and
            // stays in the last part.
            ++i;
            continue;
        }
        if (value[i] == separator) {
            parts.push_back(value.substr(start, i - start));
            start = i + 1;
        }
    }
    parts.push_back(value.substr(start));
    return parts;
}

// Text escapes: \\ \, \; \n \N; any other escaped character stands for itself.
std::string unescapeText(std::string_view value)
{
    std::string result;
    result.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        // A backslash with nothing after it is kept as it is, which also keeps the read of the
        // next character inside the value.
        if (value[i] != '\\' || i + 1 == value.size()) {
            result.push_back(value[i]);
            continue;
        }
        char next = value[++i];
        result.push_back(next == 'n' || next == 'N' ? '\n' : next);
    }
    return result;
}

// A component that may hold a comma-separated list: its unescaped items
// joined by `glue`, empty items left out.
std::string componentText(std::string_view component, std::string_view glue)
{
    std::string result;
    // Splitting comes before unescaping; the other way round, an escaped comma would look like a
    // separator. With a blank as glue, "Ann, ,Mary\, Jo" becomes "Ann Mary, Jo".
    for (std::string_view item : splitUnescaped(component, ',')) {
        std::string text = unescapeText(trimmed(item));
        if (text.empty())
            continue;
        if (!result.empty())
            result.append(glue);
        result.append(text);
    }
    return result;
}

// Gathers one card into a property dictionary. For each line, decodeValue comes first and add
// takes its result; finish comes once, after the last line. Single values go straight into
// properties_, where the first non-empty one wins, while addresses, phones, e-mails and web
// addresses collect in lists that finish puts in place.
class CardReader {
public:
    explicit CardReader(bool version4)
        : version4_(version4)
    {
    }

    // The line's value as UTF-8 text; false when its bytes are not valid in
    // the card's character set.
    bool decodeValue(const ContentLine& line, std::string& text) const
    {
        // CHARSET counts in a 3.0 card only, and the first one given decides. A 3.0 card without
        // it, like any 4.0 card, must be valid UTF-8.
        if (!version4_) {
            std::vector<std::string> charsets = line.parameterValues("CHARSET");
            if (!charsets.empty())
                return pmvcard::detail::convertToUTF8(line.value, charsets.front(), text);
        }
        if (!pmvcard::detail::isValidUTF8(line.value))
            return false;
        text = line.value;
        return true;
    }

    // The lower-case TYPE values, also those of a quoted comma list.
    std::vector<std::string> types(const ContentLine& line) const
    {
        std::vector<std::string> result;
        for (const std::string& value : line.parameterValues("TYPE")) {
            // Caret escapes exist in 4.0 parameters only; in a 3.0 card a caret is an ordinary
            // character. Decoding comes before the split at commas, and the values "HOME,,Fax"
            // yield "home" and "fax".
            std::string decoded = version4_ ? pmvcard::detail::decodeCaretEncoding(value) : value;
            for (std::string_view item : splitUnescaped(decoded, ','))
                if (!trimmed(item).empty())
                    result.push_back(lower(trimmed(item)));
        }
        return result;
    }

    void add(const ContentLine& line, const std::string& value)
    {
        // Binary or other transfer encodings carry nothing a person keeps here.
        if (!line.parameterValues("ENCODING").empty())
            return;
        // Names are compared exactly, so they must arrive in upper case. Names not listed, VERSION
        // among them, are ignored, and so is a second FN once the first gave text. Of a NICKNAME
        // list the first item is used: "Bob,Bobby" gives "Bob". A NOTE is not trimmed, since its
        // blanks may be part of the text.
        const std::string& name = line.name;
        if (name == "N")
            addName(value);
        else if (name == "FN" && formattedName_.empty())
            formattedName_ = unescapeText(trimmed(value));
        else if (name == "NICKNAME")
            setOnce(
                PSContactNicknameProperty, componentText(splitUnescaped(value, ',').front(), ""));
        else if (name == "ORG")
            addOrganization(value);
        else if (name == "TITLE")
            setOnce(PSContactJobTitleProperty, unescapeText(trimmed(value)));
        else if (name == "NOTE")
            setOnce(PSContactNoteProperty, unescapeText(value));
        else if (name == "ADR")
            addAddress(line, value);
        else if (name == "TEL")
            addMultiValue(*phones_, phoneLabel(types(line)), phoneNumber(line, value));
        else if (name == "EMAIL")
            addMultiValue(*emails_, placeLabel(types(line)), unescapeText(trimmed(value)));
        else if (name == "URL")
            addMultiValue(*urls_, placeLabel(types(line)), std::string(trimmed(value)));
    }

    // Has to wait for the whole card, because FN may stand before the N or ORG line that decides
    // whether it is needed.
    fnd::Ref<fnd::Dictionary> finish()
    {
        // A card without structured names (a 4.0 card may have only FN) keeps
        // its formatted name as the first name, unless it only names the
        // organisation.
        bool hasName = properties_->containsKey(fnd::Value(PSContactFirstNameProperty))
            || properties_->containsKey(fnd::Value(PSContactLastNameProperty));
        fnd::Value organization
            = properties_->objectForKey(fnd::Value(PSContactOrganizationProperty));
        // FN "Print Shop" with ORG "Print Shop;Sales" sets no first name, as the organisation
        // already says it. FN "Jane Doe" without a usable N becomes the first name as a whole,
        // with no attempt to split it.
        if (!hasName && !formattedName_.empty()
            && !(organization && organization.stringValue().utf8() == formattedName_))
            setOnce(PSContactFirstNameProperty, formattedName_);
        setList(PSContactAddressProperty, addresses_);
        setList(PSContactPhoneProperty, phones_);
        setList(PSContactEmailProperty, emails_);
        setList(PSContactURLsProperty, urls_);
        return fnd::dynamicRefCast<fnd::Dictionary>(properties_->copy());
    }

private:
    // An empty text does not take the key, so a later line with the same property can still fill
    // it.
    void setOnce(std::string_view key, const std::string& text)
    {
        if (text.empty() || properties_->containsKey(fnd::Value(key)))
            return;
        properties_->setObject(fnd::Value(text), fnd::Value(key));
    }

    // An empty list leaves its key out, so a person never shows a list property without entries.
    void setList(std::string_view key, const fnd::Ref<fnd::Array>& list)
    {
        if (!list->isEmpty())
            properties_->setObject(fnd::Value(list->copy()), fnd::Value(key));
    }

    // The table follows the order of the N value, last name first: "Doe;Jane;;Dr.;" sets Last,
    // First and Title and leaves Middle and Suffix out. Components past the fifth are ignored. As
    // each part goes through setOnce, a second N line can only fill gaps.
    void addName(std::string_view value)
    {
        static constexpr std::string_view keys[]
            = { PSContactLastNameProperty, PSContactFirstNameProperty, PSContactMiddleNameProperty,
                  PSContactTitleProperty, PSContactSuffixProperty };
        std::vector<std::string_view> components = splitUnescaped(value, ';');
        for (size_t i = 0; i < components.size() && i < std::size(keys); ++i)
            setOnce(keys[i], componentText(components[i], " "));
    }

    // Commas are no separators here, so a name such as "Smith, Ltd" stays whole. Units after the
    // second component are ignored.
    void addOrganization(std::string_view value)
    {
        std::vector<std::string_view> components = splitUnescaped(value, ';');
        setOnce(PSContactOrganizationProperty, unescapeText(trimmed(components[0])));
        if (components.size() > 1)
            setOnce(PSContactDepartmentProperty, unescapeText(trimmed(components[1])));
    }

    // The position in the table is the position in the ADR value. ";;Mill Lane,Floor 2;Anytown;;;"
    // gives a Street of two lines and a City; the empty components leave no key.
    void addAddress(const ContentLine& line, std::string_view value)
    {
        static constexpr std::string_view keys[] = { PSContactAddressPOBoxKey,
            PSContactAddressExtendedKey, PSContactAddressStreetKey, PSContactAddressCityKey,
            PSContactAddressStateKey, PSContactAddressZIPKey, PSContactAddressCountryKey };
        std::vector<std::string_view> components = splitUnescaped(value, ';');
        auto address = fnd::Dictionary::createMutable();
        for (size_t i = 0; i < components.size() && i < std::size(keys); ++i) {
            // Street lines may be a list; each becomes a line of the street.
            std::string text
                = componentText(components[i], keys[i] == PSContactAddressStreetKey ? "\n" : " ");
            if (!text.empty())
                address->setObject(fnd::Value(text), fnd::Value(keys[i]));
        }
        // An ADR made of separators alone would otherwise add an entry with a label and an empty
        // address.
        if (address->isEmpty())
            return;
        addresses_->addObject(fnd::Value(fnd::Dictionary::create(
            { { fnd::Value(PSContactMultiValueLabelKey), fnd::Value(placeLabel(types(line))) },
                { fnd::Value(PSContactMultiValueValueKey), fnd::Value(address->copy()) } })));
    }

    // A 4.0 number may be a "tel:" URI; its parameters (";ext=") are dropped.
    std::string phoneNumber(const ContentLine& line, std::string_view value) const
    {
        std::string_view text = trimmed(value);
        // Either the prefix or VALUE=uri marks a URI, in both card versions. "tel:555-0100;ext=12"
        // becomes "555-0100", while a plain number is unescaped and keeps a semicolon.
        bool uri = lower(text.substr(0, 4)) == "tel:";
        for (const std::string& kind : line.parameterValues("VALUE"))
            uri = uri || lower(kind) == "uri";
        if (!uri)
            return unescapeText(text);
        if (lower(text.substr(0, 4)) == "tel:")
            text.remove_prefix(4);
        // Without a semicolon, find answers npos and substr takes the whole rest.
        return std::string(text.substr(0, text.find(';')));
    }

    static bool has(const std::vector<std::string>& types, std::string_view type)
    {
        return std::find(types.begin(), types.end(), type) != types.end();
    }

    // Work wins when a line carries both types.
    static std::string placeLabel(const std::vector<std::string>& types)
    {
        if (has(types, "work"))
            return "work";
        if (has(types, "home"))
            return "home";
        return "other";
    }

    // The kind of device is tested before the place: "work,cell" gives "mobile" and "fax,home"
    // gives "home fax". A line with just "voice" ends as "other".
    static std::string phoneLabel(const std::vector<std::string>& types)
    {
        if (has(types, "cell"))
            return "mobile";
        if (has(types, "pager"))
            return "pager";
        if (has(types, "fax"))
            return has(types, "work") ? "work fax" : has(types, "home") ? "home fax" : "fax";
        if (has(types, "work") || has(types, "home"))
            return placeLabel(types);
        return has(types, "main") ? "main" : "other";
    }

    // Skipping empty values here is what keeps a list empty when its lines carried no text, so
    // that setList can leave the key out.
    static void addMultiValue(fnd::Array& list, const std::string& label, const std::string& value)
    {
        if (value.empty())
            return;
        list.addObject(fnd::Value(fnd::Dictionary::create(
            { { fnd::Value(PSContactMultiValueLabelKey), fnd::Value(label) },
                { fnd::Value(PSContactMultiValueValueKey), fnd::Value(value) } })));
    }

    bool version4_;
    // Held apart from properties_ until finish, since storing it at once as the first name would
    // block the one from a later N line.
    std::string formattedName_;
    fnd::Ref<fnd::Dictionary> properties_ = fnd::Dictionary::createMutable();
    fnd::Ref<fnd::Array> addresses_ = fnd::Array::createMutable();
    fnd::Ref<fnd::Array> phones_ = fnd::Array::createMutable();
    fnd::Ref<fnd::Array> emails_ = fnd::Array::createMutable();
    fnd::Ref<fnd::Array> urls_ = fnd::Array::createMutable();
};

// The value may differ in case and have blanks around it, so "BEGIN: vCard" passes; the name has
// to match exactly.
bool isFrameLine(const ContentLine& line, std::string_view name)
{
    return line.name == name && lower(trimmed(line.value)) == "vcard";
}

} // namespace

// The frame, version and required names are checked before any property is read. Each fault gives
// nil, also one found halfway through the properties, so a caller never gets part of a card.
fnd::Ref<fnd::Dictionary> PSVCardParser::propertiesFromVCard(
    std::string_view bytes, fnd::Ref<fnd::Error>* outError)
{
    // Fills the error and gives the null result in one step, so that each check below can return
    // it directly.
    auto fail = [&](const std::string& fault) {
        fnd::Error::fill(outError, malformedCard(fault));
        return fnd::Ref<fnd::Dictionary>();
    };
    std::string text;
    if (!pmvcard::detail::normalizeEncoding(bytes, text))
        return fail("ill-formed UTF-16 text");
    std::vector<ContentLine> lines;
    std::string fault;
    if (!pmvcard::detail::readContentLines(text, lines, fault))
        return fail(fault);
    if (lines.empty() || !isFrameLine(lines[0], "BEGIN"))
        return fail("the text does not start with BEGIN:VCARD");

    // The first card's lines: up to its END (a later card is not read).
    size_t end = 1;
    // Stops at the first END whatever its value; the check after the loop demands that it says
    // VCARD. The BEGIN test refuses nested cards and also a card that lacks its END before the
    // next one starts.
    while (end < lines.size() && lines[end].name != "END") {
        if (lines[end].name == "BEGIN")
            return fail("line " + std::to_string(lines[end].lineNumber) + ": BEGIN inside a card");
        ++end;
    }
    // The bounds test has to come first: without an END line, end is one past the last element.
    if (end == lines.size() || !isFrameLine(lines[end], "END"))
        return fail("no END:VCARD");

    // Points into lines, which must not change from here on, as growing the vector would leave the
    // pointer dangling.
    const ContentLine* version = nullptr;
    bool named = false;
    for (size_t i = 1; i < end; ++i) {
        if (lines[i].name == "VERSION") {
            if (version)
                return fail("line " + std::to_string(lines[i].lineNumber) + ": a second VERSION");
            version = &lines[i];
        }
        named = named || lines[i].name == "FN" || lines[i].name == "N";
    }
    if (!version)
        return fail("no VERSION");
    std::string_view versionText = trimmed(version->value);
    // The version is cut to 16 characters for the message, so a long value does not end up whole
    // in the error text.
    if (versionText != "3.0" && versionText != "4.0")
        return fail("version " + std::string(versionText.substr(0, 16)) + " is not 3.0 or 4.0");
    bool version4 = versionText == "4.0";
    // In a 4.0 card VERSION must follow BEGIN directly, while a 3.0 card may have it on any line
    // before END. lines[1] exists here because a VERSION was found at index 1 or later.
    if (version4 && version != &lines[1])
        return fail("a 4.0 card does not begin with its VERSION");
    if (!named)
        return fail("no FN or N");

    CardReader reader(version4);
    for (size_t i = 1; i < end; ++i) {
        std::string value;
        // Decoding covers all lines between BEGIN and END, so bad bytes in a property that add
        // would ignore still refuse the card.
        if (!reader.decodeValue(lines[i], value))
            return fail("line " + std::to_string(lines[i].lineNumber)
                + ": characters not valid in the card's character set");
        reader.add(lines[i], value);
    }
    return reader.finish();
}

fnd::Ref<fnd::Dictionary> PSVCardParser::propertiesFromVCardData(
    const fnd::Data& data, fnd::Ref<fnd::Error>* outError)
{
    // The length is passed along, so a zero byte in the data does not cut the text short, as it
    // would if it were taken for a C string.
    return propertiesFromVCard(
        std::string_view(reinterpret_cast<const char*>(data.bytes()), data.length()), outError);
}
