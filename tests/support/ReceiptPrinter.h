#pragma once
// A FakePrinter that plays a receipt printer, and reading what it received. A port
// sends single 0x00 bytes as idle probes between any two commands, so comparisons
// skip them, and failures print the bytes in hex.
//
//   FakePrinter printer;
//   AnswerAsReceiptPrinter(printer);
//   ... print to printer.Address() ...
//   EXPECT_TRUE(SameExceptProbes(printer.Received(), want)) << Hex(printer.Received());

#include <string>

class FakePrinter;
class PtyPrinter;

// The model-name query a receipt printer is asked at open (GS I C) and the
// printing-finished query sent after a job (GS I B).
std::string ReceiptNameQuery();
std::string ReceiptPrintingQuery();
// Scripts printer to name that model at open and to report the end of printing.
void AnswerAsReceiptPrinter(FakePrinter& printer, const std::string& model = "VKM-G581");
// The same for a printer on a serial or parallel port.
void AnswerAsReceiptPrinter(PtyPrinter& printer, const std::string& model = "VKM-G581");

// True when got is want with only 0x00 bytes added.
bool SameExceptProbes(const std::string& got, const std::string& want);
// "1D 49 43 " for the bytes 0x1D 0x49 0x43.
std::string Hex(const std::string& bytes);
