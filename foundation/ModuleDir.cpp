#include "foundation/ModuleDir.h"

#include "platform/ModulePath.h"

namespace {
// The whole path, however long: a path cut to a fixed buffer would name another folder.
XStringA ExecutablePath() { return XStringA(platform::ExecutablePath().c_str()); }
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
