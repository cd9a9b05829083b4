# The RAW decode and white-balance operations and the RAW filter chain, relative to ostrite/pipeline (none yet).
