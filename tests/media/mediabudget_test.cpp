// Pictures and video frames too large for the device are refused from their headers,
// before anything is decoded; what looks like ordinary content is never refused.
#include "media/mediabudget.h"

#include "testfiles.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/stat.h>

using namespace mediabudget;

namespace {

// One expected verdict: a label printed when the check fails, the size passed to the refusal
// function, and whether a non-empty refusal text is expected.
struct Decision {
    std::string what;
    QSize size;
    bool refused;
};

// Writes v as four bytes, most significant first; the HEIF boxes and the Sun raster and MNG
// headers use this order.
QByteArray be32(quint32 v)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(v, bytes.data());
    return bytes;
}

// Two bytes, least significant first, as the TGA and PCX fields and the GIF screen sizes are
// written here; 46000 (0xb3b0) gives b0 b3.
QByteArray le16(quint16 v)
{
    QByteArray bytes(2, '\0');
    qToLittleEndian(v, bytes.data());
    return bytes;
}

// Four bytes, least significant first, for the OpenEXR header's fields.
QByteArray le32(quint32 v)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian(v, bytes.data());
    return bytes;
}

// A box's first word is its whole length, counting the four length bytes and the four type bytes,
// so a 12-byte body gives a length of 20; the type must be four bytes for that count to hold.
QByteArray box(const QByteArray& type, const QByteArray& body)
{
    return be32(quint32(8 + body.size())) + type + body;
}

// A HEIF's boxes down to its image properties, with a thumbnail and the whole picture.
QByteArray heif(quint32 width, quint32 height)
{
    // The thumbnail's extent comes before the picture's, so a reader that stopped at the first one
    // would report 320x240 instead of the requested size.
    const QByteArray ispeThumb = box("ispe", be32(0) + be32(320) + be32(240));
    const QByteArray ispe = box("ispe", be32(0) + be32(width) + be32(height));
    // The meta box opens with a zero word before its children, and the extents sit two boxes
    // deeper, inside iprp and then ipco.
    const QByteArray meta = box("meta", be32(0) + box("hdlr", QByteArray(24, '\0')) +
                                            box("iprp", box("ipco", box("colr", "nclx") + ispeThumb + ispe)));
    return box("ftyp", "heic" + be32(0) + "mif1heic") + meta + box("mdat", QByteArray(16, '\0'));
}

QByteArray exr(qint32 xMax, qint32 yMax)
{
    // Each attribute that follows is a NUL-ended name, a NUL-ended type, a four-byte length and
    // its value; the single NUL added at the end closes the attribute list.
    QByteArray head = be32(0x762f3101) + le32(2);
    head += QByteArray("channels\0chlist\0", 16) + le32(1) + '\0';
    // The window's 16 bytes are xMin, yMin, xMax and yMax, with both ends inclusive, so exr(29999,
    // 19999) reads as 30000x20000, and an xMax of -1 against an xMin of 0 leaves no width.
    head += QByteArray("dataWindow\0box2i\0", 17) + le32(16) + le32(0) + le32(0) + le32(quint32(xMax)) +
            le32(quint32(yMax));
    return head + '\0';
}

// The headers of a baseline greyscale JPEG, up to where its first scan's data would begin.
QByteArray jpegHeader(quint16 width, quint16 height)
{
    const QByteArray oneCode = QByteArray(1, '\x01') + QByteArray(16, '\0');
    const QByteArray tables = QByteArray("\xff\xc4\x00\x26\x00", 5) + oneCode + '\x10' + oneCode;
    const QByteArray scan("\xff\xda\x00\x08\x01\x01\x00\x00\x3f\x00", 10);
    QByteArray sof("\xff\xc0\x00\x0b\x08", 5);
    // Height goes before width, each written high byte first, so quint16 caps both sides at 65535.
    sof += char(height >> 8);
    sof += char(height & 0xff);
    sof += char(width >> 8);
    sof += char(width & 0xff);
    sof += QByteArray("\x01\x01\x11\x00", 4);
    // The bytes end right after the scan header, so a decoder would fail on them, while the header
    // alone still carries the size.
    return QByteArray("\xff\xd8", 2) + QByteArray("\xff\xdb\x00\x43\x00", 5) + QByteArray(64, '\x01') + sof +
           tables + scan;
}

} // namespace

TEST(MediaBudgetTest, RefusesOnlyWhatIsLargerThanTheDeviceTakes)
{
    // Stills are held to 8192x8192 pixels in all: 65536x1024 is exactly 67,108,864 pixels and
    // passes, while 8192x8193 is one row over. Sides of 0x7fffffff are still refused although
    // their product overflows an int, and an empty size is never refused.
    const std::vector<Decision> pictures = {
        {"a 1920x1080 picture", {1920, 1080}, false},
        {"a 12-megapixel camera picture", {4000, 3000}, false},
        {"a 50-megapixel camera picture", {8160, 6120}, false},
        {"the largest picture", {8192, 8192}, false},
        {"a long panorama of the same pixels", {65536, 1024}, false},
        {"one row more than the largest", {8192, 8193}, true},
        {"46000x46000 (a 2 MB PNG)", {46000, 46000}, true},
        {"30000x30000 (a JPEG)", {30000, 30000}, true},
        {"sides at an int's end", {0x7fffffff, 0x7fffffff}, true},
        {"no size known", {}, false},
    };
    for (const Decision& c : pictures)
        EXPECT_EQ(!pictureRefusal(c.size, false).isEmpty(), c.refused) << c.what;

    // Animated frames are held to 4096x4096, which is 16,777,216 pixels, so an 8192x8192 screen
    // that passes as a still is refused here.
    const std::vector<Decision> animations = {
        {"a 1080p animation", {1920, 1080}, false},
        {"a 4K animation", {3840, 2160}, false},
        {"the largest animation", {4096, 4096}, false},
        {"a GIF screen of 8192x8192", {8192, 8192}, true},
        {"just over the largest", {4097, 4096}, true},
    };
    for (const Decision& c : animations)
        EXPECT_EQ(!pictureRefusal(c.size, true).isEmpty(), c.refused) << c.what;

    // Frames face two limits: 4096x2304 pixels in all (9,437,184) and no side over 8192. Thus
    // 5760x1080 fits, 8200x64 fails on its side alone, and 8K fails on its pixel count.
    const std::vector<Decision> videos = {
        {"1080p", {1920, 1080}, false},
        {"UHD", {3840, 2160}, false},
        {"UHD upright, on a turned screen", {2160, 3840}, false},
        {"DCI 4K", {4096, 2160}, false},
        {"the largest frame", {4096, 2304}, false},
        {"three 1080p screens side by side", {5760, 1080}, false},
        {"one row more than the largest", {4096, 2305}, true},
        {"8192x8192 (a 198 KB H.264 file)", {8192, 8192}, true},
        {"a side over 8192 of few pixels", {8200, 64}, true},
        {"8K", {7680, 4320}, true},
        {"no size in the caps", {}, false},
    };
    for (const Decision& c : videos)
        EXPECT_EQ(!videoRefusal(c.size).isEmpty(), c.refused) << c.what;

    // The line that skips the build tells the size and the budget.
    EXPECT_EQ(pictureRefusal({46000, 46000}, false).toStdString(),
              "the picture is 46000x46000 pixels, more than the 8192x8192 a picture may have");
    // The budget quoted in the video text holds both limits.
    EXPECT_EQ(videoRefusal({8192, 8192}).toStdString(),
              "the video's frames are 8192x8192 pixels, more than this device decodes (4096x2304 pixels, no side "
              "over 8192)");
}

// The expected size is empty when the header is cut short, lacks the box holding the size, or
// belongs to a format such as PNG that Qt's own plugins size.
TEST(MediaBudgetTest, ReadsSizesFromHeadersThePluginsDoNotRead)
{
    struct Header {
        std::string what;
        QByteArray head;
        QByteArray format;
        QSize size;
    };
    // TGA's width and height sit at byte 12 and byte 14, least significant byte first.
    QByteArray tga(18, '\0');
    tga.replace(12, 4, le16(46000) + le16(30000));
    // PCX stores xMin, yMin, xMax and yMax from byte 4, all inclusive: 1929 - 10 + 1 = 1920 and
    // 1099 - 20 + 1 = 1080.
    QByteArray pcx = QByteArray(1, '\x0a') + QByteArray(3, '\0') + le16(10) + le16(20) + le16(1929) + le16(1099);
    // After six bytes come the width 0x1000 (4096) and the height 0x0800 (2048), each high byte
    // first.
    QByteArray sgi = QByteArray("\x01\xda\x00\x01\x00\x03", 6) + QByteArray("\x10\x00\x08\x00", 4);
    QByteArray ras = be32(0x59a66a95) + be32(40000) + be32(30000);
    // MNG's width and height follow the length word and the chunk name of its first chunk.
    QByteArray mng = QByteArray("\x8aMNG\r\n\x1a\n", 8) + be32(28) + "MHDR" + be32(8000) + be32(9000);
    // XCF's width and height follow its version string and that string's NUL.
    QByteArray xcf = QByteArray("gimp xcf v011\0", 14) + be32(20000) + be32(20000);
    const std::vector<Header> cases = {
        {"HEIF: the largest extent, not the thumbnail's", heif(46000, 46000), "heif", {46000, 46000}},
        {"HEIF named heic", heif(4032, 3024), "heic", {4032, 3024}},
        {"HEIF cut before its properties", heif(4032, 3024).left(60), "heif", {}},
        {"HEIF without a meta box", box("ftyp", "heic") + box("mdat", "x"), "heif", {}},
        {"TGA", tga, "tga", {46000, 30000}},
        {"TGA cut short", tga.left(14), "tga", {}},
        {"PCX: its window, inclusive", pcx, "pcx", {1920, 1080}},
        {"SGI", sgi, "rgb", {4096, 2048}},
        {"Sun raster", ras, "ras", {40000, 30000}},
        {"MNG", mng, "mng", {8000, 9000}},
        {"XCF", xcf, "xcf", {20000, 20000}},
        {"Radiance HDR", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 30000 +X 40000\n", "hdr", {40000, 30000}},
        {"Radiance HDR turned", "#?RGBE\n\n+X 100 -Y 200\n", "hdr", {100, 200}},
        {"OpenEXR", exr(29999, 19999), "exr", {30000, 20000}},
        {"OpenEXR with an empty window", exr(-1, 10), "exr", {}},
        {"GIF: its logical screen", QByteArray("GIF89a") + le16(8192) + le16(8192), "gif", {8192, 8192}},
        {"a format Qt's plugins size", testsupport::pngHeaderOnly(100, 100), "png", {}},
    };
    for (const Header& c : cases)
        EXPECT_EQ(headerPictureSize(c.head, c.format), c.size) << c.what;
}

TEST(MediaBudgetTest, PictureFilesAreJudgedByTheirHeadersAlone)
{
    // Every file below is made in this directory, which is removed when the test ends.
    QTemporaryDir dir;
    const auto path = [&](const char* name) { return dir.filePath(QString::fromLatin1(name)); };
    QImage ordinary(1920, 1080, QImage::Format_RGB32);
    ordinary.fill(Qt::blue);
    ASSERT_TRUE(ordinary.save(path("ordinary.png")));
    ASSERT_TRUE(ordinary.scaled(4000, 3000).save(path("camera.jpg")));
    // Headers alone: a decoder would fail on them, the size is read before it would run.
    testsupport::writeFile(path("bomb.png"), testsupport::pngHeaderOnly(46000, 46000));
    testsupport::writeFile(path("bomb.jpg"), jpegHeader(30000, 30000));
    testsupport::writeFile(path("small.gif"), testsupport::gifOnScreen(1, 1));
    testsupport::writeFile(path("screen8192.gif"), testsupport::gifOnScreen(8192, 8192));
    // A FIFO named like a PNG gets a refusal of its own, shown in the table below, because it is
    // not a regular file.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("fifo.png")).constData(), 0600), 0);
    // The SVG declares 100000x100000 and still expects no refusal.
    testsupport::writeFile(path("huge.svg"), "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100000\" "
                                             "height=\"100000\"><rect width=\"100\" height=\"100\"/></svg>\n");
    testsupport::writeFile(path("text.png"), "not a picture\n");
    // Only the header is written, with both sides at 60000.
    testsupport::writeFile(path("bomb.tga"), [] {
        QByteArray tga(18, '\0');
        tga[2] = 2;
        tga[16] = 24;
        tga.replace(12, 4, le16(60000) + le16(60000));
        return tga;
    }());

    struct File {
        const char* name;
        bool animated;
        std::string refusal; // empty: decoded
    };
    // Missing, unreadable and SVG files expect no refusal. The same GIF screen is refused only
    // when it is treated as animated.
    const std::vector<File> files = {
        {"ordinary.png", false, ""},
        {"camera.jpg", false, ""},
        {"bomb.png", false, "the picture is 46000x46000 pixels, more than the 8192x8192 a picture may have"},
        {"bomb.jpg", false, "the picture is 30000x30000 pixels, more than the 8192x8192 a picture may have"},
        {"bomb.tga", false, "the picture is 60000x60000 pixels, more than the 8192x8192 a picture may have"},
        {"small.gif", true, ""},
        {"screen8192.gif", false, ""},
        {"screen8192.gif", true,
         "the animation's frames are 8192x8192 pixels, more than the 4096x4096 an animation's frames may have"},
        {"huge.svg", false, ""},
        {"text.png", false, ""},
        {"fifo.png", false, "the picture's file is a FIFO, not a regular file"},
        {"missing.png", false, ""},
    };
    // The formats the installed plugins read, checked for each file.
    const QList<QByteArray> readable = QImageReader::supportedImageFormats();
    for (const File& f : files) {
        // A format no plugin here reads is never decoded, so it needs no refusal (Qt's TGA
        // plugin is missing where the arm64 tests run).
        const QByteArray format = QFileInfo(path(f.name)).suffix().toLatin1();
        if (format == "tga" && !readable.contains(format))
            continue;
        EXPECT_EQ(pictureFileRefusal(path(f.name), f.animated).toStdString(), f.refusal) << f.name;
    }

    // A HEIF's own plugin decodes the whole picture to give its size; the header has it.
    if (QImageWriter::supportedImageFormats().contains("heif")) {
        // This runs only where a HEIF writer is installed, so the file can be written first.
        QImageWriter writer(path("photo.heic"), "heif");
        ASSERT_TRUE(writer.write(ordinary.scaled(640, 480))) << writer.errorString().toStdString();
        QImageReader reader(path("photo.heic"));
        // The size must come from the header: 640x480 for the picture written just above.
        const PictureHeader header = readPictureHeader(reader);
        EXPECT_EQ(header.format, "heif");
        EXPECT_EQ(header.size, QSize(640, 480));
    }
}
