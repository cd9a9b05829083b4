# The url area: URLs and percent escapes, affine transforms.
list(APPEND FND_SOURCES
    src/url/AffineRecord.cpp
    src/url/AffineTransform.cpp
    src/url/URL.cpp
    src/url/URLParse.cpp
    src/url/URLResolve.cpp
)
list(APPEND FND_TEST_SOURCES
    tests/url/AffineTransformTest.cpp
    tests/url/URLResolutionTest.cpp
    tests/url/URLTest.cpp
)
