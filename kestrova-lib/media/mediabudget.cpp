#include "media/mediabudget.h"

#include "base/safefile.h"

#include <QFile>
#include <QImageReader>
#include <QList>

#include <algorithm>

#include <sys/stat.h>

namespace mediabudget {

namespace {

// Enough for every header read here; a HEIF's metadata comes before its pictures.
constexpr qint64 kHeadBytes = 1 << 20;

QString text(const QSize& size)
{
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

qint64 pixels(const QSize& size)
{
    return qint64(size.width()) * size.height();
}

quint32 be(const QByteArray& bytes, int at, int length)
{
    quint32 value = 0;
    for (int i = 0; i < length; ++i)
        value = value << 8 | quint8(bytes[at + i]);
    return value;
}

quint32 le(const QByteArray& bytes, int at, int length)
{
    quint32 value = 0;
    for (int i = length - 1; i >= 0; --i)
        value = value << 8 | quint8(bytes[at + i]);
    return value;
}

// Sizes beyond an int are as refused as any other over the budget.
QSize sizeOf(quint32 width, quint32 height)
{
    const auto clamp = [](quint32 v) { return int(std::min<quint32>(v, 0x7fffffff)); };
    return width && height ? QSize(clamp(width), clamp(height)) : QSize();
}

// The largest picture any "ispe" (image spatial extent) property in the boxes of
// bytes[from, to) declares: the primary picture, a grid's whole, its tiles and thumbnails.
QSize largestHeifExtent(const QByteArray& bytes, int from, int to, int depth)
{
    QSize largest;
    int at = from;
    while (depth < 8 && at + 8 <= to) {
        qint64 size = be(bytes, at, 4);
        const QByteArray type = bytes.mid(at + 4, 4);
        int header = 8;
        if (size == 1 && at + 16 <= to) {
            size = qint64(be(bytes, at + 8, 4)) << 32 | be(bytes, at + 12, 4);
            header = 16;
        } else if (size == 0) {
            size = to - at;
        }
        if (size < header || at + size > to)
            break;
        const int end = int(at + size);
        QSize found;
        if (type == "ispe" && header + 12 <= size) {
            found = sizeOf(be(bytes, at + header + 4, 4), be(bytes, at + header + 8, 4));
        } else if (type == "meta") {
            found = largestHeifExtent(bytes, at + header + 4, end, depth + 1); // a full box
        } else if (type == "iprp" || type == "ipco") {
            found = largestHeifExtent(bytes, at + header, end, depth + 1);
        }
        if (found.isValid() && (!largest.isValid() || pixels(found) > pixels(largest)))
            largest = found;
        at = end;
    }
    return largest;
}

// Radiance HDR: text lines up to a blank one, then the resolution, "-Y 768 +X 1024".
QSize hdrSize(const QByteArray& head)
{
    const int blank = head.indexOf("\n\n");
    if (!head.startsWith("#?") || blank < 0)
        return QSize();
    const int start = blank + 2;
    const int end = head.indexOf('\n', start);
    const QList<QByteArray> words = head.mid(start, end < 0 ? -1 : end - start).simplified().split(' ');
    if (words.size() != 4 || words[0].size() != 2 || words[2].size() != 2)
        return QSize();
    bool firstOk = false;
    bool secondOk = false;
    const uint first = words[1].toUInt(&firstOk);
    const uint second = words[3].toUInt(&secondOk);
    if (!firstOk || !secondOk)
        return QSize();
    return words[0].endsWith('Y') ? sizeOf(second, first) : sizeOf(first, second);
}

// OpenEXR: attributes (name, type, size, value) after the magic and version, up to an
// empty name; "dataWindow" is the picture's box.
QSize exrSize(const QByteArray& head)
{
    if (head.size() < 8 || be(head, 0, 4) != 0x762f3101)
        return QSize();
    int at = 8;
    while (at < head.size() && head[at] != '\0') {
        const int nameEnd = head.indexOf('\0', at);
        const int typeEnd = nameEnd < 0 ? -1 : head.indexOf('\0', nameEnd + 1);
        if (typeEnd < 0 || typeEnd + 5 > head.size())
            return QSize();
        const QByteArray name = head.mid(at, nameEnd - at);
        const qint64 length = le(head, typeEnd + 1, 4);
        const int value = typeEnd + 5;
        if (value + length > head.size())
            return QSize();
        if (name == "dataWindow" && length == 16) {
            const qint64 width = qint64(qint32(le(head, value + 8, 4))) - qint32(le(head, value, 4)) + 1;
            const qint64 height = qint64(qint32(le(head, value + 12, 4))) - qint32(le(head, value + 4, 4)) + 1;
            if (width <= 0 || height <= 0)
                return QSize();
            return sizeOf(quint32(std::min<qint64>(width, 0xffffffff)), quint32(std::min<qint64>(height, 0xffffffff)));
        }
        at = int(value + length);
    }
    return QSize();
}

} // namespace

QString pictureRefusal(const QSize& size, bool animated)
{
    if (size.isEmpty())
        return QString();
    if (animated) {
        if (pixels(size) <= kAnimationPixels)
            return QString();
        return QStringLiteral("the animation's frames are %1 pixels, more than the 4096x4096 an animation's frames "
                              "may have")
            .arg(text(size));
    }
    if (pixels(size) <= kPicturePixels)
        return QString();
    return QStringLiteral("the picture is %1 pixels, more than the 8192x8192 a picture may have").arg(text(size));
}

QString videoRefusal(const QSize& frame)
{
    if (frame.isEmpty())
        return QString();
    if (pixels(frame) <= kVideoPixels && frame.width() <= kVideoSide && frame.height() <= kVideoSide)
        return QString();
    return QStringLiteral("the video's frames are %1 pixels, more than this device decodes (4096x2304 pixels, "
                          "no side over %2)")
        .arg(text(frame))
        .arg(kVideoSide);
}

QSize headerPictureSize(const QByteArray& head, const QByteArray& format)
{
    const int n = head.size();
    if (format == "heif" || format == "heic")
        return largestHeifExtent(head, 0, n, 0);
    if (format == "gif") // the logical screen, which every frame is composed on
        return n >= 10 && head.startsWith("GIF8") ? sizeOf(le(head, 6, 2), le(head, 8, 2)) : QSize();
    if (format == "tga")
        return n >= 18 ? sizeOf(le(head, 12, 2), le(head, 14, 2)) : QSize();
    if (format == "pcx") {
        if (n < 12 || quint8(head[0]) != 0x0a)
            return QSize();
        const quint32 left = le(head, 4, 2);
        const quint32 top = le(head, 6, 2);
        const quint32 right = le(head, 8, 2);
        const quint32 bottom = le(head, 10, 2);
        return right >= left && bottom >= top ? sizeOf(right - left + 1, bottom - top + 1) : QSize();
    }
    if (format == "rgb" || format == "rgba" || format == "sgi" || format == "bw")
        return n >= 10 && be(head, 0, 2) == 474 ? sizeOf(be(head, 6, 2), be(head, 8, 2)) : QSize();
    if (format == "ras")
        return n >= 12 && be(head, 0, 4) == 0x59a66a95 ? sizeOf(be(head, 4, 4), be(head, 8, 4)) : QSize();
    if (format == "mng")
        return n >= 24 && head.mid(12, 4) == "MHDR" ? sizeOf(be(head, 16, 4), be(head, 20, 4)) : QSize();
    if (format == "xcf")
        return n >= 22 && head.startsWith("gimp xcf ") ? sizeOf(be(head, 14, 4), be(head, 18, 4)) : QSize();
    if (format == "hdr")
        return hdrSize(head);
    if (format == "exr")
        return exrSize(head);
    return QSize();
}

PictureHeader readPictureHeader(QImageReader& reader)
{
    PictureHeader header;
    header.format = reader.format();
    if (header.format.isEmpty())
        return header;
    // Formats whose plugins give no size, or decode the whole picture to give one (HEIF).
    static const QByteArray kOwnHeaders[] = {"heif", "heic", "tga", "pcx", "rgb", "rgba", "sgi", "bw",
                                            "ras", "mng", "xcf", "hdr", "exr"};
    if (std::find(std::begin(kOwnHeaders), std::end(kOwnHeaders), header.format) != std::end(kOwnHeaders)) {
        if (QIODevice* device = reader.device())
            header.size = headerPictureSize(device->peek(kHeadBytes), header.format);
    } else if (reader.supportsOption(QImageIOHandler::Size)) {
        header.size = reader.size();
        // A GIF's plugin gives its first frame's size, but decodes every frame onto a
        // picture of the logical screen's.
        if (header.format == "gif" && header.size.isValid()) {
            if (QIODevice* device = reader.device())
                header.size = header.size.expandedTo(headerPictureSize(device->peek(16), "gif"));
        }
    }
    return header;
}

QString pictureFileRefusal(const QString& path, bool animated)
{
    // A FIFO would block the reader (on the GUI thread) and a device never ends.
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) == 0 && !S_ISREG(status.st_mode))
        return QStringLiteral("the picture's file is %1, not a regular file").arg(safefile::describeMode(status.st_mode));
    QImageReader reader(path);
    const PictureHeader header = readPictureHeader(reader);
    // Vector pictures are drawn at the size they are shown at, whatever they declare.
    if (header.format.isEmpty() || header.format == "svg" || header.format == "svgz")
        return QString();
    // A header that tells no size: the picture could be of any size.
    if (!header.size.isValid())
        return QStringLiteral("the picture's size cannot be read from its header (%1 file)")
            .arg(QString::fromLatin1(header.format));
    return pictureRefusal(header.size, animated);
}

} // namespace mediabudget
