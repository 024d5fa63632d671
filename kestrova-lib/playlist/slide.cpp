#include "playlist/slide.h"

#include "base/logging.h"
#include "base/qmlfunctions.h"

#include <QQmlListReference>
#include <QVariant>
#include <QVariantList>

Slide::Slide(const QString& name, const std::vector<int>& predicateIndexes)
    : name(name)
    , predicateIndexes(predicateIndexes)
{
}

Slide::~Slide()
{
    if (!qmlItem)
        return;
    // A build released after this would find a dangling handle; without the property it
    // is reported as having no slide instead.
    for (QObject* build : buildsInUse)
        build->setProperty("parentSlide", QVariant());
    qmlItem->deleteLater();
}

void Slide::registerMetaType()
{
    qRegisterMetaType<Slide*>("Slide *");
}

void Slide::setQmlItem(QObject* item)
{
    if (qmlItem && qmlItem != item)
        qmlItem->deleteLater();
    qmlItem = item;
    loadState = 2;
    QVariantList indexes;
    for (int index : predicateIndexes)
        indexes.append(index);
    qmlfunctions::call(qmlItem, qmlfunctions::slide::setSlidePredicateIndexes, Qt::AutoConnection, indexes);
    remainingBuilds = qmlfunctions::call(qmlItem, qmlfunctions::slide::getNumberOfBuilds, Qt::AutoConnection).toInt();
}

void Slide::setDebugNames(int slideIndex)
{
    qmlfunctions::call(qmlItem, qmlfunctions::slide::updateItemDebugNames, Qt::AutoConnection, slideIndex, name);
}

bool Slide::isPlayable()
{
    if (!isLoaded())
        return false;
    return qmlfunctions::call(qmlItem, qmlfunctions::slide::isPlayable, Qt::AutoConnection).toBool();
}

QObject* Slide::advanceToAndGetNextBuild()
{
    QObject* build = qmlfunctions::call(qmlItem, qmlfunctions::slide::advanceToAndGetNextPlayableBuild, Qt::AutoConnection)
                         .value<QObject*>();
    if (!build)
        return nullptr;
    build->setProperty("parentSlide", QVariant::fromValue(this));
    buildsInUse.insert(build);
    return build;
}

int Slide::indexOf(const QObject* build) const
{
    const QQmlListReference builds(qmlItem, "builds");
    for (int i = 0; i < builds.count(); ++i)
        if (builds.at(i) == build)
            return i;
    return -1;
}

void Slide::markBuildNotUsed(QObject* build)
{
    if (buildsInUse.erase(build) == 0) {
        LOG(WARNING) << "Build is not used already.";
        return;
    }
    --remainingBuilds;
}

bool Slide::noBuildsInUse() const
{
    // Only the builds handed out matter. Builds passed over as not playable are never
    // released, so waiting for remainingBuilds to reach zero would keep such a slide, and
    // its compiled item, in the playlist's delete queue for good. A slide gets there only
    // after it stopped being current, so no further builds are handed out from it.
    return buildsInUse.empty();
}

void Slide::restart()
{
    qmlfunctions::call(qmlItem, qmlfunctions::slide::restart, Qt::AutoConnection);
}
