// The vCard reader: folding, parameters, escapes and character sets of 3.0
// and 4.0 cards, and malformed texts that give nil with an error.

#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"
#include "pressmark/addressbook/PSContactSource.hpp"
#include "pressmark/addressbook/PSVCardParser.hpp"

#include <gtest/gtest.h>
#include <string>

namespace {

// The card's properties; a failure reports the reader's error.
fnd::Ref<fnd::Dictionary> parsed(const std::string& card)
{
    // The reader gives its reason through this reference, which goes into the failure message.
    fnd::Ref<fnd::Error> error;
    auto properties = PSVCardParser::propertiesFromVCard(card, &error);
    // ADD_FAILURE lets the function go on and return null, as the ASSERT macros cannot be used
    // where a value is returned. Callers therefore check the result before they read from it.
    if (!properties)
        ADD_FAILURE() << (error ? error->description().str() : "no error");
    return properties;
}

// A missing key gives an empty value, which is false in a condition. Tests for absent properties
// use this helper, since the text alone would not tell absent from empty.
fnd::Value entry(const fnd::Ref<fnd::Dictionary>& card, std::string_view key)
{
    return card->objectForKey(fnd::Value(key));
}

std::string text(const fnd::Ref<fnd::Dictionary>& card, std::string_view key)
{
    return entry(card, key).stringValue().str();
}

// The (label, value text) pairs of a multi-value list of texts.
std::vector<std::pair<std::string, std::string>> list(
    const fnd::Ref<fnd::Dictionary>& card, std::string_view key)
{
    std::vector<std::pair<std::string, std::string>> result;
    // A missing property or one that is no list gives an empty result, and the comparison in the
    // test then reports it.
    if (auto values = entry(card, key).asArray())
        for (const auto& item : *values) {
            // Used unchecked, so each entry must be a dictionary of label and value, as the
            // multi-value format requires.
            auto pair = item.asDictionary();
            result.emplace_back(
                pair->objectForKey(fnd::Value(PSContactMultiValueLabelKey)).stringValue().str(),
                pair->objectForKey(fnd::Value(PSContactMultiValueValueKey)).stringValue().str());
        }
    return result;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(VCardParser, Version3CardWithFoldingEscapesGroupsAndTypes)
{
    // The photo and the X-CUSTOM line are not checked by value; they must simply not disturb the
    // rest. The quoted parameter holds a semicolon and a colon, which would end the parameter or
    // start the value if quotes were ignored.
    const std::string card
        = "BEGIN:VCARD\r\n"
          "VERSION:3.0\r\n"
          "N:Lovelace;Ada;Augusta,King;Countess\\, Lady;\r\n"
          "FN:Ada Lovelace\r\n"
          "ORG:Analytical\\; Engines Ltd;Research\r\n"
          "TITLE:Program\r\n\tmer\r\n"
          "NOTE:first line\\nsecond\\\\line\r\n"
          "item1.ADR;TYPE=WORK,PREF:;Floor 2;12 St James's Square,Back door;Lon\r\n"
          " don;;SW1Y 4JH;United\r\n"
          "  Kingdom\r\n"
          "ADR;TYPE=HOME:;;;;;;\r\n"
          "TEL;TYPE=WORK;TYPE=VOICE:+44 20 7946 0000\r\n"
          "TEL;TYPE=CELL:+44 7700 900000\r\n"
          "TEL;FAX;HOME:+44 20 7946 0001\r\n"
          "EMAIL;TYPE=INTERNET,HOME:ada@example.org\r\n"
          "PHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQSkZJRgABAQ==\r\n"
          "X-CUSTOM;X-PARAM=\"a;b:c\":ignored\r\n"
          "END:VCARD\r\n";
    auto properties = parsed(card);
    ASSERT_TRUE(properties);
    EXPECT_EQ(text(properties, PSContactLastNameProperty), "Lovelace");
    EXPECT_EQ(text(properties, PSContactFirstNameProperty), "Ada");
    // A bare comma separates several middle names, and they are joined with a space.
    EXPECT_EQ(text(properties, PSContactMiddleNameProperty), "Augusta King");
    // The escaped comma belongs to the text, so the fourth part of N remains one title.
    EXPECT_EQ(text(properties, PSContactTitleProperty), "Countess, Lady");
    // The fifth part of N is empty. Such a property is left out and not stored as an empty text.
    EXPECT_FALSE(entry(properties, PSContactSuffixProperty));
    // The escaped semicolon stays in the name, and the plain one after it starts the department.
    EXPECT_EQ(text(properties, PSContactOrganizationProperty), "Analytical; Engines Ltd");
    EXPECT_EQ(text(properties, PSContactDepartmentProperty), "Research");
    // Unfolding removes the line break and the one tab after it, which joins "Program" and "mer".
    EXPECT_EQ(text(properties, PSContactJobTitleProperty), "Programmer");
    // The two escapes must be read in a single pass from left to right: \n becomes a line break
    // and the doubled backslash a single one.
    EXPECT_EQ(text(properties, PSContactNoteProperty), "first line\nsecond\\line");

    // The folded work address; the empty home address is left out.
    auto addresses = entry(properties, PSContactAddressProperty).asArray();
    ASSERT_TRUE(addresses);
    ASSERT_EQ(addresses->count(), 1u);
    auto work = addresses->objectAtIndex(0).asDictionary();
    EXPECT_EQ(work->objectForKey(fnd::Value(PSContactMultiValueLabelKey)).stringValue(), "work");
    auto address = work->objectForKey(fnd::Value(PSContactMultiValueValueKey)).asDictionary();
    ASSERT_TRUE(address);
    EXPECT_EQ(text(address, PSContactAddressExtendedKey), "Floor 2");
    // A comma within the street part starts a new line of the street.
    EXPECT_EQ(text(address, PSContactAddressStreetKey), "12 St James's Square\nBack door");
    // The fold falls in the middle of a word, and its single space belongs to the fold, not to the
    // text.
    EXPECT_EQ(text(address, PSContactAddressCityKey), "London");
    EXPECT_EQ(text(address, PSContactAddressZIPKey), "SW1Y 4JH");
    // The continuation line starts with two spaces. Only the first is removed, so the second still
    // parts the two words.
    EXPECT_EQ(text(address, PSContactAddressCountryKey), "United Kingdom");
    EXPECT_FALSE(entry(address, PSContactAddressPOBoxKey));
    EXPECT_FALSE(entry(address, PSContactAddressStateKey));

    // WORK with VOICE is labelled plain "work", CELL becomes "mobile", and FAX with HOME is
    // combined into "home fax" even though these two stand there without "TYPE=".
    EXPECT_EQ(list(properties, PSContactPhoneProperty),
        (Pairs { { "work", "+44 20 7946 0000" }, { "mobile", "+44 7700 900000" },
            { "home fax", "+44 20 7946 0001" } }));
    // INTERNET says nothing about the place, so the label comes from HOME.
    EXPECT_EQ(list(properties, PSContactEmailProperty), (Pairs { { "home", "ada@example.org" } }));
}

TEST(VCardParser, Version4CardWithURIsQuotedTypesCaretsAndFoldedCharacters)
{
    // "Zoë" is folded inside its two-byte "ë"; N is absent, so FN names the person.
    const std::string card = "BEGIN:VCARD\n"
                             "VERSION:4.0\n"
                             "FN:Zo\xC3\n"
                             " \xAB Weiß\n"
                             "ADR;LABEL=\"^'Main^' St^nFloor ^^2\";TYPE=\"home,pref\":;;1 Main "
                             "St;Springfield;IL;62704;USA\n"
                             "TEL;VALUE=uri;TYPE=\"voice,cell\":tel:+1-555-555-0100;ext=12\n"
                             "TEL;VALUE=uri;TYPE=work:tel:+1-555-555-0199\n"
                             "EMAIL;TYPE=work:zoe@example.com\n"
                             "URL:https://example.com/zoe\n"
                             "END:VCARD\n";
    // The lines of this card end in a bare line feed, which the reader accepts as well as CR LF.
    auto properties = parsed(card);
    ASSERT_TRUE(properties);
    // The fold splits the bytes C3 AB, so lines have to be joined as bytes before the text is
    // decoded. The formatted name goes whole into the first name and is not split at the space.
    EXPECT_EQ(text(properties, PSContactFirstNameProperty), "Zo\xC3\xAB Wei\xC3\x9F");
    EXPECT_FALSE(entry(properties, PSContactLastNameProperty));
    // The "tel:" scheme and the ";ext=12" parameter are taken off the number. The quoted
    // "voice,cell" counts as two types, of which cell gives the label.
    EXPECT_EQ(list(properties, PSContactPhoneProperty),
        (Pairs { { "mobile", "+1-555-555-0100" }, { "work", "+1-555-555-0199" } }));
    EXPECT_EQ(list(properties, PSContactEmailProperty), (Pairs { { "work", "zoe@example.com" } }));
    // An entry without a type gets the label "other".
    EXPECT_EQ(list(properties, PSContactURLsProperty),
        (Pairs { { "other", "https://example.com/zoe" } }));
    auto home
        = entry(properties, PSContactAddressProperty).asArray()->objectAtIndex(0).asDictionary();
    // The quoted list "home,pref" gives "home", and the LABEL text before it, with its caret
    // escapes, does not upset the reading of the parameters.
    EXPECT_EQ(home->objectForKey(fnd::Value(PSContactMultiValueLabelKey)).stringValue(), "home");
    auto address = home->objectForKey(fnd::Value(PSContactMultiValueValueKey)).asDictionary();
    EXPECT_EQ(text(address, PSContactAddressStateKey), "IL");
    EXPECT_EQ(text(address, PSContactAddressCountryKey), "USA");
}

TEST(VCardParser, CharacterSetsFromByteOrderMarksAndTheCharsetParameter)
{
    // N has only two of its five parts here, which is enough.
    const std::string body
        = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:M\xC3\xBCller;J\xC3\xB6rg\r\nEND:VCARD\r\n";
    // UTF-16 little endian with its mark, built from the UTF-8 text.
    std::string utf16 = "\xFF\xFE";
    for (char32_t c : std::u32string {
             U"BEGIN:VCARD\r\nVERSION:4.0\r\nN:M\u00FCller;J\u00F6rg;;;\r\nEND:VCARD\r\n" }) {
        // Low byte first, as the mark FF FE announces: U+00FC is written as FC 00. Two bytes per
        // character suffice, since each character of this text lies below U+10000.
        utf16.push_back(char(c & 0xFF));
        utf16.push_back(char(c >> 8));
    }
    // The same person in four encodings, so one pair of expected UTF-8 names fits each row. In
    // ISO-8859-1 the letter ü is the single byte FC, which would be invalid as UTF-8; only the
    // CHARSET parameter makes that row readable.
    struct Case {
        const char* label;
        std::string bytes;
    } cases[] = {
        { "UTF-8 without a mark", body },
        { "UTF-8 with its mark", "\xEF\xBB\xBF" + body },
        { "UTF-16 with its mark", utf16 },
        { "3.0 CHARSET=ISO-8859-1",
            "BEGIN:VCARD\r\nVERSION:3.0\r\nN;CHARSET=ISO-8859-1:M\xFCller;J\xF6rg\r\nEND:"
            "VCARD\r\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto properties = parsed(c.bytes);
        ASSERT_TRUE(properties);
        EXPECT_EQ(text(properties, PSContactLastNameProperty), "M\xC3\xBCller");
        EXPECT_EQ(text(properties, PSContactFirstNameProperty), "J\xC3\xB6rg");
    }
}

TEST(VCardParser, MalformedTextsGiveNilAndAnError)
{
    // A valid beginning, so that each row built on it fails because of what follows.
    const std::string head = "BEGIN:VCARD\r\nVERSION:3.0\r\n";
    // C3 28 lacks a continuation byte, C0 AF is a two-byte form of "/", and ED A0 80 encodes the
    // surrogate U+D800. Literals are split after \x01 and \xFE because a hex escape would swallow
    // the letters behind it. The lengths 9 and 7 are given because a plain C string would end at
    // its first NUL.
    struct Case {
        const char* label;
        std::string bytes;
    } cases[] = {
        { "empty", "" },
        { "only blank lines", "\r\n\r\n" },
        { "plain text", "Dear Ada,\nplease ship the prints.\n" },
        { "no END", head + "FN:Ada\r\n" },
        { "another object", "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nEND:VCALENDAR\r\n" },
        { "no VERSION", "BEGIN:VCARD\r\nFN:Ada\r\nEND:VCARD\r\n" },
        { "version 2.1", "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Ada\r\nEND:VCARD\r\n" },
        { "4.0 VERSION not first", "BEGIN:VCARD\r\nFN:Ada\r\nVERSION:4.0\r\nEND:VCARD\r\n" },
        { "two VERSIONs", head + "VERSION:3.0\r\nFN:Ada\r\nEND:VCARD\r\n" },
        { "BEGIN inside a card", head + "BEGIN:VCARD\r\nFN:Ada\r\nEND:VCARD\r\n" },
        { "END of something else", head + "FN:Ada\r\nEND:VCALENDAR\r\n" },
        { "no FN or N", head + "EMAIL:ada@example.org\r\nEND:VCARD\r\n" },
        { "line without a colon", head + "FN Ada\r\nEND:VCARD\r\n" },
        { "unterminated quote", head + "FN;X=\"abc:Ada\r\nEND:VCARD\r\n" },
        { "empty parameter name", head + "FN;=x:Ada\r\nEND:VCARD\r\n" },
        { "group without a name", head + "item1.:Ada\r\nEND:VCARD\r\n" },
        { "continuation first", " BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ada\r\nEND:VCARD\r\n" },
        { "control character",
            head
                + "FN:A\x01"
                  "da\r\nEND:VCARD\r\n" },
        { "NUL byte", head + std::string("FN:A\0da\r\n", 9) + "END:VCARD\r\n" },
        { "invalid UTF-8", head + "FN:Ada \xC3\x28\r\nEND:VCARD\r\n" },
        { "overlong UTF-8", head + "FN:\xC0\xAF\r\nEND:VCARD\r\n" },
        { "UTF-8 surrogate", head + "FN:\xED\xA0\x80\r\nEND:VCARD\r\n" },
        { "unknown CHARSET", head + "FN;CHARSET=X-NO-SUCH-SET:Ada\r\nEND:VCARD\r\n" },
        { "bytes invalid in the CHARSET", head + "FN;CHARSET=US-ASCII:Ad\xE9\r\nEND:VCARD\r\n" },
        { "odd UTF-16",
            std::string("\xFF\xFE"
                        "B\0E\0G",
                7) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh reference for each row, so an error left from the row before cannot satisfy the
        // check below.
        fnd::Ref<fnd::Error> error;
        EXPECT_FALSE(PSVCardParser::propertiesFromVCard(c.bytes, &error));
        ASSERT_TRUE(error);
        // The domain shows that the vCard reader itself refused the text, and lets callers tell
        // its errors from others.
        EXPECT_EQ(error->domain(), PSVCardErrorDomain);
    }
}

TEST(VCardParser, OnlyTheFirstCardIsReadAndPeopleKeepOnlyPersonProperties)
{
    // Both cards are valid, so an answer of "Two" or a failure would mean that the reader went on
    // past the first END.
    const std::string cards = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:One;First\r\nEND:VCARD\r\n"
                              "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Two;Second\r\nEND:VCARD\r\n";
    auto properties = parsed(cards);
    ASSERT_TRUE(properties);
    EXPECT_EQ(text(properties, PSContactLastNameProperty), "One");

    // A host's person keeps only the person properties.
    auto person = PSContactPerson::create(
        *fnd::Dictionary::create({ { fnd::Value(PSContactFirstNameProperty), fnd::Value("Ada") },
            { fnd::Value("Secret"), fnd::Value("x") } }));
    // Two properties went in. "Secret" is not among the known ones and is dropped when the person
    // is created.
    EXPECT_EQ(person->propertiesDictionary()->count(), 1u);
    EXPECT_FALSE(person->valueForProperty("Secret"));
    // The default source reads cards with the library's reader.
    EXPECT_EQ(PSContactSource::shared()->people()->count(), 0u);
    auto data = fnd::Data::create(cards.data(), cards.size());
    // The data holds both cards, and the person is again made from the first.
    auto fromCard = PSContactSource::shared()->personFromVCardData(*data);
    ASSERT_TRUE(fromCard);
    EXPECT_EQ(fromCard->valueForProperty(PSContactFirstNameProperty).stringValue(), "First");
    // Bytes that are no card give no person, so callers have to check the result.
    EXPECT_FALSE(PSContactSource::shared()->personFromVCardData(*fnd::Data::create("no", 2)));
}

} // namespace
