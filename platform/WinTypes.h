#pragma once
// Plain meanings for the Windows types that the system's signatures use, so that
// the interfaces keep their familiar shape on Linux.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

using BYTE = unsigned char;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = unsigned int;
using BOOL = int;
using WCHAR = char16_t;  // UTF-16 code unit: wide text is UTF-16 everywhere

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// A handle is an integer id handed out by the platform layer; 0 is "no handle".
using HANDLE = std::intptr_t;
constexpr HANDLE INVALID_HANDLE_VALUE = -1;

// The class library's string type.
using CString = std::string;

// The class library's invalid-argument exception (raised for a bad list index).
class CInvalidArgException : public std::invalid_argument {
public:
    CInvalidArgException() : std::invalid_argument("invalid argument") {}
    explicit CInvalidArgException(const std::string& what) : std::invalid_argument(what) {}
};

// Code pages named by number, as the system passes them.
constexpr UINT CP_ACP = 0;
constexpr UINT CP_UTF8 = 65001;
