#pragma once
// Process-wide USB id filter: keys "vid_xxxx&pid_yyyy" in lower case, each once;
// "0000" stands for any vendor or any product.

#include "foundation/XSingleton.h"
#include "foundation/XStringA.h"
#include "foundation/XStringAList.h"

class CFindUsbList : public XSingleton<CFindUsbList> {
public:
    CFindUsbList();
    ~CFindUsbList() override;

    void AddFindList(XStringA vid, XStringA pid);
    bool IsMatch(XStringA vid, XStringA pid);
    bool IsMatchPath(XStringA path);

    int GetCount() const { return m_list.GetCount(); }
    XStringAList GetKeys() const { return m_list; }

private:
    XStringAList m_list;
};
