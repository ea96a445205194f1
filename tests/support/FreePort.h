#pragma once
// A TCP port on the loopback address that nothing is bound to right now and that no
// other test process is handed while this one runs; the socket that tried it is
// closed again, so the program under test can bind it.

int FreeTcpPort();
