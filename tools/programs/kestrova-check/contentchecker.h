// Checks a content folder before it goes to a device: whether the viewer will read its
// playlist, compile its slides and open its assets, and what would play other than meant.
#pragma once

#include "checkreport.h"
#include "slidedocuments.h"

#include <QByteArray>
#include <QDate>
#include <QHash>
#include <QString>

#include <functional>
#include <vector>

class SlidePredicate;

class ContentChecker {
public:
    // Called before each slide: its position from 1, the count and its name.
    using Progress = std::function<void(int, int, const QString&)>;

    explicit ContentChecker(const QString& contentPath);

    void setProgress(Progress progress) { m_progress = std::move(progress); }
    // The days whose dark times are listed (default: 7 from today); predicates are looked
    // at over kLookAheadDays from the same first day.
    void setDays(const QDate& from, int days)
    {
        m_from = from;
        m_days = days;
    }
    static constexpr int kLookAheadDays = 366;
    CheckReport run();

    // Line (from 1) of a byte offset of a text.
    static int lineAt(const QByteArray& text, int offset);

private:
    struct PlacedBuild {
        QString slide;
        int index = 0;
        const SlideBuild* build = nullptr;
    };

    // A registry entry as read, with what the checker learnt of it.
    struct RegistryEntry {
        QString definition;
        int line = 0;
        bool refused = false; // the viewer logged a problem with it, already reported
    };

    bool checkPlaylist(CheckReport& report);
    void checkSlide(const SlideInfo& info, int slideLine, CheckReport& report, std::vector<PlacedBuild>& sequence,
                    std::vector<SlideDocument>& documents);
    void checkAsset(const SlideAsset& asset, const QString& build, CheckReport& report);
    void checkPicture(const SlideAsset& asset, CheckReport& report);
    void checkMedia(const SlideAsset& asset, CheckReport& report);
    void checkWebUrl(const SlideAsset& asset, const QString& url, CheckReport& report);
    void checkEdgeApp(const SlideAsset& asset, const QString& build, CheckReport& report);
    void checkReadySignal(const SlideAsset& asset, const QString& build, CheckReport& report);
    static void checkTakeovers(const std::vector<PlacedBuild>& sequence, CheckReport& report);
    // Times no slide may play, and predicates that hold at no minute of the coming days.
    void checkDarkTimes(const std::vector<SlidePredicate>& registry, const std::vector<PlacedBuild>& sequence,
                        CheckReport& report) const;
    void checkPredicatesHold(const std::vector<SlidePredicate>& registry, const std::vector<RegistryEntry>& entries,
                             const std::vector<PlacedBuild>& sequence, CheckReport& report) const;
    // Line of the JSON text of a string value in playlist.json, searched from `from`.
    int jsonLine(const QString& value, int* from) const;

    QString m_contentPath;
    QByteArray m_playlistText;
    SlideDocuments m_documents;
    Progress m_progress;
    QDate m_from = QDate::currentDate();
    int m_days = 7;
    QHash<QString, QString> m_fileVerdicts; // path -> error text, so shared files are opened once
};
