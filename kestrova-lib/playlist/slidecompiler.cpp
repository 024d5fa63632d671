/*
 * Compiles one slide document through an asynchronous QQmlComponent and reports exactly one
 * outcome through slideLoaded or failedToLoadSlide. A missing file fails at once; otherwise
 * statusChanged acts on Error or Ready, either directly when the component is not loading or later
 * through the connected signal. On Ready the root object is created in the given context and
 * handed to the receiver. Warnings are logged only when HourlyWarning::due allows for that key
 * (the path, or the URL plus error text); other times a missing file is logged only at verbose
 * level.
 */
#include "playlist/slidecompiler.h"

#include "base/contentfolder.h"
#include "base/hourlywarning.h"
#include "base/logging.h"

#include <QDir>
#include <QFileInfo>
#include <QQmlEngine>
#include <QUrl>

SlideCompiler::SlideCompiler(QQmlEngine& engine, QQmlContext* context)
    : engine(engine)
    , context(context)
{
}

SlideCompiler::~SlideCompiler()
{
    // The compiler owns its component; any item it created is passed to the slideLoaded receiver,
    // not deleted here.
    delete component;
}

void SlideCompiler::load(const QString& contentPath, const QString& slideName)
{
    const QString path = ContentFolder(contentPath).slideDocument(slideName);
    this->slideName = slideName;
    // This failure is reported synchronously, before load() returns.
    if (!QFileInfo::exists(path)) {
        if (HourlyWarning::due(path))
            LOG(WARNING) << "Skipping slide " << slideName << ": its document " << path << " is not there";
        else
            VLOG(1) << "Skipping slide " << slideName << ": its document " << path << " is not there";
        emit failedToLoadSlide();
        return;
    }
    // A second load replaces the earlier component.
    delete component;
    component = new QQmlComponent(&engine, QUrl::fromLocalFile(path), QQmlComponent::Asynchronous);
    // A document already in the engine's cache may be ready at once; its result is then emitted
    // before load() returns.
    if (component->isLoading())
        connect(component, &QQmlComponent::statusChanged, this, &SlideCompiler::statusChanged);
    else
        statusChanged(component->status());
}

void SlideCompiler::statusChanged(QQmlComponent::Status status)
{
    switch (status) {
    case QQmlComponent::Error:
        if (HourlyWarning::due(component->url().toString() + component->errorString()))
            LOG(WARNING) << "Skipping slide " << slideName << ": its document does not compile: "
                         << component->errorString();
        // Let go of cached compilation data that nothing uses any more.
        engine.trimComponentCache();
        emit failedToLoadSlide();
        break;
    case QQmlComponent::Ready:
        // A null result means creation failed even though the document compiled.
        item = component->create(context);
        if (!item) {
            if (HourlyWarning::due(component->url().toString() + component->errorString()))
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
    // Null and Loading are passed over; a later statusChanged brings the final status.
    case QQmlComponent::Null:
    case QQmlComponent::Loading:
        break;
    }
}
