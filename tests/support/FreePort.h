#pragma once
// A TCP port on the loopback address that nothing listens on right now: the system
// hands out a free one for a socket bound to port 0, and the socket is closed again.

int FreeTcpPort();
