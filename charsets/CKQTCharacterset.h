#pragma once
// Base of every printer code-page converter. One object serves exactly one
// conversion: the entry (ConvertToCodepage) creates it, hands it the UTF-16 text,
// runs ConvertUni2Codepage (which ends in ConvertCodepage) and copies the output out.
//
// Two ready-made forms of ConvertUni2Codepage live here:
// - the platform form (the base behaviour): the page number as a Windows code page;
// - the table form (ConvertByTable): one byte per UTF-16 code unit through the
//   reverse map that a derived class's InitTable fills from its 256-entry table.
//
// Derived classes add no members; they reach the state below directly.

#include <unordered_map>

#include "foundation/CKQTQueue.h"
#include "platform/WinTypes.h"

class CKQTCharacterset {
public:
    // Marks a byte of a 256-entry table that no character converts to.
    static constexpr WCHAR kNoChar = 0xFFFD;

    CKQTCharacterset();
    CKQTCharacterset(const CKQTCharacterset&) = delete;
    CKQTCharacterset& operator=(const CKQTCharacterset&) = delete;

    // Slot 0: wipes the output, the text copy and the converted bytes, frees them and
    // empties the reverse map.
    virtual ~CKQTCharacterset();
    // Slots 1 and 2: reserved; they do nothing in every class.
    virtual void Reserved1(int value);
    virtual void Reserved2(int value);
    // Slot 3: fills the reverse map; nothing in the base class.
    virtual void InitTable();
    // Slot 4: the text to converted bytes, then ConvertCodepage; returns its result.
    // Base class: the platform form.
    virtual int ConvertUni2Codepage();
    // Slot 5: moves the converted bytes into the output; returns their count.
    virtual int ConvertCodepage();

    // Table form of ConvertUni2Codepage, for the table-driven classes: one byte per
    // code unit (the reverse map's, or the default character); 0 without any text.
    int ConvertByTable();

    // A new zero-filled array of output length + 1 bytes holding the output; returns
    // the output length. The caller frees it with delete[].
    int CopyResult(char** out) const;

    // The byte the reverse map holds for a code unit.
    bool LookupByte(WCHAR unit, char* byte) const;

    // Setters the entry uses before converting.
    void SetCodePage(int codePage) { m_nCodePage = codePage; }
    void SetDefaultChar(char c) { m_cDefaultChar = c; }
    // Takes a copy of count code units (the previous text is wiped and freed).
    void SetText(const WCHAR* text, int count);

    int GetCodePage() const { return m_nCodePage; }
    char GetDefaultChar() const { return m_cDefaultChar; }
    const WCHAR* GetText() const { return m_pText; }
    int GetTextLength() const { return m_nTextLength; }
    const char* GetConverted() const { return m_pConverted; }
    int GetConvertedLength() const { return m_nConvertedLength; }
    const CKQTQueue& GetOutput() const { return m_Output; }
    size_t GetTableSize() const { return m_ReverseMap.size(); }

protected:
    // Stores every entry of a 256-entry table other than kNoChar as code unit -> byte,
    // byte 0 to 255 in order, so the higher byte wins for a character on two bytes.
    void BuildTable(const WCHAR (&table)[256]);
    // One extra pair, stored before the table (a table entry for the same unit wins).
    void AddPair(WCHAR unit, BYTE byte);
    // Replaces the converted bytes (wiping the old ones) by a buffer the object now
    // owns; length is the number of bytes that count.
    void SetConverted(char* bytes, int length);
    // Prepares the reverse map for a table (512 buckets).
    void PrepareMap();

    int m_nCodePage = 0;
    char m_cDefaultChar = 0x3F;
    WCHAR* m_pText = nullptr;
    int m_nTextLength = 0;
    char* m_pConverted = nullptr;
    int m_nConvertedLength = 0;
    CKQTQueue m_Output;
    bool m_bReorder = true;
    bool m_bShaping = true;
    std::unordered_map<WCHAR, BYTE> m_ReverseMap;
};
