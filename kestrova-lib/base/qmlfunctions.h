// The JavaScript functions C++ calls on QML documents, by name, grouped by the document
// that defines them, and the one way to call them. A QML function takes and returns
// QVariant; a call the object cannot answer (no object, no such function) gives an
// invalid value.
#pragma once

#include <QObject>
#include <QVariant>
#include <QVariantList>

namespace qmlfunctions {

// Slide.qml: the root of every slide document.
namespace slide {
inline constexpr char setSlidePredicateIndexes[] = "setSlidePredicateIndexes";
inline constexpr char getNumberOfBuilds[] = "getNumberOfBuilds";
inline constexpr char updateItemDebugNames[] = "updateItemDebugNames";
inline constexpr char isPlayable[] = "isPlayable";
inline constexpr char advanceToAndGetNextPlayableBuild[] = "advanceToAndGetNextPlayableBuild";
inline constexpr char restart[] = "restart";
} // namespace slide

// Build.qml: one build of a slide.
namespace build {
inline constexpr char isPlayable[] = "isPlayable";
} // namespace build

// BuildSurface.qml: the two surfaces the main window plays builds on.
namespace buildSurface {
inline constexpr char getRemainingDuration[] = "getRemainingDuration";
inline constexpr char deactivate[] = "deactivate";
inline constexpr char stop[] = "stop";
} // namespace buildSurface

// main.qml: its "functionsForCpp" object.
namespace mainWindow {
inline constexpr char prepareInactiveBuild[] = "prepareInactiveBuild";
inline constexpr char playNextBuild[] = "playNextBuild";
} // namespace mainWindow

// MediaSurface.qml and WebContentSurface.qml: every surface the factory makes.
namespace surface {
inline constexpr char initiateCleanup[] = "initiateCleanup";
} // namespace surface

// NotificationView.qml: the notification cards.
namespace notificationView {
inline constexpr char displayMessage[] = "displayMessage";
} // namespace notificationView

// Calls `function` of `object` with the arguments as a list of QVariant (at most ten).
// The result comes back when the call runs at once: a direct call, or an automatic one
// made on the object's thread. A call queued to another thread gives an invalid value.
QVariant callWith(QObject* object, const char* function, Qt::ConnectionType type, const QVariantList& arguments);

template <typename... Arguments>
QVariant call(QObject* object, const char* function, Qt::ConnectionType type, const Arguments&... arguments)
{
    static_assert(sizeof...(Arguments) <= 10, "a QML function takes at most ten arguments from C++");
    return callWith(object, function, type, QVariantList{QVariant(arguments)...});
}

} // namespace qmlfunctions
