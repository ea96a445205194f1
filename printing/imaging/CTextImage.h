#pragma once
// A line of text rendered into a picture: black text on white at 96 dots per inch,
// the face chosen by name through fontconfig (an unknown name falls back to
// kFallbackFace, with a trace line), shaped with HarfBuzz and drawn with FreeType.
// One object per rendering; each has its own FreeType library instance.

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/XStringA.h"
#include "foundation/XStringW.h"
#include "printing/imaging/CKitImage.h"

class CTextImage {
public:
    static constexpr const char* kFallbackFace = "Liberation Sans";
    static constexpr int kResolution = 96;

    CTextImage(const XStringA& text, const XStringA& faceName, int pointSize, bool italic, bool bold, bool underline);
    virtual ~CTextImage();

    // The text extent's width (plus its height when italic) by height + 16 pixels.
    // Null when the text cannot be rendered or the picture passes the decoder's
    // side or pixel limits (then GetError says so).
    std::unique_ptr<CKitImage> CreateBitmap();
    // Width: the rightmost inked column + 2; height: the text extent's height. The
    // limits hold for the trial picture, as wide as the text extent plus its last
    // character.
    std::unique_ptr<CKitImage> CreateTrimmedBitmap();

    // Character height in pixels (the point size at 96 dpi, rounded).
    int GetPixelHeight() const;
    // The family fontconfig gave for the face name (after the fallback rule).
    const XStringA& GetMatchedFamily() const { return m_strMatchedFamily; }
    // Why the last picture was refused, empty when none was.
    const std::string& GetError() const { return m_strError; }

private:
    struct Render;
    bool Open();
    // Text extent (cx, cy) and the advance of the last character.
    bool MeasureInkWidth(std::int64_t& cx, int& cy, int& lastWidth);
    bool SizeAllowed(std::int64_t width, std::int64_t height);
    void Draw(CKitImage& image);

    XStringA m_strText;
    XStringA m_strFaceName;
    XStringW m_strTextW;       // wide mode only, never switched on
    XStringW m_strFaceNameW;
    int m_nSize;
    bool m_bItalic;
    bool m_bBold;
    bool m_bUnderline;
    bool m_bWideMode = false;
    int m_nResolution = kResolution;
    XStringA m_strMatchedFamily;
    std::string m_strError;
    std::unique_ptr<Render> m_render;
};
