# Sources of the pixfmt area.
