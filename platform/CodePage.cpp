#include "platform/CodePage.h"

#include <iconv.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <vector>

namespace platform {
namespace {

std::atomic<UINT> g_ansiPage{1252};
std::atomic<UINT> g_oemPage{437};

struct PageName {
    UINT page;
    const char* name;
};

// Windows code page numbers and the iconv names that hold the same tables.
constexpr PageName kPages[] = {
    {37, "IBM037"},
    {437, "CP437"},
    {500, "IBM500"},
    {737, "CP737"},
    {775, "CP775"},
    {850, "CP850"},
    {852, "CP852"},
    {855, "CP855"},
    {857, "CP857"},
    {858, "CP858"},
    {860, "CP860"},
    {861, "CP861"},
    {862, "CP862"},
    {863, "CP863"},
    {864, "CP864"},
    {865, "CP865"},
    {866, "CP866"},
    {869, "CP869"},
    {874, "WINDOWS-874"},
    {875, "CP875"},
    {932, "WINDOWS-31J"},
    {936, "CP936"},
    {949, "CP949"},
    {950, "CP950"},
    {1026, "IBM1026"},
    {1047, "IBM1047"},
    {1200, "UTF-16LE"},
    {1201, "UTF-16BE"},
    {1250, "CP1250"},
    {1251, "CP1251"},
    {1252, "CP1252"},
    {1253, "CP1253"},
    {1254, "CP1254"},
    {1255, "CP1255"},
    {1256, "CP1256"},
    {1257, "CP1257"},
    {1258, "CP1258"},
    {1361, "JOHAB"},
    {10000, "MACINTOSH"},
    {10007, "MAC-CYRILLIC"},
    {10029, "MAC-CENTRALEUROPE"},
    {12000, "UTF-32LE"},
    {12001, "UTF-32BE"},
    {20127, "US-ASCII"},
    {20866, "KOI8-R"},
    {20932, "EUC-JP"},
    {21866, "KOI8-U"},
    {28591, "ISO-8859-1"},
    {28592, "ISO-8859-2"},
    {28593, "ISO-8859-3"},
    {28594, "ISO-8859-4"},
    {28595, "ISO-8859-5"},
    {28596, "ISO-8859-6"},
    {28597, "ISO-8859-7"},
    {28598, "ISO-8859-8"},
    {28599, "ISO-8859-9"},
    {28603, "ISO-8859-13"},
    {28605, "ISO-8859-15"},
    {50220, "ISO-2022-JP"},
    {50225, "ISO-2022-KR"},
    {51932, "EUC-JP"},
    {51936, "EUC-CN"},
    {51949, "EUC-KR"},
    {52936, "HZ"},
    {54936, "GB18030"},
    {65000, "UTF-7"},
    {65001, "UTF-8"},
};

constexpr const char* kUtf16 = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

UINT Resolve(UINT codePage) {
    switch (codePage) {
        case CP_ACP:
        case CP_THREAD_ACP:
            return g_ansiPage.load();
        case CP_OEMCP:
            return g_oemPage.load();
        case CP_MACCP:
            return 10000;
        default:
            return codePage;
    }
}

bool IsUnicodePage(UINT page) {
    return page == 65001 || page == 65000 || page == 1200 || page == 1201 || page == 12000 ||
           page == 12001 || page == 54936;
}

// iconv descriptors are costly to open and not shareable between threads, so each
// thread keeps the few it uses.
class DescriptorCache {
public:
    ~DescriptorCache() {
        for (auto& e : m_entries) iconv_close(e.cd);
    }
    iconv_t Get(const char* to, const char* from) {
        for (auto& e : m_entries)
            if (e.to == to && e.from == from) {
                iconv(e.cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
                return e.cd;
            }
        iconv_t cd = iconv_open(to, from);
        if (cd == reinterpret_cast<iconv_t>(-1)) return cd;  // not cached: retried next time
        m_entries.push_back({to, from, cd});
        return cd;
    }

private:
    struct Entry {
        const char* to;
        const char* from;
        iconv_t cd;
    };
    std::vector<Entry> m_entries;
};

iconv_t Descriptor(const char* to, const char* from) {
    thread_local DescriptorCache cache;
    return cache.Get(to, from);
}

const iconv_t kNoDescriptor = reinterpret_cast<iconv_t>(-1);

// Intermediate copies of converted text are wiped before they are released.
template <typename S>
void SecureWipe(S& s) {
    if (s.capacity() > 0) explicit_bzero(s.data(), s.capacity() * sizeof(typename S::value_type));
}

template <typename S>
struct WipeOnExit {
    S& s;
    ~WipeOnExit() { SecureWipe(s); }
};

// Grows a buffer without leaving its old contents behind in freed memory.
void Reserve(std::string& s, size_t capacity) {
    std::string bigger;
    bigger.reserve(capacity);
    bigger.assign(s);
    SecureWipe(s);
    s.swap(bigger);
}

// Runs one iconv step into out, growing it as needed. Returns the iconv result and
// leaves errno as iconv set it (E2BIG never escapes).
size_t Step(iconv_t cd, char** in, size_t* inLeft, std::string& out) {
    for (;;) {
        if (out.capacity() == out.size()) Reserve(out, out.capacity() * 2 + 64);
        const size_t used = out.size();
        const size_t room = out.capacity() - used;
        out.resize(out.capacity());
        char* dst = out.data() + used;
        size_t dstLeft = room;
        const size_t r = iconv(cd, in, inLeft, &dst, &dstLeft);
        const int err = errno;
        out.resize(used + (room - dstLeft));
        if (r == static_cast<size_t>(-1) && err == E2BIG) {
            Reserve(out, out.capacity() * 2 + 64);
            continue;
        }
        errno = err;
        return r;
    }
}

}  // namespace

UINT GetAnsiCodePage() { return g_ansiPage.load(); }
void SetAnsiCodePage(UINT codePage) {
    if (codePage != CP_ACP && codePage != CP_THREAD_ACP) g_ansiPage.store(codePage);
}
UINT GetOemCodePage() { return g_oemPage.load(); }
void SetOemCodePage(UINT codePage) {
    if (codePage != CP_OEMCP) g_oemPage.store(codePage);
}

const char* CodePageName(UINT codePage) {
    const UINT page = Resolve(codePage);
    for (const auto& p : kPages)
        if (p.page == page) return p.name;
    return nullptr;
}

bool IsValidCodePage(UINT codePage) {
    const char* name = CodePageName(codePage);
    return name != nullptr && Descriptor(kUtf16, name) != kNoDescriptor;
}

bool ToUtf16(UINT codePage, const char* src, int srcLength, std::u16string& out) {
    out.clear();
    if (src == nullptr || srcLength == 0 || srcLength < -1) return false;
    const size_t n = srcLength == -1 ? std::strlen(src) + 1 : static_cast<size_t>(srcLength);
    const char* name = CodePageName(codePage);
    if (name == nullptr) return false;
    iconv_t cd = Descriptor(kUtf16, name);
    if (cd == kNoDescriptor) return false;

    std::string bytes;
    WipeOnExit<std::string> wipeBytes{bytes};
    bytes.reserve(n * 2 + 16);
    char* in = const_cast<char*>(src);  // iconv's interface is not const-correct
    size_t inLeft = n;
    // Any invalid or truncated sequence fails the whole conversion, except in two
    // cases where Windows keeps the text: UTF-8 turns each bad byte into U+FFFD (one
    // stray byte from a web page must not blank a whole print text), and the five
    // bytes page 1252 leaves unassigned pass through as the C1 controls of that value.
    const UINT page = Resolve(codePage);
    const bool ansi1252 = page == 1252;
    const bool utf8 = page == CP_UTF8;
    while (Step(cd, &in, &inLeft, bytes) == static_cast<size_t>(-1)) {
        const unsigned char b = static_cast<unsigned char>(*in);
        const bool badByte = errno == EILSEQ || errno == EINVAL;
        char16_t c1 = b;
        if (utf8 && badByte) {
            c1 = u'\uFFFD';
        } else if (!ansi1252 || errno != EILSEQ || !(b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D)) {
            return false;
        }
        if (bytes.capacity() - bytes.size() < 2) Reserve(bytes, bytes.capacity() * 2 + 64);
        bytes.append(reinterpret_cast<const char*>(&c1), 2);
        ++in;
        --inLeft;
    }
    if (Step(cd, nullptr, nullptr, bytes) == static_cast<size_t>(-1)) return false;
    out.resize(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return !out.empty();
}

bool FromUtf16(UINT codePage, const WCHAR* src, int srcLength, std::string& out, bool* usedDefault) {
    out.clear();
    if (usedDefault) *usedDefault = false;
    if (src == nullptr || srcLength == 0 || srcLength < -1) return false;
    size_t n = 0;
    if (srcLength == -1) {
        while (src[n] != 0) ++n;
        ++n;
    } else {
        n = static_cast<size_t>(srcLength);
    }
    const UINT page = Resolve(codePage);
    const char* name = CodePageName(page);
    if (name == nullptr) return false;
    iconv_t cd = Descriptor(name, kUtf16);
    if (cd == kNoDescriptor) return false;

    // The default character goes through the same descriptor so that stateful pages
    // stay consistent; Unicode pages get U+FFFD for text that is not valid UTF-16.
    const WCHAR defaultChar = IsUnicodePage(page) ? u'\uFFFD' : u'?';
    out.reserve(n * 4 + 16);
    char* in = reinterpret_cast<char*>(const_cast<WCHAR*>(src));
    size_t inLeft = n * 2;
    while (inLeft > 0) {
        if (Step(cd, &in, &inLeft, out) != static_cast<size_t>(-1)) break;
        if (errno != EILSEQ && errno != EINVAL) return false;
        // One character the page cannot hold (or a lone surrogate): skip it.
        const WCHAR* at = reinterpret_cast<const WCHAR*>(in);
        size_t skip = 2;
        if (inLeft >= 4 && at[0] >= 0xD800 && at[0] <= 0xDBFF && at[1] >= 0xDC00 && at[1] <= 0xDFFF)
            skip = 4;
        in += skip;
        inLeft -= skip;
        WCHAR def = defaultChar;
        char* defIn = reinterpret_cast<char*>(&def);
        size_t defLeft = 2;
        if (Step(cd, &defIn, &defLeft, out) == static_cast<size_t>(-1)) {
            if (defaultChar != u'?') return false;
            out.push_back('?');
        }
        if (usedDefault) *usedDefault = true;
    }
    if (Step(cd, nullptr, nullptr, out) == static_cast<size_t>(-1)) return false;
    return !out.empty();
}

int MultiByteToWideChar(UINT codePage, const char* src, int srcLength, WCHAR* wide, int wideSize) {
    if (wideSize < 0 || (wideSize > 0 && wide == nullptr)) return 0;
    std::u16string out;
    WipeOnExit<std::u16string> wipeOut{out};
    if (!ToUtf16(codePage, src, srcLength, out)) return 0;
    if (out.size() > 0x7FFFFFFF) return 0;
    const int count = static_cast<int>(out.size());
    if (wideSize == 0) return count;
    if (count > wideSize) return 0;
    std::memcpy(wide, out.data(), out.size() * sizeof(WCHAR));
    return count;
}

int WideCharToMultiByte(UINT codePage, const WCHAR* src, int srcLength, char* bytes, int byteSize,
                        bool* usedDefault) {
    if (byteSize < 0 || (byteSize > 0 && bytes == nullptr)) return 0;
    std::string out;
    WipeOnExit<std::string> wipeOut{out};
    if (!FromUtf16(codePage, src, srcLength, out, usedDefault)) return 0;
    if (out.size() > 0x7FFFFFFF) return 0;
    const int count = static_cast<int>(out.size());
    if (byteSize == 0) return count;
    if (count > byteSize) return 0;
    std::memcpy(bytes, out.data(), out.size());
    return count;
}

}  // namespace platform
