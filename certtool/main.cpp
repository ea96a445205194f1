// The certificate tool program: one run makes the key and certificate of the print
// server's secure endpoint in the tool's folder and installs the certificate; the
// exit code tells whether it all worked.

#include "certtool/CTolvaneApp.h"

namespace {
CTolvaneApp theApp;
}

int main() { return theApp.InitInstance(); }
