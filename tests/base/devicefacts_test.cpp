// The device's model as pages and edge apps are told it, from a fake root per source.
#include "base/devicefacts.h"

#include "testfiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <map>

namespace {

using Files = std::map<QString, QByteArray>;

// Paths below the fake root: the two device-tree model files and the DMI vendor and product files,
// which the expectations show joined with a space.
const QString deviceTree = QStringLiteral("proc/device-tree/model");
const QString firmwareTree = QStringLiteral("sys/firmware/devicetree/base/model");
const QString vendor = QStringLiteral("sys/class/dmi/id/sys_vendor");
const QString product = QStringLiteral("sys/class/dmi/id/product_name");

// Creates each file's parent directories before writing it; an ASSERT here only leaves this
// helper, hence the ASSERT_NO_FATAL_FAILURE around the call.
void writeFiles(const QTemporaryDir& root, const Files& files)
{
    for (const auto& [path, content] : files) {
        const QString full = QDir(root.path()).filePath(path);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(full).path())) << full.toStdString();
        ASSERT_NO_FATAL_FAILURE(testsupport::writeFile(full, content));
    }
}

} // namespace

TEST(DeviceFacts, HardwareFromTheFirstSourceThatNamesIt)
{
    struct Case {
        const char* name;
        Files files;
        QString expected;
    };
    // Device-tree contents are given with an explicit length so their trailing NUL stays in the
    // file; the expectations show it and surrounding whitespace removed, placeholder vendor or
    // product text left out, and "unknown" when no source names anything.
    const Case cases[] = {
        {"device tree, NUL-terminated", {{deviceTree, QByteArray("Raspberry Pi 4 Model B Rev 1.4\0", 31)}},
         QStringLiteral("Raspberry Pi 4 Model B Rev 1.4")},
        {"device tree under /sys only", {{firmwareTree, QByteArray("Radxa ROCK 5B\0", 14)}}, QStringLiteral("Radxa ROCK 5B")},
        {"DMI only, trimmed", {{vendor, "  Intel(R) Client Systems \n"}, {product, "NUC11TNHi5\n"}},
         QStringLiteral("Intel(R) Client Systems NUC11TNHi5")},
        {"device tree before DMI", {{deviceTree, QByteArray("Raspberry Pi 5 Model B Rev 1.0\0", 31)},
                                    {vendor, "QEMU\n"}, {product, "Standard PC (Q35 + ICH9, 2009)\n"}},
         QStringLiteral("Raspberry Pi 5 Model B Rev 1.0")},
        {"empty device tree falls through to DMI", {{deviceTree, QByteArray("\0", 1)}, {vendor, "QEMU\n"},
                                                    {product, "Standard PC (i440FX + PIIX, 1996)\n"}},
         QStringLiteral("QEMU Standard PC (i440FX + PIIX, 1996)")},
        {"DMI vendor only", {{vendor, "Dell Inc.\n"}}, QStringLiteral("Dell Inc.")},
        {"placeholder vendor left out", {{vendor, "To be filled by O.E.M.\n"}, {product, "J4125-ITX\n"}},
         QStringLiteral("J4125-ITX")},
        {"placeholders only", {{vendor, "System manufacturer\n"}, {product, "System Product Name\n"}},
         QStringLiteral("unknown")},
        {"empty files", {{deviceTree, ""}, {firmwareTree, ""}, {vendor, ""}, {product, "\n"}}, QStringLiteral("unknown")},
        {"neither", {}, QStringLiteral("unknown")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new temporary directory per case, removed at the end of each iteration, so files of
        // one case never reach the next.
        const QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        ASSERT_NO_FATAL_FAILURE(writeFiles(root, c.files));
        // readHardware looks below the path it is given, so only the files written for this case
        // are seen.
        EXPECT_EQ(devicefacts::readHardware(root.path()), c.expected);
    }
}
