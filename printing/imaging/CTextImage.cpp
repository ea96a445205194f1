// Text rendering for text images. GDI measured text as the sum of the glyph
// advances and the font's ascent plus descent; the same measures are taken here from
// the shaped glyph run and the face's size metrics.

#include "printing/imaging/CTextImage.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SYNTHESIS_H
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/Trace.h"
#include "printing/imaging/CImageDecoder.h"
#include "printing/jobs/CPelorinData.h"

namespace {

// A name no font answers to: the families fontconfig adds for it are the defaults
// that any unknown name gets.
constexpr const char* kNoSuchFamily = "vorel-no-such-face";

// Collects the pattern's FC_FAMILY values in order, reading index 0, 1, … up to the first index
// that has none.
std::vector<std::string> SubstitutedFamilies(FcPattern* pattern) {
    std::vector<std::string> families;
    FcChar8* name = nullptr;
    for (int i = 0; FcPatternGetString(pattern, FC_FAMILY, i, &name) == FcResultMatch; ++i)
        families.emplace_back(reinterpret_cast<const char*>(name));
    return families;
}

// Asks for the family, weight and slant, restricted to scalable faces. The configuration and
// default substitutions then widen its family list with aliases and defaults. The caller destroys
// the pattern; null means creation failed.
FcPattern* RequestPattern(const std::string& family, bool bold, bool italic) {
    FcPattern* pattern = FcPatternCreate();
    if (!pattern) return nullptr;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    return pattern;
}

// Family names compare without regard to ASCII case.
bool SameName(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// Path and index of the face fontconfig gives for the family, weight and slant; with
// known false when the match is only one of the defaults every unknown name gets
// (the family is neither installed nor an alias of an installed one).
bool MatchFace(const std::string& family, bool bold, bool italic, std::string& path, int& index, std::string& matched,
               bool& known) {
    // Built once, on the first call. FcInit runs before any other fontconfig use here, and the
    // families substituted for a name no font has serve as the list of defaults.
    static const std::vector<std::string> defaults = [] {
        FcInit();
        std::vector<std::string> list;
        if (FcPattern* p = RequestPattern(kNoSuchFamily, false, false)) {
            list = SubstitutedFamilies(p);
            FcPatternDestroy(p);
        }
        return list;
    }();
    FcPattern* pattern = RequestPattern(family, bold, italic);
    if (!pattern) return false;
    const std::vector<std::string> families = SubstitutedFamilies(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    bool ok = false;
    if (match) {
        FcChar8* file = nullptr;
        FcChar8* fam = nullptr;
        int idx = 0;
        if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
            ok = true;
            path = reinterpret_cast<const char*>(file);
            if (FcPatternGetInteger(match, FC_INDEX, 0, &idx) == FcResultMatch) index = idx;
            if (FcPatternGetString(match, FC_FAMILY, 0, &fam) == FcResultMatch) matched = reinterpret_cast<const char*>(fam);
            // Known when the match carries the requested name, or when it is one of the request's
            // substituted families but not one of the defaults; a match reached only through the
            // defaults leaves known false.
            known = SameName(matched, family);
            for (size_t i = 0; !known && i < families.size(); ++i) {
                if (!SameName(families[i], matched)) continue;
                bool isDefault = false;
                for (const auto& d : defaults) isDefault = isDefault || SameName(d, matched);
                known = !isDefault;
            }
        }
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    return ok;
}

}  // namespace

// Everything one rendering needs, built by Open: the FreeType library and face, the HarfBuzz font
// over that face, the synthesis flags, the rounded vertical metrics and the shaped glyphs. The
// destructor releases the font before the face, and the face before the library.
struct CTextImage::Render {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    hb_font_t* font = nullptr;
    bool emboldenSynth = false;
    bool obliqueSynth = false;
    int ascent = 0;
    int descent = 0;
    // Infos and positions are index-aligned copies of the shaped buffer; after shaping, an info's
    // codepoint is a glyph index.
    std::vector<hb_glyph_info_t> infos;
    std::vector<hb_glyph_position_t> positions;

    ~Render() {
        if (font) hb_font_destroy(font);
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }
};

CTextImage::CTextImage(const XStringA& text, const XStringA& faceName, int pointSize, bool italic, bool bold,
                       bool underline)
    : m_strText(text), m_strFaceName(faceName), m_nSize(pointSize), m_bItalic(italic), m_bBold(bold),
      m_bUnderline(underline) {}

CTextImage::~CTextImage() = default;

// Point size times resolution over 72, to the nearest pixel with halves away from zero: 12 pt
// gives 1152 / 72 = 16, and 11 pt gives 1092 / 72 = 15 (14.67 rounded).
int CTextImage::GetPixelHeight() const {
    // MulDiv rounds to the nearest integer.
    const long long n = (long long)m_nSize * m_nResolution;
    return int(n >= 0 ? (n + 36) / 72 : -((-n + 36) / 72));
}

bool CTextImage::Open() {
    // Once a render exists it is reused without rechecking the text. Every failure returns before
    // m_render is set, so a later call starts over, and a partly built Render is released with r.
    if (m_render) return true;
    const int pixels = GetPixelHeight();
    // Empty text and character heights outside 1..2048 pixels are refused before any font work.
    if (m_strText.GetLength() == 0 || pixels <= 0 || pixels > 2048) return false;
    std::string path, matched;
    int index = 0;
    bool known = false;
    std::string family = m_strFaceName.c_str();
    if (family.empty()) family = kFallbackFace;
    if (!MatchFace(family, m_bBold, m_bItalic, path, index, matched, known)) return false;
    // An unknown family falls back once; the fallback's own known flag is not looked at, so
    // whatever fontconfig matches for it is used.
    if (!known) {
        TraceInfo("CTextImage::CreateFont", __LINE__, "font <%@> not found, using <%s>",
                  CPelorinData::LogExcerpt(m_strFaceName), kFallbackFace);
        if (!MatchFace(kFallbackFace, m_bBold, m_bItalic, path, index, matched, known)) return false;
    }
    m_strMatchedFamily = matched.c_str();
    auto r = std::make_unique<Render>();
    if (FT_Init_FreeType(&r->library) != 0) return false;
    if (FT_New_Face(r->library, path.c_str(), index, &r->face) != 0) return false;
    if (FT_Set_Pixel_Sizes(r->face, 0, FT_UInt(pixels)) != 0) return false;
    // Bold and italic are synthesised only when the chosen face does not carry that style itself.
    r->emboldenSynth = m_bBold && !(r->face->style_flags & FT_STYLE_FLAG_BOLD);
    r->obliqueSynth = m_bItalic && !(r->face->style_flags & FT_STYLE_FLAG_ITALIC);
    // Metrics are 26.6 fixed point, and +63 then >> 6 rounds up, so an ascender of 900 (14.06 px)
    // becomes 15. The descender is negative, hence the sign change.
    r->ascent = int((r->face->size->metrics.ascender + 63) >> 6);
    r->descent = int((-r->face->size->metrics.descender + 63) >> 6);
    // The HarfBuzz font takes its own reference on the face, which is why Render destroys it
    // before FT_Done_Face.
    r->font = hb_ft_font_create_referenced(r->face);
    hb_buffer_t* buffer = hb_buffer_create();
    // The whole text is added as one item from offset 0, and its script, direction and language
    // are guessed before shaping.
    hb_buffer_add_utf8(buffer, m_strText.c_str(), m_strText.GetLength(), 0, m_strText.GetLength());
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(r->font, buffer, nullptr, 0);
    unsigned count = 0;
    hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
    hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
    // Copied out because both arrays belong to the buffer that is destroyed next.
    r->infos.assign(infos, infos + count);
    r->positions.assign(positions, positions + count);
    hb_buffer_destroy(buffer);
    m_render = std::move(r);
    return true;
}

// Requires a successful Open. The 26.6 advances are summed unrounded and rounded once: advances of
// 640 and 704 give 1344, so cx = (1344 + 32) >> 6 = 21. cy is the rounded-up ascent plus descent,
// and the result is false when either is zero or less.
bool CTextImage::MeasureInkWidth(std::int64_t& cx, int& cy, int& lastWidth) {
    if (!Open()) return false;
    std::int64_t advance = 0;
    for (const auto& p : m_render->positions) advance += p.x_advance;
    cx = (advance + 32) >> 6;
    cy = m_render->ascent + m_render->descent;
    lastWidth = m_render->positions.empty() ? 0 : int((m_render->positions.back().x_advance + 32) >> 6);
    // The last character's own extent, so that an overhang (italic, bold) is inside
    // the trial picture.
    lastWidth = std::max(lastWidth, cy / 2);
    return cx > 0 && cy > 0;
}

// Precondition: Open has succeeded (m_render is dereferenced unchecked) and the image has 3 bytes
// per pixel. Coverage is subtracted from a pixel's first byte and the result is written to all
// three, so overlapping glyph pixels darken further and stop at 0. Pixels outside the image are
// skipped.
void CTextImage::Draw(CKitImage& image) {
    Render& r = *m_render;
    const int w = image.GetWidth(), h = image.GetHeight();
    auto darken = [&](int x, int y, int coverage) {
        if (x < 0 || y < 0 || x >= w || y >= h || coverage <= 0) return;
        std::uint8_t* px = image.GetRow(y) + size_t(x) * 3;
        const int v = std::max(0, int(px[0]) - coverage);
        px[0] = px[1] = px[2] = std::uint8_t(v);
    };
    FT_Matrix shear{0x10000, 0x3333, 0, 0x10000};  // about 11 degrees
    // The transform is set on every call, so a face without oblique synthesis gets the identity
    // (null) back.
    FT_Set_Transform(r.face, r.obliqueSynth ? &shear : nullptr, nullptr);
    long penX = 0;  // 26.6
    const int baseline = r.ascent;
    for (size_t i = 0; i < r.infos.size(); ++i) {
        if (FT_Load_Glyph(r.face, r.infos[i].codepoint, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP) == 0) {
            FT_GlyphSlot slot = r.face->glyph;
            if (r.emboldenSynth) FT_GlyphSlot_Embolden(slot);
            if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) == 0) {
                const FT_Bitmap& bm = slot->bitmap;
                // A glyph's origin is the unrounded pen plus HarfBuzz's offset, rounded, plus the
                // bitmap's left bearing. HarfBuzz offsets and bitmap_top point up while image rows
                // grow down: with baseline 15 and bitmap_top 11, the glyph's first row is 4.
                const int ox = int((penX + r.positions[i].x_offset + 32) >> 6) + slot->bitmap_left;
                const int oy = baseline - int((r.positions[i].y_offset + 32) >> 6) - slot->bitmap_top;
                for (unsigned by = 0; by < bm.rows; ++by)
                    for (unsigned bx = 0; bx < bm.width; ++bx)
                        darken(ox + int(bx), oy + int(by), bm.buffer[by * bm.pitch + bx]);
            }
        }
        // The pen moves on even when a glyph fails to load or render, so the following glyphs keep
        // their places.
        penX += r.positions[i].x_advance;
    }
    if (m_bUnderline) {
        const FT_Face f = r.face;
        // Underline metrics are in font units and are scaled by y_ppem per em, with a zero
        // units_per_EM read as 1. With 2048 units, 16 ppem and a position of -217, the line starts
        // 2 rows below the baseline. Its thickness is at least one row.
        const double scale = double(f->size->metrics.y_ppem) / (f->units_per_EM ? f->units_per_EM : 1);
        const int pos = baseline - int(std::lround(f->underline_position * scale));
        const int thick = std::max(1, int(std::lround(f->underline_thickness * scale)));
        // The underline runs from column 0 to the final pen position, rounded.
        const int end = int((penX + 32) >> 6);
        for (int y = pos; y < pos + thick; ++y)
            for (int x = 0; x < end; ++x) darken(x, y, 255);
    }
}

// A long text makes a wide picture: it is held to the decoder's limits before any
// picture is allocated.
bool CTextImage::SizeAllowed(std::int64_t width, std::int64_t height) {
    // A refusal stores the reason, with both sizes, in m_strError and writes it as an error trace
    // line.
    if (CImageDecoder::WithinLimits(width, height)) return true;
    m_strError = "text picture of " + std::to_string(width) + " x " + std::to_string(height) +
                 " pixels outside the image limits";
    TraceError("CTextImage::CreateBitmap", __LINE__, "%s", m_strError);
    return false;
}

namespace {

// A 24-bit picture with the first width × 3 bytes of every row set to 255; null when Create fails.
std::unique_ptr<CKitImage> WhiteImage(int width, int height) {
    auto image = std::make_unique<CKitImage>();
    if (!image->Create(width, height, 24)) return nullptr;
    for (int y = 0; y < height; ++y) std::memset(image->GetRow(y), 255, size_t(width) * 3);
    return image;
}

}  // namespace

std::unique_ptr<CKitImage> CTextImage::CreateBitmap() {
    std::int64_t cx = 0;
    int cy = 0, last = 0;
    if (!MeasureInkWidth(cx, cy, last)) return nullptr;
    // For italic, the text height is added to the width as room for the slant. The 16 extra rows
    // lie below the text, since the baseline sits at the ascent. cx 100 and cy 20 give 120 × 36
    // when italic.
    const std::int64_t width = cx + (m_bItalic ? cy : 0), height = cy + 16;
    if (!SizeAllowed(width, height)) return nullptr;
    auto image = WhiteImage(int(width), int(height));
    if (image) Draw(*image);
    return image;
}

// The text is drawn twice. It goes first into a trial picture wide enough for an overhang, to find
// the rightmost inked column, and then into the final picture, whose width is that column + 2.
std::unique_ptr<CKitImage> CTextImage::CreateTrimmedBitmap() {
    std::int64_t cx = 0;
    int cy = 0, last = 0;
    if (!MeasureInkWidth(cx, cy, last)) return nullptr;
    // The trial picture is the widest one made.
    if (!SizeAllowed(cx + last, cy)) return nullptr;
    auto trial = WhiteImage(int(cx + last), cy);
    if (!trial) return nullptr;
    Draw(*trial);
    int inked = -1;
    // Columns are scanned right to left, and the scan stops at the first column holding any
    // non-white byte.
    for (int x = trial->GetWidth() - 1; x >= 0 && inked < 0; --x) {
        for (int y = 0; y < trial->GetHeight(); ++y) {
            const std::uint8_t* px = trial->GetRow(y) + size_t(x) * 3;
            if (px[0] != 255 || px[1] != 255 || px[2] != 255) {
                inked = x;
                break;
            }
        }
    }
    // Rightmost ink at column 57 gives a width of 59; a text with no ink (only spaces) gives a
    // width of 2.
    auto image = WhiteImage(inked < 0 ? 2 : inked + 2, cy);
    if (image) Draw(*image);
    return image;
}

