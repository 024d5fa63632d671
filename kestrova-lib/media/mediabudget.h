// How large a picture or a video frame may be before it is decoded. A small file can
// declare a picture of billions of pixels (a PNG of one colour compresses a thousandfold),
// and decoding it would take the memory of the whole device: such content is refused from
// the size its header gives, before any pixel is decoded.
#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>

class QImageReader;

namespace mediabudget {

// A still picture: 8192x8192, 256 MiB decoded at 32 bits a pixel. Pictures are decoded
// for the screen, but PNG and most other formats decode whole before they are scaled.
// A 50-megapixel camera picture fits.
constexpr qint64 kPicturePixels = 8192LL * 8192;
// An animation's frames: 4096x4096. Several whole frames live at once (the one shown,
// the one being composed, the one kept for the next frame's disposal).
constexpr qint64 kAnimationPixels = 4096LL * 4096;
// A video frame: 4096x2304, the largest frame of H.264 level 5.1 and about what a 4K
// hardware decoder takes (UHD and DCI 4K, either way up). The decoder keeps up to 16
// reference frames of this size and the frames on their way to the screen come on top.
constexpr qint64 kVideoPixels = 4096LL * 2304;
// No side of a video frame over what a texture may be on common GPUs.
constexpr int kVideoSide = 8192;

// Why a picture of `size` is not decoded, or empty when it may be. An invalid size is
// never refused here (the decoder reports files it cannot read).
QString pictureRefusal(const QSize& size, bool animated);

// Why video frames of `frame` are not decoded, or empty when they may be.
QString videoRefusal(const QSize& frame);

// The picture's size from the first bytes of a file in `format` (a Qt image format name)
// for the formats whose image plugins give no size without decoding: HEIF, TGA, PCX, SGI,
// Sun raster, MNG, XCF, Radiance HDR and OpenEXR; and a GIF's logical screen. Invalid for
// other formats, or when the header is cut short or damaged.
QSize headerPictureSize(const QByteArray& head, const QByteArray& format);

// What the header of the file `reader` is set to says about the picture, decoding nothing.
// The size is invalid when the header gives none: damaged, or of a format whose plugin
// tells no size without decoding the picture (Krita, OpenRaster).
struct PictureHeader {
    QByteArray format; // empty when no plugin reads the file
    QSize size;
};
PictureHeader readPictureHeader(QImageReader& reader);

// Why the picture file at `path` is not decoded, from its header alone: larger than its
// budget, with a header that tells no size, or not a regular file (a FIFO, a device).
// Empty when it may be decoded, for vector pictures (drawn at the size they are shown at)
// and for files no image plugin reads (their load fails on its own).
QString pictureFileRefusal(const QString& path, bool animated);

} // namespace mediabudget
