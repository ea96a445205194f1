// Decoding through GraphicsMagick (every kit format but JPEG 2000 and Photoshop),
// OpenJPEG (JPEG 2000) and a reader of Photoshop's merged picture here: Debian's
// GraphicsMagick is built without both.

#include "printing/imaging/CImageDecoder.h"

#include <magick/api.h>
#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// The kit's formats by the names the library's detection gives them.
constexpr const char* kKitFormats[] = {"BMP", "JPEG", "ICO", "GIF", "PNG", "TIFF", "MNG",
                                       "JNG", "TGA", "PCX", "WBMP", "PSD", "WMF"};
// Formats without a signature the detection can see: tried in this order when the
// bytes carry no known signature.
constexpr const char* kUnsignedFormats[] = {"TGA", "WBMP"};

// Linear search by exact, case-sensitive name; the empty name that a failed detection gives
// matches no entry.
bool IsKitFormat(const char* name) {
    for (const char* f : kKitFormats)
        if (std::strcmp(f, name) == 0) return true;
    return false;
}

// Every error path goes through here, so a null error pointer only drops the message.
void SetError(std::string* error, const std::string& text) {
    if (error) *error = text;
}

// Runs the library set-up once per process, however many threads decode at once.
void InitialiseLibrary() {
    static std::once_flag once;
    // call_once makes any other thread that gets here wait until the limits are in place before it
    // goes on to detect or decode.
    std::call_once(once, [] {
        ExceptionInfo exception;
        GetExceptionInfo(&exception);
        // The program has its own fatal-signal handler (crash dumps).
        InitializeMagickEx(nullptr, MAGICK_OPT_NO_SIGNAL_HANDER, &exception);
        DestroyExceptionInfo(&exception);
        // The library's own pixel, width and height limits match the decoder's, so an oversized
        // picture is refused when its header is read.
        SetMagickResourceLimit(PixelsResource, magick_int64_t(CImageDecoder::kMaxPixels));
        SetMagickResourceLimit(WidthResource, CImageDecoder::kMaxSide);
        SetMagickResourceLimit(HeightResource, CImageDecoder::kMaxSide);
        // Heap for pixel caches of all decodes at once, in bytes.
        SetMagickResourceLimit(MemoryResource, magick_int64_t(1) << 30);
        // With the map and disk limits at 0, a pixel cache can only live in the heap allowed
        // above.
        SetMagickResourceLimit(MapResource, 0);
        SetMagickResourceLimit(DiskResource, 0);      // never spill a pixel cache to disk
        // Bound on the bytes a decode may read: 16 MiB of input times 16, which is 256 MiB.
        SetMagickResourceLimit(ReadResource, magick_int64_t(CImageDecoder::kMaxInputBytes) * 16);
        SetMagickResourceLimit(ThreadsResource, 1);   // the printer's worker is the thread
    });
}

// The explicit side check comes first because width and height arrive as 64-bit values, and a side
// above kMaxSide would otherwise be cut down by the conversion to a signed size.
bool SizeAllowed(std::uint64_t width, std::uint64_t height) {
    return width <= CImageDecoder::kMaxSide && height <= CImageDecoder::kMaxSide &&
           CImageDecoder::WithinLimits(std::int64_t(width), std::int64_t(height));
}

// ---- JPEG 2000 --------------------------------------------------------------------------

bool IsJp2(const unsigned char* p, std::size_t n) {
    // The fixed twelve-byte signature box at the start of a JP2 file.
    static const unsigned char box[] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    return n >= sizeof(box) && std::memcmp(p, box, sizeof(box)) == 0;
}

bool IsJ2k(const unsigned char* p, std::size_t n) {
    // A raw codestream starts with the SOC marker followed by the SIZ marker.
    return n >= 4 && p[0] == 0xFF && p[1] == 0x4F && p[2] == 0xFF && p[3] == 0x51;
}

// Icon and cursor directories carry no signature the library's detection sees:
// reserved 0, type 1 or 2, at least one image.
bool IsIco(const unsigned char* p, std::size_t n) {
    // The 22 bytes are the 6-byte directory header plus one 16-byte entry; bytes 4 and 5 hold the
    // little-endian image count, so (p[4] | p[5]) != 0 rejects a count of zero.
    return n >= 22 && p[0] == 0 && p[1] == 0 && (p[2] == 1 || p[2] == 2) && p[3] == 0 && (p[4] | p[5]) != 0;
}

// ---- Photoshop --------------------------------------------------------------------------

bool IsPsd(const unsigned char* p, std::size_t n) { return n >= 4 && std::memcmp(p, "8BPS", 4) == 0; }

// Big-endian readers that fail instead of reading past the end.
struct BigEndianReader {
    const unsigned char* data;
    std::size_t length;
    std::size_t offset = 0;

    // Written as a subtraction from length so that offset + n can never overflow; Skip and Read
    // move offset only after Has, so offset never passes length and length - offset never wraps.
    bool Has(std::size_t n) const { return n <= length - offset; }
    bool Skip(std::size_t n) {
        if (!Has(n)) return false;
        offset += n;
        return true;
    }
    // Reads up to four bytes, most significant first: the bytes 00 00 01 2C give 300.
    bool Read(unsigned bytes, std::uint32_t& v) {
        if (!Has(bytes)) return false;
        v = 0;
        for (unsigned i = 0; i < bytes; ++i) v = (v << 8) | data[offset++];
        return true;
    }
    // A section that starts with its four-byte length.
    bool SkipSection() {
        // A cut-off length or a body shorter than its length both fail, leaving offset after the
        // length field.
        std::uint32_t n = 0;
        return Read(4, n) && Skip(n);
    }
};

// One row of PackBits: a header n of 0..127 copies n + 1 bytes, -1..-127 repeats the
// next byte 1 - n times, -128 is nothing. The row must come out exactly full.
bool UnpackBitsRow(const unsigned char* in, std::size_t inLength, unsigned char* out, std::size_t outLength) {
    // The loop stops as soon as either buffer is exhausted, so surplus input is ignored but short
    // output fails at the return.
    std::size_t i = 0, o = 0;
    while (i < inLength && o < outLength) {
        // Reading the header byte as signed: 0x02 gives 2 and copies the next 3 bytes; 0xFE gives
        // -2 and repeats the next byte 3 times; 0x80 is -128 and is skipped.
        const int n = static_cast<signed char>(in[i++]);
        if (n >= 0) {
            const std::size_t count = std::size_t(n) + 1;
            // A literal run is refused whole if it would overrun either the input or the output
            // row.
            if (count > inLength - i || count > outLength - o) return false;
            std::memcpy(out + o, in + i, count);
            i += count;
            o += count;
        } else if (n != -128) {
            // 1 - n turns -1..-127 into 2..128 repetitions.
            const std::size_t count = std::size_t(1 - n);
            if (i >= inLength || count > outLength - o) return false;
            std::memset(out + o, in[i++], count);
            o += count;
        }
    }
    // A row that decodes to fewer bytes than a full row counts as damaged.
    return o == outLength;
}

// Only the merged picture that every Photoshop document stores after its layers is
// read (the layers themselves are skipped): bitmap, grey, duotone (as grey),
// indexed, RGB and CMYK at 1 (bitmap), 8 or 16 bits, raw or PackBits. A channel
// after the colour channels of a grey, RGB or CMYK picture is its transparency.
bool DecodePsd(const unsigned char* data, std::size_t length, CKitImage& out, std::string* error) {
    enum Mode { kBitmap = 0, kGrey = 1, kIndexed = 2, kRgb = 3, kCmyk = 4, kDuotone = 8 };
    BigEndianReader r{data, length};
    std::uint32_t version = 0, channels = 0, height = 0, width = 0, depth = 0, mode = 0;
    // Header layout: 4-byte signature, version, 6 reserved bytes, channel count, height, width,
    // depth and colour mode, all big-endian.
    if (!r.Skip(4) || !r.Read(2, version) || !r.Skip(6) || !r.Read(2, channels) || !r.Read(4, height) ||
        !r.Read(4, width) || !r.Read(2, depth) || !r.Read(2, mode)) {
        SetError(error, "Photoshop header cut off");
        return false;
    }
    if (version != 1) {
        SetError(error, "Photoshop large document format not supported");
        return false;
    }
    if (!SizeAllowed(width, height)) {
        SetError(error, "image size outside the limits");
        return false;
    }
    int colours = 0;
    switch (mode) {
        // Depth and mode are validated together; any combination not listed leaves colours at 0
        // and is refused just below.
        case kBitmap: colours = depth == 1 ? 1 : 0; break;
        case kGrey:
        case kDuotone:
        case kIndexed: colours = depth == 8 || depth == 16 ? 1 : 0; break;
        case kRgb: colours = depth == 8 || depth == 16 ? 3 : 0; break;
        case kCmyk: colours = depth == 8 || depth == 16 ? 4 : 0; break;
        default: break;
    }
    if (colours == 0) {
        SetError(error, "Photoshop colour mode or depth not supported");
        return false;
    }
    // Fewer channels than the mode needs cannot be decoded; 56 is the upper bound this reader
    // accepts.
    if (channels < std::uint32_t(colours) || channels > 56) {
        SetError(error, "Photoshop channel count invalid");
        return false;
    }
    // Bitmap and indexed pictures take no transparency, so any extra channel of theirs is skipped;
    // for the other modes only the first extra channel is used.
    const bool alpha = channels > std::uint32_t(colours) && mode != kBitmap && mode != kIndexed;
    const int used = colours + (alpha ? 1 : 0);
    // The palette of an indexed picture: 256 reds, 256 greens, 256 blues.
    std::uint32_t paletteLength = 0;
    // The colour-mode section: its length is checked against the data before the palette pointer
    // is taken from it.
    if (!r.Read(4, paletteLength) || !r.Has(paletteLength)) {
        SetError(error, "Photoshop data cut off");
        return false;
    }
    // Valid for paletteLength bytes; for an indexed picture the check below guarantees all 768
    // that the lookups need.
    const unsigned char* palette = data + r.offset;
    if (mode == kIndexed && paletteLength < 768) {
        SetError(error, "Photoshop palette missing");
        return false;
    }
    std::uint32_t compression = 0;
    // Skips the palette, then the image-resources and the layer-and-mask sections, which reach the
    // compression field of the merged picture.
    if (!r.Skip(paletteLength) || !r.SkipSection() || !r.SkipSection() || !r.Read(2, compression)) {
        SetError(error, "Photoshop data cut off");
        return false;
    }
    if (compression > 1) {
        SetError(error, "Photoshop compression not supported");
        return false;
    }
    // Bitmap rows round up to whole bytes, e.g. width 10 at 1 bit gives 2 bytes; at 16 bits width
    // 10 gives 20.
    const std::size_t rowBytes = depth == 1 ? (std::size_t(width) + 7) / 8 : std::size_t(width) * (depth / 8);
    const std::size_t rows = std::size_t(channels) * height;
    // Where each row of each channel used starts, and its length.
    std::vector<std::size_t> rowStart(std::size_t(used) * height), rowLength(rowStart.size(), rowBytes);
    if (compression == 0) {
        // Raw channels follow one another, so only the channels used have to be present; unused
        // trailing channels are never read.
        if (!r.Has(rowBytes * used * height)) {
            SetError(error, "Photoshop data cut off");
            return false;
        }
        // Row i of the table is row y of channel c with i = c * height + y, so raw rows are
        // consecutive rowBytes apart.
        for (std::size_t i = 0; i < rowStart.size(); ++i) rowStart[i] = r.offset + i * rowBytes;
    } else {
        // PackBits data starts with a table of 2-byte compressed row lengths for every row of
        // every channel, not only the ones used.
        if (!r.Has(rows * 2)) {
            SetError(error, "Photoshop data cut off");
            return false;
        }
        // The rows themselves start after that whole table; since the used channels come first,
        // adding up their lengths in order gives each row's start.
        std::size_t at = r.offset + rows * 2;
        for (std::size_t i = 0; i < rowStart.size(); ++i) {
            std::uint32_t n = 0;
            // Cannot fail: the table was checked to hold rows * 2 bytes and only used * height ≤
            // rows entries are read.
            r.Read(2, n);
            rowStart[i] = at;
            rowLength[i] = n;
            at += n;
        }
        // The sum of the used rows' lengths must stay inside the input, so each row later read
        // through rowStart and rowLength lies within the data.
        if (at > length) {
            SetError(error, "Photoshop data cut off");
            return false;
        }
    }
    // The used channels at 8 bits, one plane after the other.
    const std::size_t pixels = std::size_t(width) * height;
    // Planes are pixels bytes each, channel c starting at c * pixels.
    std::vector<std::uint8_t> planes(pixels * used);
    std::vector<unsigned char> row(rowBytes);
    for (int c = 0; c < used; ++c) {
        for (std::uint32_t y = 0; y < height; ++y) {
            // Same i = c * height + y indexing as rowStart.
            const std::size_t i = std::size_t(c) * height + y;
            const unsigned char* src = data + rowStart[i];
            if (compression == 1) {
                if (!UnpackBitsRow(src, rowLength[i], row.data(), rowBytes)) {
                    SetError(error, "Photoshop data undecodable");
                    return false;
                }
                src = row.data();
            }
            // Both raw and unpacked rows pass through the same conversion below.
            std::uint8_t* dst = &planes[std::size_t(c) * pixels + std::size_t(y) * width];
            for (std::uint32_t x = 0; x < width; ++x) {
                // For 1 bit, pixel 9 is the bit 0x40 of byte 1.
                if (depth == 1)
                    dst[x] = (src[x / 8] & (0x80 >> (x % 8))) ? 0 : 255;  // a set bit is black
                else
                    dst[x] = src[depth == 16 ? x * 2 : x];  // the high byte of 16 bits
            }
        }
    }
    // The row buffer and the planes are overwritten with zeros once their contents have been
    // copied on.
    std::fill(row.begin(), row.end(), 0);
    std::vector<std::uint8_t> rgba(pixels * 4);
    for (std::size_t i = 0; i < pixels; ++i) {
        std::uint8_t* d = &rgba[i * 4];
        const std::uint8_t first = planes[i];
        if (mode == kIndexed) {
            d[0] = palette[first];
            d[1] = palette[256 + first];
            d[2] = palette[512 + first];
        } else if (mode == kRgb) {
            d[0] = first;
            d[1] = planes[pixels + i];
            d[2] = planes[2 * pixels + i];
        } else if (mode == kCmyk) {
            // Stored as 255 - ink, so each light component is a product.
            const unsigned k = planes[3 * pixels + i];
            // Each plane holds 255 minus the ink, so a colour value is that plane times k over
            // 255: cyan plane 255 (no cyan) with k 128 gives 128.
            for (int c = 0; c < 3; ++c) d[c] = std::uint8_t(planes[std::size_t(c) * pixels + i] * k / 255);
        } else {
            d[0] = d[1] = d[2] = first;
        }
        // The transparency plane comes right after the colour planes; without it every pixel is
        // opaque.
        d[3] = alpha ? planes[std::size_t(colours) * pixels + i] : 255;
    }
    std::fill(planes.begin(), planes.end(), 0);
    // CreateFromRgba is told whether the alpha bytes carry meaning; without alpha they are all
    // 255.
    const bool ok = out.CreateFromRgba(int(width), int(height), rgba.data(), alpha);
    std::fill(rgba.begin(), rgba.end(), 0);
    if (!ok) SetError(error, "image not created");
    return ok;
}

// Cursor over the caller's bytes, shared by the three stream callbacks through the stream's user
// data.
struct MemoryStream {
    const unsigned char* data;
    std::size_t length;
    std::size_t offset;
};

// Gives back (size_t)-1 once the cursor is at the end, which OpenJPEG takes as end of stream;
// otherwise it copies as much of the request as remains.
OPJ_SIZE_T StreamRead(void* buffer, OPJ_SIZE_T n, void* user) {
    auto* s = static_cast<MemoryStream*>(user);
    if (s->offset >= s->length) return OPJ_SIZE_T(-1);
    const std::size_t take = std::min<std::size_t>(n, s->length - s->offset);
    std::memcpy(buffer, s->data + s->offset, take);
    s->offset += take;
    return take;
}

// Moves the cursor in either direction, clamped to the data, and reports the distance actually
// moved.
OPJ_OFF_T StreamSkip(OPJ_OFF_T n, void* user) {
    auto* s = static_cast<MemoryStream*>(user);
    if (n < 0) {
        const std::size_t back = std::min<std::size_t>(std::size_t(-n), s->offset);
        s->offset -= back;
        return -OPJ_OFF_T(back);
    }
    const std::size_t fwd = std::min<std::size_t>(std::size_t(n), s->length - s->offset);
    s->offset += fwd;
    return OPJ_OFF_T(fwd);
}

// An absolute seek; positions outside 0..length are refused and leave the cursor where it was.
OPJ_BOOL StreamSeek(OPJ_OFF_T n, void* user) {
    auto* s = static_cast<MemoryStream*>(user);
    if (n < 0 || std::size_t(n) > s->length) return OPJ_FALSE;
    s->offset = std::size_t(n);
    return OPJ_TRUE;
}

// Used for errors, warnings and info alike so that the decoder prints nothing.
void QuietHandler(const char*, void*) {}

// The result of jp2 picks the codec: JP2 for the boxed file format, J2K for a bare codestream.
bool DecodeJpeg2000(const unsigned char* data, std::size_t length, bool jp2, CKitImage& out, std::string* error) {
    MemoryStream ms{data, length, 0};
    std::unique_ptr<opj_stream_t, void (*)(opj_stream_t*)> stream(opj_stream_create(64 * 1024, OPJ_TRUE),
                                                                  opj_stream_destroy);
    std::unique_ptr<opj_codec_t, void (*)(opj_codec_t*)> codec(opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K),
                                                               opj_destroy_codec);
    if (!stream || !codec) {
        SetError(error, "JPEG 2000 decoder unavailable");
        return false;
    }
    // The stream keeps only a pointer to ms, which lives until this function returns, after the
    // stream is destroyed; no free function is given.
    opj_stream_set_user_data(stream.get(), &ms, nullptr);
    // The stream learns the data length so that skips and seeks can be checked against it.
    opj_stream_set_user_data_length(stream.get(), length);
    opj_stream_set_read_function(stream.get(), StreamRead);
    opj_stream_set_skip_function(stream.get(), StreamSkip);
    opj_stream_set_seek_function(stream.get(), StreamSeek);
    opj_set_error_handler(codec.get(), QuietHandler, nullptr);
    opj_set_warning_handler(codec.get(), QuietHandler, nullptr);
    opj_set_info_handler(codec.get(), QuietHandler, nullptr);
    opj_dparameters_t params;
    opj_set_default_decoder_parameters(&params);
    if (!opj_setup_decoder(codec.get(), &params)) {
        SetError(error, "JPEG 2000 decoder set-up failed");
        return false;
    }
    opj_image_t* raw = nullptr;
    // raw is owned by the unique_ptr made just after this check, so every later return frees it.
    if (!opj_read_header(stream.get(), codec.get(), &raw) || !raw) {
        SetError(error, "JPEG 2000 header unreadable");
        return false;
    }
    std::unique_ptr<opj_image_t, void (*)(opj_image_t*)> image(raw, opj_image_destroy);
    // Computed in 64 bits so the difference cannot overflow; the comparisons that follow reject an
    // empty or inverted area.
    const std::uint64_t w = std::uint64_t(raw->x1) - raw->x0, h = std::uint64_t(raw->y1) - raw->y0;
    if (raw->x1 <= raw->x0 || raw->y1 <= raw->y0 || !SizeAllowed(w, h)) {
        SetError(error, "image size outside the limits");
        return false;
    }
    if (raw->numcomps < 1 || raw->numcomps > 4) {
        SetError(error, "JPEG 2000 component count not supported");
        return false;
    }
    for (OPJ_UINT32 c = 0; c < raw->numcomps; ++c) {
        // Only components at full resolution (no subsampling) and with 1 to 16 bits are accepted,
        // so every component has exactly w * h samples.
        if (raw->comps[c].dx != 1 || raw->comps[c].dy != 1 || raw->comps[c].prec < 1 || raw->comps[c].prec > 16) {
            SetError(error, "JPEG 2000 component layout not supported");
            return false;
        }
    }
    // Header checks run before this call, so no pixel is decoded for a refused image.
    if (!opj_decode(codec.get(), stream.get(), raw) || !opj_end_decompress(codec.get(), stream.get())) {
        SetError(error, "JPEG 2000 data undecodable");
        return false;
    }
    const int n = int(raw->numcomps);
    // Two components are grey with transparency and four are RGB with transparency; one or three
    // are opaque.
    const bool alpha = n == 2 || n == 4;
    std::vector<std::uint8_t> rgba(w * h * 4);
    for (std::size_t i = 0; i < w * h; ++i) {
        std::uint8_t v[4] = {0, 0, 0, 255};
        for (int c = 0; c < n; ++c) {
            const opj_image_comp_t& comp = raw->comps[c];
            if (!comp.data) {
                SetError(error, "JPEG 2000 data undecodable");
                return false;
            }
            long s = comp.data[i];
            // Signed samples are shifted by half their range: at 8 bits, -128 becomes 0 and 127
            // becomes 255.
            if (comp.sgnd) s += 1L << (comp.prec - 1);
            const long max = (1L << comp.prec) - 1;
            s = std::clamp(s, 0L, max);
            // Scales to 8 bits: at 12 bits, 4095 gives 255 and 2048 gives 127.
            v[c] = std::uint8_t(s * 255 / max);
        }
        std::uint8_t* d = &rgba[i * 4];
        // One or two components are grey, copied to all three colour bytes.
        if (n <= 2) {
            d[0] = d[1] = d[2] = v[0];
            d[3] = n == 2 ? v[1] : 255;
        } else {
            d[0] = v[0];
            d[1] = v[1];
            d[2] = v[2];
            d[3] = n == 4 ? v[3] : 255;
        }
    }
    const bool ok = out.CreateFromRgba(int(w), int(h), rgba.data(), alpha);
    std::fill(rgba.begin(), rgba.end(), 0);
    return ok;
}

// ---- GraphicsMagick ---------------------------------------------------------------------

struct MagickInfoDeleter {
    // DestroyImageInfo and DestroyImageList, so unique_ptr frees library objects with the
    // library's own functions.
    void operator()(ImageInfo* p) const { DestroyImageInfo(p); }
};
struct MagickImageDeleter {
    void operator()(Image* p) const { DestroyImageList(p); }
};

// Asks the library to name the format from at most the first 8192 bytes; an empty result means it
// found none.
std::string DetectByLibrary(const unsigned char* data, std::size_t length) {
    char format[MaxTextExtent] = {};
    ExceptionInfo exception;
    GetExceptionInfo(&exception);
    const bool found = GetMagickFileFormat(data, std::min<std::size_t>(length, 8192), format, sizeof(format),
                                           &exception) == MagickPass;
    DestroyExceptionInfo(&exception);
    if (!found) return {};
    // Variants the library names apart but that are the kit's formats.
    if (std::strcmp(format, "ICON") == 0 || std::strcmp(format, "CUR") == 0) return "ICO";
    // The names after these mappings are compared with kKitFormats by the callers.
    if (std::strcmp(format, "JPG") == 0) return "JPEG";
    if (std::strcmp(format, "TIF") == 0 || std::strcmp(format, "PTIF") == 0) return "TIFF";
    if (std::strcmp(format, "BMP2") == 0 || std::strcmp(format, "BMP3") == 0) return "BMP";
    return format;
}

// Reads with the format fixed; ping reads the header only.
Image* ReadAs(const char* format, const unsigned char* data, std::size_t length, bool ping, std::string* error) {
    // A fresh ImageInfo with the library's defaults.
    std::unique_ptr<ImageInfo, MagickInfoDeleter> info(CloneImageInfo(nullptr));
    if (!info) return nullptr;
    // Both the magick field and the "FORMAT:" prefix on the filename name the format, and affirm
    // makes the library use it instead of detecting one.
    std::snprintf(info->magick, sizeof(info->magick), "%s", format);
    std::snprintf(info->filename, sizeof(info->filename), "%s:", format);
    info->affirm = MagickTrue;
    // Subimage 0 with a range of 1 limits a multi-image file to its first image.
    info->subimage = 0;
    info->subrange = 1;
    ExceptionInfo exception;
    GetExceptionInfo(&exception);
    Image* image = ping ? PingBlob(info.get(), data, length, &exception) : BlobToImage(info.get(), data, length, &exception);
    // Some decoders (JPEG's above all) hand back a full picture for data that is
    // corrupt or ends early, filled with grey where the data is missing, and say so
    // only as a corrupt-image warning: such a picture is not the image that was sent.
    const bool damaged = exception.severity == CorruptImageWarning || exception.severity >= ErrorException;
    // A picture that came with a damage report is thrown away, so it never reaches the printer.
    if (image && damaged) {
        DestroyImageList(image);
        image = nullptr;
    }
    // The library's reason is passed on only when there is no image; a failure with no reason
    // leaves error untouched.
    if (!image && error && exception.reason) *error = exception.reason;
    DestroyExceptionInfo(&exception);
    return image;
}

// Decodes the bytes as the given format and copies the pixels out as 8-bit RGB or RGBA.
bool DecodeWithLibrary(const char* format, const unsigned char* data, std::size_t length, CKitImage& out,
                       std::string* error) {
    // The library's width, height and pixel limits refuse an oversized picture when
    // its header is read, before any pixel is decoded.
    std::unique_ptr<Image, MagickImageDeleter> image(ReadAs(format, data, length, false, error));
    // ReadAs has already set error when it gives back null.
    if (!image) return false;
    const unsigned long w = image->columns, h = image->rows;
    if (!SizeAllowed(w, h)) {
        SetError(error, "image size outside the limits");
        return false;
    }
    // matte marks an image with an alpha channel; it chooses the 4-byte or 3-byte pixel layout
    // below.
    const bool alpha = image->matte != MagickFalse;
    // Three or four bytes per pixel, matching the map string passed to DispatchImage.
    std::vector<std::uint8_t> rgba(std::size_t(w) * h * (alpha ? 4 : 3));
    ExceptionInfo exception;
    GetExceptionInfo(&exception);
    // Exports the whole image row by row as 8-bit samples in the order of the map string.
    const bool ok =
        DispatchImage(image.get(), 0, 0, w, h, alpha ? "RGBA" : "RGB", CharPixel, rgba.data(), &exception) == MagickPass;
    DestroyExceptionInfo(&exception);
    if (!ok) {
        SetError(error, "pixels unreadable");
        return false;
    }
    const bool made = alpha ? out.CreateFromRgba(int(w), int(h), rgba.data(), true)
                            : out.CreateFromRgb(int(w), int(h), rgba.data());
    std::fill(rgba.begin(), rgba.end(), 0);
    return made;
}

}  // namespace

// The format name, detected in the same order as Decode so that both agree on the format.
std::string CImageDecoder::DetectFormat(const void* data, std::size_t length) {
    const auto* p = static_cast<const unsigned char*>(data);
    // A null pointer or empty input never reaches the library.
    if (!p || length == 0) return {};
    if (IsJp2(p, length)) return "JP2";
    if (IsJ2k(p, length)) return "J2K";
    if (IsIco(p, length)) return "ICO";
    if (IsPsd(p, length)) return "PSD";
    // The four checks above need no library; it is set up only when its detection is needed.
    InitialiseLibrary();
    const std::string found = DetectByLibrary(p, length);
    // A format the library knows but the kit does not, such as one of its other formats, gives an
    // empty name.
    return IsKitFormat(found.c_str()) ? found : std::string();
}

// Dispatch by signature: JPEG 2000 and Photoshop go to the readers in this file, everything else
// to the library.
bool CImageDecoder::Decode(const void* data, std::size_t length, CKitImage& out, std::string* error) {
    // Clears out first, so on every failure it is left empty.
    out.Destroy();
    const auto* p = static_cast<const unsigned char*>(data);
    if (!p || length == 0) {
        SetError(error, "no image data");
        return false;
    }
    // Refused before any decoder sees the data.
    if (length > kMaxInputBytes) {
        SetError(error, "image data above the input limit");
        return false;
    }
    // IsJp2 is asked twice: once to take this path, once to choose the codec.
    if (IsJp2(p, length) || IsJ2k(p, length)) return DecodeJpeg2000(p, length, IsJp2(p, length), out, error);
    if (IsPsd(p, length)) return DecodePsd(p, length, out, error);
    InitialiseLibrary();
    // Icon and cursor bytes go to the library's ICON reader, whose detection does not recognise
    // them.
    if (IsIco(p, length)) return DecodeWithLibrary("ICON", p, length, out, error);
    const std::string found = DetectByLibrary(p, length);
    // A detected format outside the kit is refused with its name instead of being decoded.
    if (!found.empty()) {
        if (!IsKitFormat(found.c_str())) {
            SetError(error, "image format " + found + " not accepted");
            return false;
        }
        return DecodeWithLibrary(found.c_str(), p, length, out, error);
    }
    // Each unsigned format is tried in turn with no error pointer, so a failed attempt leaves no
    // message; only the final message below is reported.
    for (const char* f : kUnsignedFormats)
        if (DecodeWithLibrary(f, p, length, out, nullptr)) return true;
    // Reached when detection found nothing and neither TGA nor WBMP decoded.
    SetError(error, "image format not recognised");
    return false;
}
