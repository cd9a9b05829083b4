# The movie frame request and factory, relative to ostrite/core.
list(APPEND OSTRITE_CORE_SOURCES
    requests/DGMovieImageRequest.cpp
    factories/DGMovieFactory.cpp)
list(APPEND OSTRITE_CORE_TEST_SOURCES
    tests/MovieFactoryTest.cpp)
