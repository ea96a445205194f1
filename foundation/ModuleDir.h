#pragma once
// The program's own folder and path; every file the system names relatively lives
// below this folder.

#include "foundation/XStringA.h"

void GetModuleDir(XStringA& out);             // folder, without a trailing "/"
XStringA GetModuleDir();
void GetModulePath(bool fullPath, XStringA& out);  // full path, or the file name only
XStringA GetModulePath(bool fullPath);
