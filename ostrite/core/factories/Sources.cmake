# Sources of this area, relative to ostrite/core (none yet).
