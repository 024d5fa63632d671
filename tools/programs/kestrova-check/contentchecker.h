// Checks a content folder before it goes to a device: whether the viewer will read its
// playlist, compile its slides and open its assets, and what would play other than meant.
#pragma once

#include "checkreport.h"
#include "slidedocuments.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <functional>
#include <vector>

class ContentChecker {
public:
    // Called before each slide: its position from 1, the count and its name.
    using Progress = std::function<void(int, int, const QString&)>;

    explicit ContentChecker(const QString& contentPath);

    void setProgress(Progress progress) { m_progress = std::move(progress); }
    CheckReport run();

    // Line (from 1) of a byte offset of a text.
    static int lineAt(const QByteArray& text, int offset);

private:
    struct PlacedBuild {
        QString slide;
        int index = 0;
        const SlideBuild* build = nullptr;
    };

    bool checkPlaylist(CheckReport& report);
    void checkSlide(const SlideInfo& info, int slideLine, CheckReport& report, std::vector<PlacedBuild>& sequence,
                    std::vector<SlideDocument>& documents);
    void checkAsset(const SlideAsset& asset, CheckReport& report);
    void checkPicture(const SlideAsset& asset, CheckReport& report);
    void checkMedia(const SlideAsset& asset, CheckReport& report);
    void checkWebUrl(const SlideAsset& asset, const QString& url, CheckReport& report);
    void checkEdgeApp(const SlideAsset& asset, CheckReport& report);
    static void checkTakeovers(const std::vector<PlacedBuild>& sequence, CheckReport& report);
    // Line of the JSON text of a string value in playlist.json, searched from `from`.
    int jsonLine(const QString& value, int* from) const;

    QString m_contentPath;
    QByteArray m_playlistText;
    SlideDocuments m_documents;
    Progress m_progress;
    QHash<QString, QString> m_fileVerdicts; // path -> error text, so shared files are opened once
};
