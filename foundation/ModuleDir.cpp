#include "foundation/ModuleDir.h"

#include "platform/ModulePath.h"

namespace {
XStringA ExecutablePath() {
    std::string path = platform::ExecutablePath();
    if (path.size() > 1024) path.resize(1024);  // the path buffer the system always used
    return XStringA(path.c_str());
}
}  // namespace

void GetModuleDir(XStringA& out) {
    XStringA path = ExecutablePath();
    int slash = path.ReverseFind("/");
    out = slash >= 0 ? path.Left(slash) : path;
}

XStringA GetModuleDir() {
    XStringA out;
    GetModuleDir(out);
    return out;
}

void GetModulePath(bool fullPath, XStringA& out) {
    XStringA path = ExecutablePath();
    if (fullPath) {
        out = path;
        return;
    }
    int slash = path.ReverseFind("/");
    out = slash >= 0 ? path.Mid(slash + 1) : path;
}

XStringA GetModulePath(bool fullPath) {
    XStringA out;
    GetModulePath(fullPath, out);
    return out;
}
