// The size a picture is decoded at: what it is shown at, never what the file happens to be.
#pragma once

#include <QSize>
#include <QSizeF>
#include <QTransform>
#include <QUrl>

// The largest size with the picture's aspect that fits in `box`: smaller pictures keep
// their own size (the scene graph scales them up), vector pictures are drawn at the size
// that fits. An invalid size when the picture's own size is unknown.
QSize fitPictureSize(const QSize& original, const QSize& box, bool scalable);

// The same for a picture file, reading no more than its header.
QSize pictureDecodeSize(const QUrl& file, const QSize& box);

// Whether a video frame of `frame` pixels, fitted into an item of `itemSize` as the video
// sink fits it (the item cut to whole logical pixels, the frame centred in it), lands pixel
// for pixel on the screen through `itemToDevice` (item coordinates to device pixels): at
// its own size, on whole pixels, turned by quarter turns at most. Nearest sampling then
// draws exactly the picture linear sampling draws, at a fraction of a software
// renderer's cost.
bool videoLandsPixelForPixel(const QSize& frame, const QSizeF& itemSize, const QTransform& itemToDevice);
