#include "media/picturesize.h"

#include "media/mediabudget.h"

#include <QImageReader>
#include <QPolygonF>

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
    // The header's size: some plugins decode the whole picture to give theirs.
    QSize original = mediabudget::readPictureHeader(reader).size;
    if (reader.transformation() & QImageIOHandler::TransformationRotate90)
        original.transpose();
    const QByteArray format = reader.format();
    const bool scalable = format == "svg" || format == "svgz";
    return fitPictureSize(original, box, scalable);
}

namespace {

bool isWhole(double value)
{
    return std::abs(value - std::round(value)) < 1e-6;
}

// One side of the drawn frame on the screen: along an axis, whole pixels long.
bool isAxisSide(const QPointF& side, int length)
{
    const double x = std::abs(side.x());
    const double y = std::abs(side.y());
    return (x < 1e-6 && std::abs(y - length) < 1e-6) || (y < 1e-6 && std::abs(x - length) < 1e-6);
}

} // namespace

bool videoLandsPixelForPixel(const QSize& frame, const QSizeF& itemSize, const QTransform& itemToDevice)
{
    const int boxWidth = int(itemSize.width());
    const int boxHeight = int(itemSize.height());
    if (frame.isEmpty() || boxWidth <= 0 || boxHeight <= 0 || !itemToDevice.isAffine())
        return false;
    // The sink's fit, in its integer arithmetic: the frame spans the box along the side
    // where their aspects differ most and is centred along the other.
    const double frameAspect = double(frame.width()) / frame.height();
    const double boxAspect = double(boxWidth) / boxHeight;
    QRect drawn(0, 0, boxWidth, boxHeight);
    if (frameAspect > boxAspect) {
        drawn.setHeight(int(boxWidth / frameAspect));
        drawn.moveTop((boxHeight - drawn.height()) / 2);
    } else if (frameAspect < boxAspect) {
        drawn.setWidth(int(boxHeight * frameAspect));
        drawn.moveLeft((boxWidth - drawn.width()) / 2);
    }
    const QPolygonF corners = itemToDevice.map(QPolygonF(QRectF(drawn)));
    for (const QPointF& corner : corners) {
        if (!isWhole(corner.x()) || !isWhole(corner.y()))
            return false;
    }
    const QPointF widthSide = corners[1] - corners[0];
    const QPointF heightSide = corners[3] - corners[0];
    return isAxisSide(widthSide, frame.width()) && isAxisSide(heightSide, frame.height());
}
