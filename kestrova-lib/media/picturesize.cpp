#include "media/picturesize.h"

#include <QImageReader>

#include <cmath>

QSize fitPictureSize(const QSize& original, const QSize& box, bool scalable)
{
    if (original.isEmpty() || box.isEmpty())
        return QSize();
    if (!scalable && original.width() <= box.width() && original.height() <= box.height())
        return original;
    const double scale = std::min(double(box.width()) / original.width(), double(box.height()) / original.height());
    return QSize(std::max(1, int(std::lround(original.width() * scale))),
                 std::max(1, int(std::lround(original.height() * scale))));
}

QSize pictureDecodeSize(const QUrl& file, const QSize& box)
{
    QImageReader reader(file.toLocalFile());
    // A picture turned by its EXIF orientation is shown turned.
    reader.setAutoTransform(true);
    QSize original = reader.size();
    if (reader.transformation() & QImageIOHandler::TransformationRotate90)
        original.transpose();
    const QByteArray format = reader.format();
    const bool scalable = format == "svg" || format == "svgz";
    return fitPictureSize(original, box, scalable);
}
