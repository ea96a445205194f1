// Decoding through GraphicsMagick (every kit format but JPEG 2000) and OpenJPEG
// (JPEG 2000, which Debian's GraphicsMagick is built without).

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

bool IsKitFormat(const char* name) {
    for (const char* f : kKitFormats)
        if (std::strcmp(f, name) == 0) return true;
    return false;
}

void SetError(std::string* error, const std::string& text) {
    if (error) *error = text;
}

void InitialiseLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        ExceptionInfo exception;
        GetExceptionInfo(&exception);
        // The program has its own fatal-signal handler (crash dumps).
        InitializeMagickEx(nullptr, MAGICK_OPT_NO_SIGNAL_HANDER, &exception);
        DestroyExceptionInfo(&exception);
        SetMagickResourceLimit(PixelsResource, magick_int64_t(CImageDecoder::kMaxPixels));
        SetMagickResourceLimit(WidthResource, CImageDecoder::kMaxSide);
        SetMagickResourceLimit(HeightResource, CImageDecoder::kMaxSide);
        // Heap for pixel caches of all decodes at once, in bytes.
        SetMagickResourceLimit(MemoryResource, magick_int64_t(1) << 30);
        SetMagickResourceLimit(MapResource, 0);
        SetMagickResourceLimit(DiskResource, 0);      // never spill a pixel cache to disk
        SetMagickResourceLimit(ReadResource, magick_int64_t(CImageDecoder::kMaxInputBytes) * 16);
        SetMagickResourceLimit(ThreadsResource, 1);   // the printer's worker is the thread
    });
}

bool SizeAllowed(std::uint64_t width, std::uint64_t height) {
    return width > 0 && height > 0 && width <= CImageDecoder::kMaxSide && height <= CImageDecoder::kMaxSide &&
           width * height <= CImageDecoder::kMaxPixels;
}

// ---- JPEG 2000 --------------------------------------------------------------------------

bool IsJp2(const unsigned char* p, std::size_t n) {
    static const unsigned char box[] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    return n >= sizeof(box) && std::memcmp(p, box, sizeof(box)) == 0;
}

bool IsJ2k(const unsigned char* p, std::size_t n) {
    return n >= 4 && p[0] == 0xFF && p[1] == 0x4F && p[2] == 0xFF && p[3] == 0x51;
}

// Icon and cursor directories carry no signature the library's detection sees:
// reserved 0, type 1 or 2, at least one image.
bool IsIco(const unsigned char* p, std::size_t n) {
    return n >= 22 && p[0] == 0 && p[1] == 0 && (p[2] == 1 || p[2] == 2) && p[3] == 0 && (p[4] | p[5]) != 0;
}

struct MemoryStream {
    const unsigned char* data;
    std::size_t length;
    std::size_t offset;
};

OPJ_SIZE_T StreamRead(void* buffer, OPJ_SIZE_T n, void* user) {
    auto* s = static_cast<MemoryStream*>(user);
    if (s->offset >= s->length) return OPJ_SIZE_T(-1);
    const std::size_t take = std::min<std::size_t>(n, s->length - s->offset);
    std::memcpy(buffer, s->data + s->offset, take);
    s->offset += take;
    return take;
}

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

OPJ_BOOL StreamSeek(OPJ_OFF_T n, void* user) {
    auto* s = static_cast<MemoryStream*>(user);
    if (n < 0 || std::size_t(n) > s->length) return OPJ_FALSE;
    s->offset = std::size_t(n);
    return OPJ_TRUE;
}

void QuietHandler(const char*, void*) {}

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
    opj_stream_set_user_data(stream.get(), &ms, nullptr);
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
    if (!opj_read_header(stream.get(), codec.get(), &raw) || !raw) {
        SetError(error, "JPEG 2000 header unreadable");
        return false;
    }
    std::unique_ptr<opj_image_t, void (*)(opj_image_t*)> image(raw, opj_image_destroy);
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
        if (raw->comps[c].dx != 1 || raw->comps[c].dy != 1 || raw->comps[c].prec < 1 || raw->comps[c].prec > 16) {
            SetError(error, "JPEG 2000 component layout not supported");
            return false;
        }
    }
    if (!opj_decode(codec.get(), stream.get(), raw) || !opj_end_decompress(codec.get(), stream.get())) {
        SetError(error, "JPEG 2000 data undecodable");
        return false;
    }
    const int n = int(raw->numcomps);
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
            if (comp.sgnd) s += 1L << (comp.prec - 1);
            const long max = (1L << comp.prec) - 1;
            s = std::clamp(s, 0L, max);
            v[c] = std::uint8_t(s * 255 / max);
        }
        std::uint8_t* d = &rgba[i * 4];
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
    void operator()(ImageInfo* p) const { DestroyImageInfo(p); }
};
struct MagickImageDeleter {
    void operator()(Image* p) const { DestroyImageList(p); }
};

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
    if (std::strcmp(format, "JPG") == 0) return "JPEG";
    if (std::strcmp(format, "TIF") == 0 || std::strcmp(format, "PTIF") == 0) return "TIFF";
    if (std::strcmp(format, "BMP2") == 0 || std::strcmp(format, "BMP3") == 0) return "BMP";
    return format;
}

// Reads with the format fixed; ping reads the header only.
Image* ReadAs(const char* format, const unsigned char* data, std::size_t length, bool ping, std::string* error) {
    std::unique_ptr<ImageInfo, MagickInfoDeleter> info(CloneImageInfo(nullptr));
    if (!info) return nullptr;
    std::snprintf(info->magick, sizeof(info->magick), "%s", format);
    std::snprintf(info->filename, sizeof(info->filename), "%s:", format);
    info->affirm = MagickTrue;
    info->subimage = 0;
    info->subrange = 1;
    ExceptionInfo exception;
    GetExceptionInfo(&exception);
    Image* image = ping ? PingBlob(info.get(), data, length, &exception) : BlobToImage(info.get(), data, length, &exception);
    if (!image && error && exception.reason) *error = exception.reason;
    DestroyExceptionInfo(&exception);
    return image;
}

bool DecodeWithLibrary(const char* format, const unsigned char* data, std::size_t length, CKitImage& out,
                       std::string* error) {
    // The library's width, height and pixel limits refuse an oversized picture when
    // its header is read, before any pixel is decoded.
    std::unique_ptr<Image, MagickImageDeleter> image(ReadAs(format, data, length, false, error));
    if (!image) return false;
    const unsigned long w = image->columns, h = image->rows;
    if (!SizeAllowed(w, h)) {
        SetError(error, "image size outside the limits");
        return false;
    }
    const bool alpha = image->matte != MagickFalse;
    std::vector<std::uint8_t> rgba(std::size_t(w) * h * (alpha ? 4 : 3));
    ExceptionInfo exception;
    GetExceptionInfo(&exception);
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

std::string CImageDecoder::DetectFormat(const void* data, std::size_t length) {
    const auto* p = static_cast<const unsigned char*>(data);
    if (!p || length == 0) return {};
    if (IsJp2(p, length)) return "JP2";
    if (IsJ2k(p, length)) return "J2K";
    if (IsIco(p, length)) return "ICO";
    InitialiseLibrary();
    const std::string found = DetectByLibrary(p, length);
    return IsKitFormat(found.c_str()) ? found : std::string();
}

bool CImageDecoder::Decode(const void* data, std::size_t length, CKitImage& out, std::string* error) {
    out.Destroy();
    const auto* p = static_cast<const unsigned char*>(data);
    if (!p || length == 0) {
        SetError(error, "no image data");
        return false;
    }
    if (length > kMaxInputBytes) {
        SetError(error, "image data above the input limit");
        return false;
    }
    if (IsJp2(p, length) || IsJ2k(p, length)) return DecodeJpeg2000(p, length, IsJp2(p, length), out, error);
    InitialiseLibrary();
    if (IsIco(p, length)) return DecodeWithLibrary("ICON", p, length, out, error);
    const std::string found = DetectByLibrary(p, length);
    if (!found.empty()) {
        if (!IsKitFormat(found.c_str())) {
            SetError(error, "image format " + found + " not accepted");
            return false;
        }
        return DecodeWithLibrary(found.c_str(), p, length, out, error);
    }
    for (const char* f : kUnsignedFormats)
        if (DecodeWithLibrary(f, p, length, out, nullptr)) return true;
    SetError(error, "image format not recognised");
    return false;
}
