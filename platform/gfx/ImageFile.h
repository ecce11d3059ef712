// Image files from memory: PNG (libpng), JPEG (libjpeg-turbo), BMP and ICO (own readers).
// Every reader checks each size, count, offset and stride against the bytes it was given; a bad
// file answers an error and no surface.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/gfx/Surface.h"

namespace hx::gfx {

enum class ImageStatus {
    Ok,
    UnknownFormat,  // no reader knows the signature
    Corrupt,        // a header, size, offset or stride does not fit the file
    Unsupported,    // a valid file of a kind not read (compression, depth)
    TooLarge,       // beyond kMaxSurfaceSide / kMaxSurfacePixels
    OutOfMemory,
};

enum class ImageFormat { Unknown, Png, Jpeg, Bmp, Ico };

ImageFormat SniffImage(std::span<const uint8_t> bytes);

struct DecodedImage {
    ImageStatus status = ImageStatus::UnknownFormat;
    ImageFormat format = ImageFormat::Unknown;
    SurfacePtr surface;  // premultiplied ARGB, set only when status is Ok
};

DecodedImage DecodeImage(std::span<const uint8_t> bytes);
DecodedImage DecodePng(std::span<const uint8_t> bytes);
DecodedImage DecodeJpeg(std::span<const uint8_t> bytes);
DecodedImage DecodeBmp(std::span<const uint8_t> bytes);
// The icon's largest entry (the first of equal ones), or the entry at index when it is >= 0.
DecodedImage DecodeIco(std::span<const uint8_t> bytes, int index = -1);

// A DIB without file header: the info header, any masks and palette, then the pixels (what a
// resource or an icon entry holds). heightFactor 2 reads an icon's XOR image and AND mask.
DecodedImage DecodeDib(std::span<const uint8_t> bytes, int heightFactor = 1);

// Reads a host file and decodes it; FileNotFound-like failures answer UnknownFormat with
// `found` false.
DecodedImage LoadImageFile(const std::string& hostPath, bool* found = nullptr);

}  // namespace hx::gfx
