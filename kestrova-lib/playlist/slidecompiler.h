// Compiles one slide document of the content folder with the application's QML engine,
// without blocking the GUI thread, and creates it in the context slides are given.
#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QString>

class QQmlEngine;

class SlideCompiler : public QObject {
    Q_OBJECT
public:
    // context: where the slide's objects are created and look names up; null for the
    // engine's root context.
    explicit SlideCompiler(QQmlEngine& engine, QQmlContext* context = nullptr);
    ~SlideCompiler() override;

    // Compiles <contentPath>/slides/<slideName>.qml. Exactly one of the two signals
    // reports the result, possibly before this returns.
    void load(const QString& contentPath, const QString& slideName);
    // Why the document failed to compile or to create, with file and line.
    QList<QQmlError> errors() const { return component ? component->errors() : QList<QQmlError>(); }

signals:
    // The receiver owns slide.
    void slideLoaded(QString slideName, QObject* slide);
    void failedToLoadSlide();

public slots:
    void statusChanged(QQmlComponent::Status status);

private:
    QQmlComponent* component = nullptr;
    QObject* item = nullptr;
    QQmlEngine& engine;
    QPointer<QQmlContext> context;
    QString slideName;
};
