// Where a video frame lands on the screen decides how it is sampled: pixel for pixel it
// is drawn nearest (the same picture for a software renderer's fraction of the cost),
// anything else linear. The fit is the video sink's, in its whole-pixel arithmetic.
#include "media/picturesize.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Landing {
    std::string what;
    QSize frame;
    QSizeF item;
    QTransform itemToDevice;
    bool pixelForPixel;
};

QTransform at(qreal x, qreal y)
{
    return QTransform::fromTranslate(x, y);
}

// An item turned about its top left corner by `degrees`, then moved to (x, y).
QTransform turned(qreal degrees, qreal x, qreal y)
{
    QTransform transform;
    transform.rotate(degrees);
    return transform * at(x, y);
}

} // namespace

TEST(PictureSizeTest, VideoLandsPixelForPixelOnlyAtItsOwnSizeOnWholePixels)
{
    const QSize hd(1920, 1080);
    const std::vector<Landing> cases = {
        {"full screen at its own size", hd, {1920, 1080}, {}, true},
        {"letterboxed: 60 px bars above and below", hd, {1920, 1200}, {}, true},
        {"pillarboxed: bars left and right", QSize(1080, 1080), {1920, 1080}, {}, true},
        {"an odd bar: the sink centres in whole pixels", hd, {1920, 1081}, {}, true},
        {"the sink cuts the item to whole pixels", hd, {1920.6, 1080.4}, {}, true},
        {"in a zone at a whole-pixel place", QSize(640, 360), {640, 360}, at(100, 200), true},
        {"a quarter turn (portrait screen)", hd, {1920, 1080}, turned(90, 1080, 0), true},
        {"a half turn", hd, {1920, 1080}, turned(180, 1920, 1080), true},
        {"a high-density screen: 2 device pixels a point", hd, {960, 540}, QTransform::fromScale(2, 2), true},
        {"scaled up: 720p on a 1080p screen", QSize(1280, 720), {1920, 1080}, {}, false},
        {"scaled down: 4K on a 1080p screen", QSize(3840, 2160), {1920, 1080}, {}, false},
        {"one pixel narrower than the frame", hd, {1919, 1080}, {}, false},
        {"half a pixel off", hd, {1920, 1080}, at(0.5, 0), false},
        {"a high-density screen at the frame's size in points", hd, {1920, 1080}, QTransform::fromScale(2, 2), false},
        {"turned by 45 degrees", hd, {1920, 1080}, turned(45, 900, 0), false},
        {"a sheared item", hd, {1920, 1080}, QTransform(1, 0, 0.1, 1, 0, 0), false},
        {"an item in perspective", hd, {1920, 1080}, QTransform(1, 0, 0.001, 0, 1, 0, 0, 0, 1), false},
        {"no frame size yet", QSize(), {1920, 1080}, {}, false},
        {"an item with no size", hd, {0, 0}, {}, false},
        {"an item under one pixel high", hd, {1920, 0.5}, {}, false},
    };
    for (const Landing& c : cases)
        EXPECT_EQ(videoLandsPixelForPixel(c.frame, c.item, c.itemToDevice), c.pixelForPixel) << c.what;
}
