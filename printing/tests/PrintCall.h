#pragma once
// A printer call as the request parser makes it: a function name and its values.

#include <memory>
#include <string>
#include <vector>

#include "foundation/XStringA.h"
#include "printing/jobs/CPrintFunc.h"

inline std::unique_ptr<CPrintFunc> Call(const std::string& name, const std::vector<std::string>& args)
{
    auto call = std::make_unique<CPrintFunc>();
    std::vector<XStringA> list;
    for (const std::string& a : args) list.emplace_back(a.data(), static_cast<int>(a.size()));
    call->SetFunctionArgs(XStringA(name.data(), static_cast<int>(name.size())), list);
    return call;
}
