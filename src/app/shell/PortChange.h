// A new port the proxy cannot open is not taken, by both front ends alike.
#pragma once

// myPort has just been changed from `serving`, the port the listener is on
// (the General page, a reload of the settings): opens the listener on the
// new port before the old one is closed. When that fails the proxy stays
// on `serving`, myPort goes back to it (the help pages and the Via text
// name the port in use) and `why` gets the reason in words, without the
// line break and full stop a system text ends in. True when the new port
// is open.
bool listenOnChangedPort(unsigned short serving, char* why, unsigned whySize);
