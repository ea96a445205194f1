#pragma once
// One API call of a print job: its name and its arguments as texts, in request order.
// Arguments keep every byte, zero bytes included, so raw print data survives intact.
// The argument list guards itself; a call is built on a network thread and read later
// by the printer's worker.

#include <mutex>
#include <vector>

#include "foundation/XStringA.h"

class CPrintFunc {
public:
    // The separator of a call's argument text (one back-quote per argument).
    static constexpr char ARG_SEPARATOR = '`';

    CPrintFunc() = default;
    ~CPrintFunc();
    CPrintFunc(const CPrintFunc&) = delete;
    CPrintFunc& operator=(const CPrintFunc&) = delete;

    // Stores the name and splits the argument text at every back-quote, dropping empty
    // pieces; "" and a lone back-quote give no arguments. Always true.
    bool SetFunction(const XStringA& name, const XStringA& argumentText);
    // Stores the name and the arguments as given, byte for byte (no splitting).
    void SetFunctionArgs(const XStringA& name, const std::vector<XStringA>& arguments);

    XStringA GetName() const;
    int GetArgCount() const;

    // "0"/"1" exactly, "false"/"true" in any letter case; false otherwise or for a bad index.
    bool GetBool(int i, bool* out) const;
    // Optional "-" then only digits ("" gives -1, "-" gives 0); false otherwise or for a bad index.
    bool GetInt(int i, int* out) const;
    // A copy of argument i with all its bytes; false for a bad index.
    bool GetString(int i, XStringA* out) const;

private:
    XStringA m_strName;
    mutable std::mutex m_lock;
    std::vector<XStringA> m_args;
};
