// Keeps the library non-empty before any front-end source exists.
