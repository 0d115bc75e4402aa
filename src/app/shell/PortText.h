// Reading a port number from the text of a port field, as "%hu" does.
#pragma once

// Leading blanks are skipped, then an optional sign and the decimal digits
// that follow; the number is reduced to its low 16 bits ("99999" gives
// 34463, "-1" gives 65535). Returns false, leaving *port as it was, when
// the text holds no number (an empty field, letters).
bool parsePortText(const char* text, unsigned short* port);
