#include "playlist/slidecompiler.h"

#include "base/contentfolder.h"
#include "base/logging.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QQmlEngine>
#include <QUrl>

namespace {

// A slide document that is missing or broken stays so until someone mends it, and the
// playlist asks for it on every cycle: its warning comes at most once an hour.
bool warnNow(const QString& key)
{
    static QHash<QString, qint64> lastWarned;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const auto last = lastWarned.constFind(key);
    if (last != lastWarned.constEnd() && now - *last < 3600 * 1000)
        return false;
    lastWarned.insert(key, now);
    return true;
}

} // namespace

SlideCompiler::SlideCompiler(QQmlEngine& engine)
    : engine(engine)
{
}

SlideCompiler::~SlideCompiler()
{
    delete component;
}

void SlideCompiler::load(const QString& contentPath, const QString& slideName)
{
    const QString path = ContentFolder(contentPath).slideDocument(slideName);
    this->slideName = slideName;
    if (!QFileInfo::exists(path)) {
        if (warnNow(path))
            LOG(WARNING) << "Skipping slide " << slideName << ": its document " << path << " is not there";
        else
            VLOG(1) << "Skipping slide " << slideName << ": its document " << path << " is not there";
        emit failedToLoadSlide();
        return;
    }
    delete component;
    component = new QQmlComponent(&engine, QUrl::fromLocalFile(path), QQmlComponent::Asynchronous);
    if (component->isLoading())
        connect(component, &QQmlComponent::statusChanged, this, &SlideCompiler::statusChanged);
    else
        statusChanged(component->status());
}

void SlideCompiler::statusChanged(QQmlComponent::Status status)
{
    switch (status) {
    case QQmlComponent::Error:
        if (warnNow(component->url().toString() + component->errorString()))
            LOG(WARNING) << "Skipping slide " << slideName << ": its document does not compile: "
                         << component->errorString();
        // Let go of cached compilation data that nothing uses any more.
        engine.trimComponentCache();
        emit failedToLoadSlide();
        break;
    case QQmlComponent::Ready:
        item = component->create();
        if (!item) {
            if (warnNow(component->url().toString() + component->errorString()))
                LOG(WARNING) << "Skipping slide " << slideName << ": its root object could not be made: "
                             << component->errorString();
            // The compiled document stays cached otherwise: the next attempt, perhaps at
            // a fixed file, should compile it afresh.
            engine.clearComponentCache();
            emit failedToLoadSlide();
            break;
        }
        VLOG(1) << "Slide " << slideName << " is loaded";
        emit slideLoaded(slideName, item);
        break;
    case QQmlComponent::Null:
    case QQmlComponent::Loading:
        break;
    }
}
