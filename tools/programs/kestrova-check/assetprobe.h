// Opens asset files the way the viewer's surfaces would: pictures through Qt's image
// plugins, sound and video through GStreamer's discoverer.
#pragma once

#include <QSize>
#include <QString>
#include <QStringList>

struct PictureProbe {
    bool ok = false;
    QString format;
    QSize size;
    int frames = 0; // 0 when the format does not say
    QString error;
};

struct MediaProbe {
    bool ok = false;
    QString container;
    QString videoCodec; // empty without a video stream
    QString audioCodec; // empty without a sound stream
    QSize size;
    double framesPerSecond = 0;
    qint64 durationMs = -1; // -1 when unknown
    QStringList missingPlugins;
    QString error;
};

namespace assetprobe {

// What this device plays smoothly: H.264 up to 1920x1080 (either way round) at 30 frames
// a second; everything else is decoded in software and gets the same limit.
constexpr int kMaxLongSide = 1920;
constexpr int kMaxShortSide = 1080;
constexpr double kMaxFramesPerSecond = 30.0;

PictureProbe probePicture(const QString& path);
// Needs gst_init first.
MediaProbe probeMedia(const QString& path);
// Why the video is too heavy for the device, or empty.
QString tooHeavy(const MediaProbe& media);

} // namespace assetprobe
