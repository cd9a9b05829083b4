# Sources of the colour area.
