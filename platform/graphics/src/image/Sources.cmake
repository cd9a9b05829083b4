# Sources of the image area.
