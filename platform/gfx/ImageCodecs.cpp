// PNG and JPEG through their libraries, with the sizes checked before any pixel memory exists.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>
#include <png.h>

#include "platform/gfx/ImageFile.h"

namespace hx::gfx {

namespace {

bool SizeAllowed(uint64_t w, uint64_t h) {
    return w > 0 && h > 0 && w <= uint64_t(kMaxSurfaceSide) && h <= uint64_t(kMaxSurfaceSide) &&
           w * h <= uint64_t(kMaxSurfacePixels);
}

DecodedImage Failed(ImageFormat f, ImageStatus s) {
    DecodedImage d;
    d.format = f;
    d.status = s;
    return d;
}

void PremultiplyRows(Surface& s) {
    for (int y = 0; y < s.Height(); ++y) {
        uint32_t* row = s.Row(y);
        for (int x = 0; x < s.Width(); ++x) {
            const uint32_t p = row[x];
            row[x] = Premultiply(Color::Argb(p));
        }
    }
    s.MarkDirty();
}

// libjpeg reports errors by calling error_exit, which must not return: it jumps back to the
// decoder. Nothing with a destructor lives between the setjmp and the jump.
struct JpegError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
    bool damaged = false;
};

void JpegErrorExit(j_common_ptr cinfo) {
    longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

void JpegSilent(j_common_ptr) {}

// Warnings are where libjpeg goes on past damage (a truncated file comes out grey at the
// bottom): each marks the file corrupt, except stray bytes between markers, which many
// writers leave.
void JpegMessage(j_common_ptr cinfo, int level) {
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    if (level < 0 && err->mgr.msg_code != JWRN_EXTRANEOUS_DATA)
        err->damaged = true;
}

struct JpegState {
    jpeg_decompress_struct cinfo;
    JpegError err;
    Surface* surface = nullptr;  // owned by the caller
    ImageStatus status = ImageStatus::Corrupt;
};

// Answers true when the header was read and the size is allowed (state.cinfo holds it).
bool JpegReadHeader(JpegState& st, const uint8_t* data, size_t size) {
    if (setjmp(st.err.jump))
        return false;
    jpeg_mem_src(&st.cinfo, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&st.cinfo, TRUE) != JPEG_HEADER_OK)
        return false;
    if (!SizeAllowed(st.cinfo.image_width, st.cinfo.image_height)) {
        st.status = ImageStatus::TooLarge;
        return false;
    }
    return true;
}

bool JpegReadPixels(JpegState& st) {
    if (setjmp(st.err.jump))
        return false;
    st.cinfo.out_color_space = JCS_EXT_BGRA;  // the surface's byte order, alpha 255
    jpeg_start_decompress(&st.cinfo);
    if (st.cinfo.output_width != unsigned(st.surface->Width()) ||
        st.cinfo.output_height != unsigned(st.surface->Height()) || st.cinfo.output_components != 4)
        return false;
    while (st.cinfo.output_scanline < st.cinfo.output_height) {
        JSAMPROW row = st.surface->Data() + size_t(st.cinfo.output_scanline) * st.surface->Stride();
        if (jpeg_read_scanlines(&st.cinfo, &row, 1) != 1)
            return false;
    }
    jpeg_finish_decompress(&st.cinfo);
    return !st.err.damaged;
}

}  // namespace

ImageFormat SniffImage(std::span<const uint8_t> b) {
    static constexpr uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (b.size() >= 8 && std::memcmp(b.data(), kPng, 8) == 0)
        return ImageFormat::Png;
    if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF)
        return ImageFormat::Jpeg;
    if (b.size() >= 2 && b[0] == 'B' && b[1] == 'M')
        return ImageFormat::Bmp;
    if (b.size() >= 4 && b[0] == 0 && b[1] == 0 && (b[2] == 1 || b[2] == 2) && b[3] == 0)
        return ImageFormat::Ico;
    return ImageFormat::Unknown;
}

DecodedImage DecodeImage(std::span<const uint8_t> bytes) {
    switch (SniffImage(bytes)) {
        case ImageFormat::Png:
            return DecodePng(bytes);
        case ImageFormat::Jpeg:
            return DecodeJpeg(bytes);
        case ImageFormat::Bmp:
            return DecodeBmp(bytes);
        case ImageFormat::Ico:
            return DecodeIco(bytes);
        case ImageFormat::Unknown:
            break;
    }
    return Failed(ImageFormat::Unknown, ImageStatus::UnknownFormat);
}

DecodedImage DecodePng(std::span<const uint8_t> bytes) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
        return Failed(ImageFormat::Png, ImageStatus::Corrupt);
    if (!SizeAllowed(image.width, image.height)) {
        png_image_free(&image);
        return Failed(ImageFormat::Png, ImageStatus::TooLarge);
    }
    image.format = PNG_FORMAT_BGRA;  // straight alpha; premultiplied below
    auto surface = Surface::Create(int(image.width), int(image.height));
    if (!surface) {
        png_image_free(&image);
        return Failed(ImageFormat::Png, ImageStatus::OutOfMemory);
    }
    surface->Flush();
    if (!png_image_finish_read(&image, nullptr, surface->Data(), surface->Stride(), nullptr)) {
        png_image_free(&image);
        return Failed(ImageFormat::Png, ImageStatus::Corrupt);
    }
    PremultiplyRows(*surface);
    DecodedImage d;
    d.status = ImageStatus::Ok;
    d.format = ImageFormat::Png;
    d.surface = std::move(surface);
    return d;
}

DecodedImage DecodeJpeg(std::span<const uint8_t> bytes) {
    if (bytes.empty())
        return Failed(ImageFormat::Jpeg, ImageStatus::Corrupt);
    auto st = std::make_unique<JpegState>();
    st->cinfo.err = jpeg_std_error(&st->err.mgr);
    st->err.mgr.error_exit = JpegErrorExit;
    st->err.mgr.output_message = JpegSilent;
    st->err.mgr.emit_message = JpegMessage;
    jpeg_create_decompress(&st->cinfo);
    // A bound on the decoder's own working memory (progressive files keep every coefficient).
    st->cinfo.mem->max_memory_to_use = 256L << 20;
    SurfacePtr surface;
    bool ok = JpegReadHeader(*st, bytes.data(), bytes.size());
    if (ok) {
        surface = Surface::Create(int(st->cinfo.image_width), int(st->cinfo.image_height));
        if (!surface) {
            st->status = ImageStatus::OutOfMemory;
            ok = false;
        }
    }
    if (ok) {
        surface->Flush();
        st->surface = surface.get();
        ok = JpegReadPixels(*st);
    }
    const ImageStatus status = st->status;
    jpeg_destroy_decompress(&st->cinfo);
    if (!ok)
        return Failed(ImageFormat::Jpeg, status);
    surface->MarkDirty();
    DecodedImage d;
    d.status = ImageStatus::Ok;
    d.format = ImageFormat::Jpeg;
    d.surface = std::move(surface);
    return d;
}

DecodedImage LoadImageFile(const std::string& hostPath, bool* found) {
    std::ifstream in(hostPath, std::ios::binary);
    if (found)
        *found = bool(in);
    if (!in)
        return Failed(ImageFormat::Unknown, ImageStatus::UnknownFormat);
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0);
    // No skin image comes near this; a larger file is refused before it is read.
    if (size < 0 || size > (std::streamoff(256) << 20))
        return Failed(ImageFormat::Unknown, ImageStatus::TooLarge);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size))
        return Failed(ImageFormat::Unknown, ImageStatus::Corrupt);
    return DecodeImage(bytes);
}

}  // namespace hx::gfx
