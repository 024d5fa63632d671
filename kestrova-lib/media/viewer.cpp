/*
 * Links the content folder to QML. Rotation comes from a RotationWatcher whose rotationChanged
 * triggers a re-read, and the Viewer signals only a real change of angle. The audio route, asset
 * paths and picture checks are worked out afresh on each call.
 */
#include "media/viewer.h"

#include "base/contentfolder.h"
#include "base/logging.h"
#include "media/mediabudget.h"
#include "media/picturesize.h"

#include <QDir>

#include <glog/logging.h>

#include <cstdlib>

Viewer::Viewer(const QString& contentPath, QObject* parent)
    : QObject(parent)
    , m_rotationWatcher(new RotationWatcher(ContentFolder(contentPath).rotationFile(), this))
    , m_rotationAngle(m_rotationWatcher->readRotationAngle())
    , m_contentPath(contentPath)
{
    connect(m_rotationWatcher, &RotationWatcher::rotationChanged, this, &Viewer::updateRotation);
    m_rotationWatcher->watch();
}

int Viewer::rotation() const
{
    return m_rotationAngle;
}

void Viewer::updateRotation()
{
    const int angle = m_rotationWatcher->readRotationAngle();
    // The watcher also fires for edits that keep the angle, e.g. 1 replaced by 1, or 5 replaced by
    // 0; both read as the same angle and emit nothing.
    if (angle == m_rotationAngle)
        return;
    m_rotationAngle = angle;
    emit rotationChanged();
}

int Viewer::audioOutput()
{
    const ContentFolder folder(m_contentPath);
    const QString text = folder.audioOutputSetting();
    // The setting is optional: without it audio keeps its route.
    if (text.isNull()) {
        VLOG(1) << "No audio output setting " << folder.audioOutputFile() << ": audio output stays " << m_audioOutput;
        return m_audioOutput;
    }
    if (text.isEmpty()) {
        LOG(WARNING) << "Audio output setting " << folder.audioOutputFile() << " is blank: audio output stays "
                     << m_audioOutput;
        return m_audioOutput;
    }
    // Any non-blank value other than exactly "hdmi" selects analog, e.g. "HDMI" in capitals.
    m_audioOutput = text == QLatin1String("hdmi") ? AudioOutputs::HDMI : AudioOutputs::Analog;
    VLOG(1) << "Audio output value set from the config file: " << m_audioOutput;
    return m_audioOutput;
}

void Viewer::exit(int exitCode)
{
    ::exit(exitCode);
}

QUrl Viewer::resolvePathToAsset(QString relativeAssetPath)
{
    // A source that returns an empty string falls back to the content path, as does having no
    // source at all.
    const QString folder = m_playingFolder ? m_playingFolder() : m_contentPath;
    return QUrl::fromLocalFile(QDir(ContentFolder(folder.isEmpty() ? m_contentPath : folder).slidesFolder())
                                   .absoluteFilePath(relativeAssetPath));
}

QSize Viewer::pictureDecodeSize(const QUrl& file, const QSize& box) const
{
    return ::pictureDecodeSize(file, box);
}

QString Viewer::pictureRefusal(const QUrl& file, bool animated) const
{
    return mediabudget::pictureFileRefusal(file.toLocalFile(), animated);
}

void Viewer::notify()
{
    emit keepAlive();
}
