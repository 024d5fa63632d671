// A window without a stencil buffer cannot clip an item turned by other than quarter
// turns: such items are found in the QML a slide is made of, with the turn they add up to.
#include "media/turnedclips.h"

#include "guitestmain.h"

#include <QQmlComponent>
#include <QQmlEngine>

#include <gtest/gtest.h>

#include <memory>

TEST(TurnedClipsTest, ClipsTurnedByOtherThanQuarterTurnsAreNamed)
{
    const struct {
        const char* name;
        const char* body; // inside the root item, which is not looked at itself
        QStringList found;
    } cases[] = {
        {"a clip, not turned", "Item { clip: true }", {}},
        {"a turned item that does not clip", "Item { rotation: 30 }", {}},
        {"a clip turned by 30 degrees", "Item { objectName: 'ticker'; clip: true; rotation: 30 }",
         {QStringLiteral("ticker (turned 30°)")}},
        {"quarter turns either way", "Item { clip: true; rotation: 90 } Rectangle { clip: true; rotation: -270 }", {}},
        {"a clip inside a turned parent", "Item { rotation: 45; Rectangle { clip: true } }",
         {QStringLiteral("QQuickRectangle (turned 45°)")}},
        {"a turn undone below", "Item { rotation: 45; Item { clip: true; rotation: -45 } }", {}},
        {"turns that add up to a quarter turn", "Item { rotation: 60; Item { clip: true; rotation: 30 } }", {}},
        {"a type written in QML", "Band { clip: true; rotation: -10 }", {QStringLiteral("Band (turned -10°)")}},
        {"two of them", "Item { clip: true; rotation: 1 } Item { rotation: 2; Item { clip: true } }",
         {QStringLiteral("QQuickItem (turned 1°)"), QStringLiteral("QQuickItem (turned 2°)")}},
    };
    QQmlEngine engine;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QQmlComponent component(&engine);
        component.setData(QByteArray("import QtQuick 2.15\nItem {\n    component Band: Item {}\n    ") + c.body +
                              "\n}\n",
                          QUrl(QStringLiteral("file:///slide.qml")));
        std::unique_ptr<QObject> root(component.create());
        ASSERT_NE(root, nullptr) << component.errorString().toStdString();
        EXPECT_EQ(turnedClips(root.get()), c.found);
    }
    EXPECT_TRUE(turnedClips(nullptr).isEmpty());
}

int main(int argc, char** argv)
{
    return testsupport::runGuiTests(argc, argv);
}
