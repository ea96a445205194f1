#pragma once
// Static readers of registry values under HKEY_LOCAL_MACHINE.
//
// The registry here is the INI file "registry.ini" in the program's folder, read with
// the system's own INI store (so its line grammar applies). One section per key, named
// by the key path below HKEY_LOCAL_MACHINE, one line per value:
//
//   [SOFTWARE\Microsoft\Windows NT\CurrentVersion]
//   CurrentMajorVersionNumber=dword:10
//   CurrentVersion=6.3
//   ProductName="Windows 10 Pro"
//
// The value text says its type by a prefix:
//   dword:<n>            REG_DWORD; n decimal or 0x-hex, 0 to 4294967295
//   qword:<n>            REG_QWORD; n decimal or 0x-hex, 64 bits
//   hex:<bytes>          REG_BINARY; two hex digits per byte, blanks and commas
//                        between bytes allowed ("hex:" alone is an empty value)
//   multi_sz:<a>|<b>|... REG_MULTI_SZ; "|" separates the strings, so it cannot occur
//                        in one ("multi_sz:a||b" holds 'a', '' and 'b')
//   sz:<text>            REG_SZ; for a text that itself begins like a prefix
//   <text>               REG_SZ: any other text
// The whole value text may stand in double quotes, as the INI store writes values
// that hold a blank. Key paths and value names are compared exactly, letter case
// included. The INI grammar cuts a value at an inline comment (";;", "'", "//", "::"),
// so string values cannot hold those. A value text that does not parse as its prefix
// says is logged and read as absent.
//
// There is one registry view: the WOW64 flag is accepted and ignored.

#include "foundation/XStringA.h"
#include "platform/WinTypes.h"

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

class CRegHelper {
public:
    static constexpr const char* kRegistryFile = "registry.ini";

    // The view flag the process would pass (IsWow64Process): false, one view here.
    static bool ProcessView();

    // The value's type; REG_NONE when it is absent. 0 and the error line
    // "RegOpenKeyEx(GetLastError:%d)" when the key does not exist.
    static DWORD GetValueType(const XStringA& key, const XStringA& name, bool wow64);

    // Reads the value by its type and returns the type (0 and the error line when the
    // key does not exist):
    //   REG_SZ        text = the string
    //   REG_MULTI_SZ  text = every non-empty string, each followed by "\n"
    //   REG_DWORD     text = "%u", *number = the number
    //   REG_QWORD     text = "%u" of the low 32 bits, *number = the low 32 bits
    //   REG_BINARY    *size = the value's length; with data, the bytes are copied into
    //                 it. When size is given, its value on entry is the capacity of
    //                 data and no more is copied (call once without data to learn the
    //                 length); without size the whole value is copied.
    // number and size may be null.
    static DWORD GetValue(const XStringA& key, void* data, const XStringA& name, XStringA& text, DWORD* number,
                          DWORD* size, bool wow64);

    // The text of a REG_SZ or REG_MULTI_SZ value; "" for any other type or when absent.
    static XStringA GetStringValue(const XStringA& key, const XStringA& name);
    static XStringA GetStringValue(bool wow64, const XStringA& key, const XStringA& name);
    // True for a REG_SZ or REG_MULTI_SZ value, with its text in out (else out unchanged).
    static bool ReadString(const XStringA& key, const XStringA& name, XStringA& out);
    // True for REG_DWORD or REG_QWORD (low 32 bits), out unchanged otherwise.
    static bool GetDwordValue(const XStringA& key, const XStringA& name, int& out, bool wow64 = false);
    // REG_BINARY only: size = its length, *out = a new zero-terminated array holding
    // the bytes, freed by the caller with delete[] (null for an empty value).
    static bool GetBinaryValue(const XStringA& key, const XStringA& name, unsigned char** out, int& size,
                               bool wow64 = false);
};
