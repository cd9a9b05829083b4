# The values area: geometry records and their text forms, boxed values,
# character sets, the scanner, attributed strings and calendar dates.
list(APPEND FND_SOURCES
    src/values/AttributedString.cpp
    src/values/BoxedValue.cpp
    src/values/CalendarDate.cpp
    src/values/CharacterSet.cpp
    src/values/Geometry.cpp
    src/values/Scanner.cpp
)
list(APPEND FND_TEST_SOURCES
    tests/values/AttributedStringTest.cpp
    tests/values/CalendarDateTest.cpp
    tests/values/GeometryTest.cpp
    tests/values/ScannerTest.cpp
)
