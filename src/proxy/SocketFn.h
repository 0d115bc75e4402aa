// The connection worker: serves one browser connection from its request
// line to the end of the response.
#pragma once

class Socket;

void SocketFn(Socket& s1);
