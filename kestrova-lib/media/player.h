// Plays one local video file through GStreamer into a GstGLVideoItem of the scene.
//
// QML calls never touch GStreamer: they record a request under the mutex, and the
// requests are applied in the window's afterSynchronizing hook, once per frame, in a
// fixed order. Streaming threads are named, placed and prioritised as they start.
#pragma once

#include "media/audiooutput.h"
#include "media/playerutils.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QUrl>

#include <gst/gst.h>

#include <atomic>

class QQuickItem;

class Player : public QObject {
    Q_OBJECT
    Q_PROPERTY(QUrl uri READ uri WRITE setUrl NOTIFY uriChanged)
    Q_PROPERTY(AudioOutputs::AudioOutput audioOutput READ audioOutput WRITE setAudioOutput)
    Q_PROPERTY(QQuickItem* output READ getOutputItem WRITE setOutputItem)

public:
    explicit Player(QObject* parent = nullptr);
    ~Player() override;

    QUrl uri();
    void setUrl(const QUrl& uri);
    QQuickItem* getOutputItem();
    void setOutputItem(QQuickItem* output);
    AudioOutput audioOutput() const;
    void setAudioOutput(AudioOutput output);

    Q_INVOKABLE int bufferingProgress();
    Q_INVOKABLE void play();
    Q_INVOKABLE void pause();
    Q_INVOKABLE void rewind();
    // Why the video was refused before its frames were decoded (they are larger than the
    // device decodes), for the line that skips its build; empty when it was not.
    Q_INVOKABLE QString refusal() const;

    // The pipeline, for diagnostics; null once cleaned up.
    GstElement* pipeline();
    // Whether the video is drawn pixel for pixel now, so its frames are sampled nearest.
    bool drawsPixelForPixel() const { return m_pixelForPixel; }
    // The streaming-thread tuning table, in lookup order.
    const QList<GstreamerThreadInfo>& threadTable() const { return m_threadInfo; }

    // GStreamer callbacks, forwarded by plain functions with the player as user data.
    void onNewPadAdded(GstPad* pad);
    GstBusSyncReply onBusSyncMessagePlayer(GstBus* bus, GstMessage* message);
    void onBusMessage(GstBus* bus, GstMessage* message);
    void onVideoFrameOrEvent(GstPadProbeInfo* info);
    void onDecoderAdded(GstElement* element);
    GstPadProbeReturn onDecoderData(GstPadProbeInfo* info);

public slots:
    void cleanup();

signals:
    void uriChanged();
    // The pipeline failed. Always delivered on the player's own (GUI) thread.
    void error();
    // Emitted once, when the pipeline first has prerolled: the video sink holds the first
    // frame. From then on bufferingProgress() is 100.
    void bufferingProgressChanged();

private:
    void createPipeline();
    void createAudioBin();
    void afterSynchronizing();
    void reportError();
    void requestFrame();
    void updatePixelForPixel();

    GstElement* m_pipeline = nullptr;
    GstElement* m_fileSrc = nullptr;
    GstElement* m_decodebin = nullptr;
    GstElement* m_queuePreSink = nullptr;
    GstElement* m_videoQueue = nullptr;
    GstElement* m_qmlSink = nullptr;
    GstElement* m_glUpload = nullptr;
    GstElement* m_audioSink = nullptr;
    GstElement* m_audioConvert = nullptr;
    GstElement* m_audioQueue = nullptr;
    GstElement* m_videoBin = nullptr;
    GstElement* m_audioBin = nullptr;
    GstBus* m_bus = nullptr;
    quint32 m_busWatchId = 0;
    bool m_videoLinked = false;
    bool m_audioLinked = false;
    bool m_outputDirty = false;
    bool m_uriDirty = false;
    bool m_stateChangePending = false;
    bool m_pipelineAlive = true;
    bool m_rewindPending = false;
    bool m_initialPausePending = false;
    bool m_hasPlayed = false;
    GstState m_targetState = GST_STATE_PAUSED;
    QMutex m_mutex;
    QUrl m_uri;
    QQuickItem* m_output = nullptr;
    bool m_buffered = false;
    AudioOutput m_audioOutput = AudioOutputs::HDMI;
    QList<GstreamerThreadInfo> m_threadInfo;
    // The frames' size from the video's caps, width << 32 | height; 0 while unknown or
    // when its pixels are not square. Written by the streaming thread.
    std::atomic<quint64> m_frameSize{0};
    // Set on the GUI thread from the output item's place on the screen, read by the
    // streaming thread, which never takes m_mutex.
    std::atomic<bool> m_pixelForPixel{false};
    // Set by a streaming thread when a video decoder was offered frames too large to
    // decode; from then on no frame and no caps reach it or leave it.
    std::atomic<bool> m_refused{false};
    mutable QMutex m_refusalMutex;
    QString m_refusal;
    // Streaming thread only: some frame's texture was set to nearest sampling.
    bool m_nearestUsed = false;
    // Mesa's software renderer copies a frame shown pixel for pixel instead of shading
    // it, when the frame's texture is stored as BGRA.
    const bool m_softwareRenderer;
};

// The GStreamer QML sink's element name.
QString getQmlSinkName();
// Loads the GStreamer QML plugin, which registers GstGLVideoItem; call before QML loads.
void registerGstreamerQmlComponent();
