/*
 * Scripts a FakePrinter or PtyPrinter to answer the receipt printer's name and printing-finished
 * queries, and compares received bytes while ignoring inserted zero bytes.
 */
#include "tests/support/ReceiptPrinter.h"

#include <cstdio>

#include "tests/support/FakePrinter.h"
#include "tests/support/PtyPrinter.h"

std::string ReceiptNameQuery() { return std::string("\x1d\x49\x43", 3); }

std::string ReceiptPrintingQuery() { return std::string("\x1d\x49\x42", 3); }

void AnswerAsReceiptPrinter(FakePrinter& printer, const std::string& model)
{
    // The name reply is an underscore, the model and a zero byte, e.g. "_VKM-G581\0"; the printing
    // reply is nine 'x' bytes.
    printer.AddRule(ReceiptNameQuery(), "_" + model + std::string(1, '\0'));
    printer.AddRule(ReceiptPrintingQuery(), std::string(9, 'x'));
}

void AnswerAsReceiptPrinter(PtyPrinter& printer, const std::string& model)
{
    printer.AddRule(ReceiptNameQuery(), "_" + model + std::string(1, '\0'));
    printer.AddRule(ReceiptPrintingQuery(), std::string(9, 'x'));
}

bool SameExceptProbes(const std::string& got, const std::string& want)
{
    // Matches greedily: a byte of got equal to the next wanted byte advances j, and any other byte
    // must be 0. With want "AB", got "\0A\0B" is true and got "AC" fails at 'C'.
    std::size_t j = 0;
    for (char c : got) {
        if (j < want.size() && c == want[j]) {
            ++j;
            continue;
        }
        if (c != 0) return false;
    }
    return j == want.size();
}

std::string Hex(const std::string& bytes)
{
    std::string hex;
    // Four bytes hold two hex digits, the space and the terminator.
    char buf[4];
    for (unsigned char c : bytes) {
        std::snprintf(buf, sizeof buf, "%02X ", c);
        hex += buf;
    }
    return hex;
}
