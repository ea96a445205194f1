#pragma once
// Small images made by the tests: pixel grids encoded into image files by the
// decoding library's own writers, so the decoders are tested on real file bytes.

#include <magick/api.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

// Under the leak checker of a sanitizer build: fontconfig keeps the allocations of
// its first match for the life of the process (the program says the same in its
// main). A test program includes this header once.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace image_fixtures {

struct Rgba {
    std::uint8_t r, g, b, a;
};

// w x h pixels from a function of (x, y); rows top first.
inline std::vector<Rgba> Pixels(int w, int h, const std::function<Rgba(int, int)>& f) {
    std::vector<Rgba> p(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p[size_t(y) * w + x] = f(x, y);
    return p;
}

inline Rgba Grey(int v) { return {std::uint8_t(v), std::uint8_t(v), std::uint8_t(v), 255}; }

// The pixels as a file of the format ("PNG", "BMP", "GIF", "JPEG", "TIFF", ...).
// alpha keeps the alpha values (formats that carry them).
inline std::string Encode(const char* format, int w, int h, const std::vector<Rgba>& px, bool alpha = false) {
    static bool ready = [] {
        ExceptionInfo e;
        GetExceptionInfo(&e);
        InitializeMagickEx(nullptr, MAGICK_OPT_NO_SIGNAL_HANDER, &e);
        DestroyExceptionInfo(&e);
        return true;
    }();
    (void)ready;
    ExceptionInfo e;
    GetExceptionInfo(&e);
    Image* image = ConstituteImage(w, h, "RGBA", CharPixel, px.data(), &e);
    std::string out;
    if (image) {
        image->matte = alpha ? MagickTrue : MagickFalse;
        ImageInfo* info = CloneImageInfo(nullptr);
        std::snprintf(info->magick, sizeof(info->magick), "%s", format);
        std::snprintf(image->magick, sizeof(image->magick), "%s", format);
        std::snprintf(image->filename, sizeof(image->filename), "%s:x", format);
        if (std::strcmp(format, "JPEG") == 0) info->quality = 100;
        size_t length = 0;
        void* blob = ImageToBlob(info, image, &length, &e);
        if (blob) {
            out.assign(static_cast<const char*>(blob), length);
            MagickFree(blob);
        }
        DestroyImageInfo(info);
        DestroyImage(image);
    }
    DestroyExceptionInfo(&e);
    return out;
}

inline std::string Png(int w, int h, const std::function<Rgba(int, int)>& f, bool alpha = false) {
    return Encode("PNG", w, h, Pixels(w, h, f), alpha);
}

// A photograph-like JPEG: smooth shades of grey and colour over w x h pixels, so
// its scan data runs through the whole file.
inline std::string Photo(int w, int h) {
    return Encode("JPEG", w, h, Pixels(w, h, [w, h](int x, int y) {
                      return Rgba{std::uint8_t(255 * x / w), std::uint8_t(255 * y / h),
                                  std::uint8_t((x * y) % 251), 255};
                  }));
}

}  // namespace image_fixtures
