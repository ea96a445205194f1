#include "charsets/PlatformCodePage.h"

#include <iconv.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

#include "foundation/TextConvert.h"
#include "platform/CodePage.h"

namespace PlatformCodePage {
namespace {

constexpr const char* kUtf16 = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

// Code unit -> byte for one single-byte page.
struct ByteTable {
    BYTE bytes[0x10000] = {};
    std::uint64_t present[0x10000 / 64] = {};
    BYTE defaultByte = 0x3F;

    void Set(WCHAR unit, BYTE b) {
        bytes[unit] = b;
        present[unit >> 6] |= std::uint64_t{1} << (unit & 63);
    }
    bool Has(WCHAR unit) const { return (present[unit >> 6] >> (unit & 63)) & 1; }
};

// Decodes every byte on its own. Returns null when the page is not a plain
// single-byte page: a byte that starts a longer sequence (EINVAL), a byte that
// decodes to nothing (a shift code) or to more than one code unit.
std::unique_ptr<ByteTable> BuildTable(UINT page) {
    const char* name = platform::CodePageName(page);
    if (name == nullptr) return nullptr;
    iconv_t cd = iconv_open(kUtf16, name);
    if (cd == reinterpret_cast<iconv_t>(-1)) return nullptr;

    auto table = std::make_unique<ByteTable>();
    bool singleByte = true;
    for (int b = 0; b < 256 && singleByte; ++b) {
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char in = static_cast<char>(b);
        char* inPtr = &in;
        size_t inLeft = 1;
        char out[16];
        char* outPtr = out;
        size_t outLeft = sizeof out;
        const size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        const int err = errno;
        // Pages that compose (1258) hold a letter back until the next one: flush it.
        const size_t flushed = iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
        if (r == static_cast<size_t>(-1)) {
            if (err == EILSEQ) continue;  // a byte no character converts to
            singleByte = false;
            break;
        }
        const size_t units = (sizeof out - outLeft) / sizeof(WCHAR);
        if (flushed == static_cast<size_t>(-1) || units != 1) {
            singleByte = false;
            break;
        }
        WCHAR unit;
        std::memcpy(&unit, out, sizeof unit);
        table->Set(unit, static_cast<BYTE>(b));  // a later byte wins, as in the byte tables
    }
    iconv_close(cd);
    if (!singleByte) return nullptr;

    // Windows keeps the five bytes 1252 leaves unassigned as the C1 controls of the
    // same value, in both directions (the platform layer decodes them that way too).
    if (page == 1252)
        for (BYTE b : {0x81, 0x8D, 0x8F, 0x90, 0x9D})
            if (!table->Has(b)) table->Set(b, b);
    // EBCDIC pages hold "?" elsewhere than 0x3F.
    if (table->Has(u'?')) table->defaultByte = table->bytes[u'?'];
    return table;
}

struct Entry {
    std::once_flag once;
    std::unique_ptr<ByteTable> table;  // null: not a single-byte page
};

// One slot per possible page number (Windows code pages are 16-bit). Slots are
// filled once and never freed, so printer threads still converting while the
// process exits never see a destroyed table.
std::atomic<Entry*> g_entries[0x10000];

const ByteTable* TableFor(UINT page) {
    if (page > 0xFFFF) return nullptr;
    std::atomic<Entry*>& slot = g_entries[page];
    Entry* entry = slot.load(std::memory_order_acquire);
    if (entry == nullptr) {
        auto fresh = std::make_unique<Entry>();
        Entry* expected = nullptr;
        if (slot.compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel))
            entry = fresh.release();
        else
            entry = expected;  // another thread was first; ours is dropped
    }
    std::call_once(entry->once, [entry, page] { entry->table = BuildTable(page); });
    return entry->table.get();
}

bool IsHighSurrogate(WCHAR u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(WCHAR u) { return u >= 0xDC00 && u <= 0xDFFF; }

int ConvertByTable(const ByteTable& table, const WCHAR* text, int count, char** out) {
    auto* bytes = new char[static_cast<std::size_t>(count) + 1]();
    int n = 0;
    for (int i = 0; i < count; ++i) {
        const WCHAR u = text[i];
        if (IsHighSurrogate(u) && i + 1 < count && IsLowSurrogate(text[i + 1])) {
            // No single-byte page holds a character outside the BMP: one "?" for it.
            bytes[n++] = static_cast<char>(table.defaultByte);
            ++i;
            continue;
        }
        bytes[n++] = static_cast<char>(table.Has(u) ? table.bytes[u] : table.defaultByte);
    }
    *out = bytes;
    return n;
}

}  // namespace

UINT Resolve(int codePage) {
    switch (codePage) {
        case 0:
        case 3:
            return platform::GetAnsiCodePage();
        case 1:
            return platform::GetOemCodePage();
        case 2:
            return 10000;
        default:
            return static_cast<UINT>(codePage);
    }
}

bool HasByteTable(int codePage) { return TableFor(Resolve(codePage)) != nullptr; }

int Convert(int codePage, const WCHAR* text, int count, char** out) {
    if (out == nullptr || text == nullptr || count <= 0) return 0;
    // Numbers outside the 16-bit range name no code page (and must not wrap onto one).
    if (codePage < 0 || codePage > 0xFFFF) return 0;
    const UINT page = Resolve(codePage);
    if (const ByteTable* table = TableFor(page)) return ConvertByTable(*table, text, count, out);
    return UnicodeToMultiByte(count, text, out, page);
}

}  // namespace PlatformCodePage
