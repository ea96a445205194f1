/*
 * Holds the singleton's list of normalized USB id keys and tests vendor and product ids against
 * it. AddFindList builds each key from two KeyPart results and adds it only if it is not already
 * present, while IsMatch reads the four hex digits of each part back out of the stored key at
 * fixed positions.
 */
#include "devices/discovery/CFindUsbList.h"

#include "devices/discovery/CRegistUsb.h"

namespace {

// "1D90" -> "vid_1d90", "" -> "vid_0000", "vid_1D90" -> "vid_1d90".
XStringA KeyPart(XStringA id, const char* prefix) {
    id.MakeLower();
    if (id.IsEmpty()) return XStringA(prefix) + "0000";
    if (!id.StartsWith(prefix)) return XStringA(prefix) + id;
    return id;
}

bool EqualNoCase(XStringA a, XStringA b) {
    a.MakeLower();
    b.MakeLower();
    return a == b;
}

}  // namespace

CFindUsbList::CFindUsbList() = default;
CFindUsbList::~CFindUsbList() = default;

void CFindUsbList::AddFindList(XStringA vid, XStringA pid) {
    XStringA key = KeyPart(vid, "vid_") + "&" + KeyPart(pid, "pid_");
    if (m_list.Find(key, false) < 0) m_list.Add(key);
}

bool CFindUsbList::IsMatch(XStringA vid, XStringA pid) {
    if (vid.IsEmpty() || pid.IsEmpty()) return false;
    const int count = m_list.GetCount();
    for (int i = 0; i < count; ++i) {
        XStringA key;
        try {
            key = m_list.GetAt(i);
        } catch (const CInvalidArgException&) {
            break;  // the list changed under us or its lock timed out
        }
        // A full key such as vid_1d90&pid_0000 is 17 characters, with the vendor digits at offset
        // 4 and the product digits at offset 13; shorter keys are skipped.
        if (key.GetLength() < 17) continue;
        const XStringA v = key.Mid(4, 4);
        const XStringA p = key.Mid(13, 4);
        const bool anyVendor = v == "0000";
        const bool anyProduct = p == "0000";
        if (anyVendor && anyProduct) return true;
        // Example: key vid_1d90&pid_0000 matches vid 1D90 with any pid, since only the vendor is
        // compared.
        if (!anyVendor && anyProduct && EqualNoCase(vid, v)) return true;
        if (anyVendor && !anyProduct && EqualNoCase(pid, p)) return true;
        if (!anyVendor && !anyProduct && EqualNoCase(vid, v) && EqualNoCase(pid, p)) return true;
    }
    return false;
}

bool CFindUsbList::IsMatchPath(XStringA path) {
    return IsMatch(CRegistUsb::GetVidFromPath(path), CRegistUsb::GetPidFromPath(path));
}
