# The filter registry, attributes and built-in filters.
