// Keeps the library non-empty before any Windows-only source exists.
