#pragma once
// Decoding of image files and image bytes into a CKitImage. The format is detected
// from the bytes; only the kit's formats are accepted (BMP, JPEG, ICO, GIF, PNG,
// TIFF, MNG/JNG, TGA, PCX, WBMP, PSD, WMF, JPEG 2000), each through a library
// decoder or, for Photoshop's merged picture, a reader of its own; never through an
// external program. An image is refused before its pixels are decoded when its
// input passes kMaxInputBytes or its size passes the pixel limits. Multi-image files
// give their first image.
//
// Threads: any thread; every call has its own decoder state. The library is set up
// once per process (resource limits included, no signal handlers of its own).

#include <cstddef>
#include <cstdint>
#include <string>

#include "printing/imaging/CKitImage.h"

class CImageDecoder {
public:
    static constexpr std::size_t kMaxInputBytes = 16u * 1024u * 1024u;
    static constexpr std::uint64_t kMaxPixels = 32u * 1024u * 1024u;
    static constexpr unsigned kMaxSide = 65535;  // one side of an image, in pixels

    // True when a picture of that size may be made: both sides 1 to kMaxSide and at
    // most kMaxPixels in all. Holds for every picture of the kit, decoded or drawn.
    static constexpr bool WithinLimits(std::int64_t width, std::int64_t height)
    {
        return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide &&
               std::uint64_t(width) * std::uint64_t(height) <= kMaxPixels;
    }

    // True when the bytes were decoded into out; else false and why in error.
    static bool Decode(const void* data, std::size_t length, CKitImage& out, std::string* error = nullptr);
    // The detected format name ("PNG", "JP2", ...), empty when none of the kit's.
    static std::string DetectFormat(const void* data, std::size_t length);
};
