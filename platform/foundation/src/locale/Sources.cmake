# The locale area: locales and localised comparison, the user's preferred
# languages, number and date formatters, decimal numbers (ICU underneath;
# src/core/Sources.cmake already links icu-uc and icu-i18n).
list(APPEND FND_SOURCES
    src/locale/Collation.cpp
    src/locale/DateFormatter.cpp
    src/locale/DecimalArithmetic.cpp
    src/locale/DecimalNumber.cpp
    src/locale/Formatter.cpp
    src/locale/Locale.cpp
    src/locale/NumberFormatter.cpp
    src/locale/PreferredLanguages.cpp
)
list(APPEND FND_TEST_SOURCES
    tests/locale/CollationTest.cpp
    tests/locale/DateFormatterTest.cpp
    tests/locale/DecimalNumberTest.cpp
    tests/locale/FormatterTest.cpp
    tests/locale/LocaleTest.cpp
    tests/locale/NumberFormatterTest.cpp
)
