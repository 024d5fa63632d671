// The size a picture is decoded at: what it is shown at, never what the file happens to be.
#pragma once

#include <QSize>
#include <QUrl>

// The largest size with the picture's aspect that fits in `box`: smaller pictures keep
// their own size (the scene graph scales them up), vector pictures are drawn at the size
// that fits. An invalid size when the picture's own size is unknown.
QSize fitPictureSize(const QSize& original, const QSize& box, bool scalable);

// The same for a picture file, reading no more than its header.
QSize pictureDecodeSize(const QUrl& file, const QSize& box);
