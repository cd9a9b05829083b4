# Sources of the context area.
