/*
 * Opens asset files the way the viewer's surfaces would: probePicture decodes the first picture
 * with QImageReader, probeMedia runs a GStreamer discoverer over the file's URI and reads its
 * container, first video stream and first sound stream, and tooHeavy compares a finished media
 * probe with the device limits. Each probe starts with ok false and sets it only at the end of its
 * success path, filling error on every failure path instead. GStreamer objects are held in a
 * unique_ptr whose deleter drops their reference, so the early returns release them too.
 */
#include "assetprobe.h"

#include <QImage>
#include <QImageReader>
#include <QUrl>

#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>

#include <algorithm>
#include <memory>

namespace assetprobe {

namespace {

// Discovery of one file gives up after 15 seconds, which comes back as GST_DISCOVERER_TIMEOUT.
constexpr GstClockTime kDiscoverTimeout = 15 * GST_SECOND;

// Deleter for GObjectPtr: drops one GObject reference when the pointer goes out of scope, and does
// nothing for null.
template <typename T>
struct GObjectDeleter {
    void operator()(T* object) const
    {
        if (object)
            g_object_unref(object);
    }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;

// Takes over the caller's reference to caps and unrefs it after asking pbutils for a readable
// codec name. Gives "unknown" when pbutils has no description and an empty string when caps is
// null.
QString codecName(GstCaps* caps)
{
    if (!caps)
        return {};
    gchar* description = gst_pb_utils_get_codec_description(caps);
    QString name = QString::fromUtf8(description ? description : "unknown");
    g_free(description);
    gst_caps_unref(caps);
    return name;
}

} // namespace

PictureProbe probePicture(const QString& path)
{
    PictureProbe probe;
    QImageReader reader(path);
    // Format, size and frame count come from the header alone, so they are filled in even when
    // decoding below fails.
    probe.format = QString::fromLatin1(reader.format());
    probe.size = reader.size();
    // A negative image count is clamped to 0, the value that means the format does not say.
    probe.frames = std::max(reader.imageCount(), 0);
    // Reading the whole first picture: a header alone does not prove the data decodes.
    const QImage image = reader.read();
    if (image.isNull()) {
        // ok stays false, but the header facts read above stay in the probe for the report.
        probe.error = reader.errorString();
        return probe;
    }
    probe.size = image.size();
    probe.ok = true;
    return probe;
}

MediaProbe probeMedia(const QString& path)
{
    MediaProbe probe;
    GError* error = nullptr;
    // The discoverer works synchronously, so discover_uri below blocks for up to the timeout.
    GObjectPtr<GstDiscoverer> discoverer(gst_discoverer_new(kDiscoverTimeout, &error));
    if (!discoverer) {
        probe.error = QString::fromUtf8(error ? error->message : "no discoverer");
        g_clear_error(&error);
        return probe;
    }
    const QByteArray uri = QUrl::fromLocalFile(path).toEncoded();
    GObjectPtr<GstDiscovererInfo> info(gst_discoverer_discover_uri(discoverer.get(), uri.constData(), &error));
    // A null info is treated as an error result, so it goes through the same failure branch as the
    // others.
    const GstDiscovererResult result = info ? gst_discoverer_info_get_result(info.get()) : GST_DISCOVERER_ERROR;
    if (result != GST_DISCOVERER_OK) {
        if (result == GST_DISCOVERER_MISSING_PLUGINS && info) {
            // Installer detail strings are collected only for the missing-plugins result, and the
            // loop stops at the list's terminating null.
            const gchar** details = gst_discoverer_info_get_missing_elements_installer_details(info.get());
            for (int i = 0; details && details[i]; ++i)
                probe.missingPlugins << QString::fromUtf8(details[i]);
        }
        // The GError message wins; without one the text says whether the discoverer timed out or
        // simply found no decoder.
        probe.error = error ? QString::fromUtf8(error->message)
                            : result == GST_DISCOVERER_TIMEOUT ? QStringLiteral("discovery timed out")
                                                               : QStringLiteral("no decoder for it");
        g_clear_error(&error);
        return probe;
    }
    // Clears any error the discoverer set even though the result is OK.
    g_clear_error(&error);

    // Duration is in nanoseconds: 12.5 s is 12500000000 ns, giving 12500 ms. An unknown or zero
    // duration leaves durationMs at -1.
    const GstClockTime duration = gst_discoverer_info_get_duration(info.get());
    if (GST_CLOCK_TIME_IS_VALID(duration) && duration > 0)
        probe.durationMs = qint64(duration / GST_MSECOND);
    if (GstDiscovererStreamInfo* top = gst_discoverer_info_get_stream_info(info.get())) {
        // Only a container at the top gives a container name; a bare stream with no container
        // leaves it empty.
        if (GST_IS_DISCOVERER_CONTAINER_INFO(top))
            probe.container = codecName(gst_discoverer_stream_info_get_caps(top));
        gst_discoverer_stream_info_unref(top);
    }
    // Only the first video stream is looked at; the list is freed whether or not it was empty.
    GList* videos = gst_discoverer_info_get_video_streams(info.get());
    if (videos) {
        auto* video = static_cast<GstDiscovererVideoInfo*>(videos->data);
        probe.videoCodec = codecName(gst_discoverer_stream_info_get_caps(GST_DISCOVERER_STREAM_INFO(video)));
        probe.size = QSize(int(gst_discoverer_video_info_get_width(video)), int(gst_discoverer_video_info_get_height(video)));
        // Frame rate is a fraction: 30000/1001 gives about 29.97. A zero denominator leaves the
        // rate at 0.
        const guint denominator = gst_discoverer_video_info_get_framerate_denom(video);
        if (denominator)
            probe.framesPerSecond = double(gst_discoverer_video_info_get_framerate_num(video)) / denominator;
    }
    gst_discoverer_stream_info_list_free(videos);
    GList* audios = gst_discoverer_info_get_audio_streams(info.get());
    if (audios)
        probe.audioCodec = codecName(gst_discoverer_stream_info_get_caps(GST_DISCOVERER_STREAM_INFO(audios->data)));
    gst_discoverer_stream_info_list_free(audios);
    probe.ok = true;
    return probe;
}

QString tooHeavy(const MediaProbe& media)
{
    // Comparing long with long and short with short lets a portrait 1080x1920 video pass like a
    // landscape one, while 2560x1440 gives "2560x1440 is above 1920x1080".
    const int longSide = std::max(media.size.width(), media.size.height());
    const int shortSide = std::min(media.size.width(), media.size.height());
    QStringList reasons;
    if (longSide > kMaxLongSide || shortSide > kMaxShortSide)
        reasons << QStringLiteral("%1x%2 is above %3x%4").arg(media.size.width()).arg(media.size.height()).arg(kMaxLongSide).arg(kMaxShortSide);
    // A little room for 30000/1001 and rounding in the stream's own figure.
    if (media.framesPerSecond > kMaxFramesPerSecond + 0.5)
        reasons << QStringLiteral("%1 frames a second is above %2").arg(media.framesPerSecond, 0, 'f', 2).arg(kMaxFramesPerSecond);
    // Reasons are joined with ", "; an empty string means the video fits.
    return reasons.join(QStringLiteral(", "));
}

} // namespace assetprobe
