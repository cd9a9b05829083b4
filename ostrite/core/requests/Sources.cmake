# Sources of this area, relative to ostrite/core.
# The ImageIO and render requests list theirs in ImageIORequests.cmake.
include(${CMAKE_CURRENT_LIST_DIR}/ImageIORequests.cmake)
