#pragma once
// Parser of ports in connect modes 0 (printer) and 2 (detect): every logical device
// marked in use gets its own copy of every chunk, through the status splitter when its
// ASB flag is on. With no device in use a chunk is dropped.

#include "devices/parsers/CKQTParser.h"

class CPrinterParser : public CKQTParser {
public:
    CPrinterParser();
    ~CPrinterParser() override = default;
    void Parse(const unsigned char* data, int length) override;
};
