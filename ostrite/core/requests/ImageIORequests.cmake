# The ImageIO and render requests, relative to ostrite/core (none yet).
