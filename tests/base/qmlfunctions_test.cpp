// C++ calls QML functions by name: the arguments arrive as given, the result comes back,
// and a call nothing can answer gives an invalid value rather than a crash. A call made
// from another thread still reaches the object, on the object's own thread.
#include "base/qmlfunctions.h"

#include "guitestmain.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QThread>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

class QmlFunctionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QQmlComponent component(&m_engine);
        component.setData("import QtQml 2.2\nQtObject {\n property var received: []\n"
                          " function join(a, b, c) { received = [a, b, c]; return a + ':' + b + ':' + c }\n}\n",
                          QUrl(QStringLiteral("qrc:/qmlfunctions_test/object.qml")));
        m_object.reset(component.create());
        ASSERT_NE(m_object, nullptr) << component.errorString().toStdString();
    }

    QQmlEngine m_engine;
    std::unique_ptr<QObject> m_object;
};

TEST_F(QmlFunctionsTest, ArgumentsArriveAndTheResultComesBack)
{
    for (const Qt::ConnectionType type : {Qt::DirectConnection, Qt::AutoConnection}) {
        SCOPED_TRACE(type);
        m_object->setProperty("received", QVariantList());
        // A list given as one argument arrives as one array, not spread over the others.
        const QVariant result = qmlfunctions::call(m_object.get(), "join", type, 7, QStringLiteral("seven"),
                                                   QVariantList{1, 2});
        EXPECT_EQ(result.toString(), QStringLiteral("7:seven:1,2"));
        const QVariantList received = m_object->property("received").toList();
        ASSERT_EQ(received.size(), 3);
        EXPECT_EQ(received[0].toInt(), 7);
        EXPECT_EQ(received[1].toString(), QStringLiteral("seven"));
        EXPECT_EQ(received[2].toList(), (QVariantList{1, 2}));
    }
}

TEST_F(QmlFunctionsTest, MissingObjectOrFunctionGivesAnInvalidValue)
{
    EXPECT_FALSE(qmlfunctions::call(nullptr, "join", Qt::DirectConnection, 1, 2, 3).isValid());
    EXPECT_FALSE(qmlfunctions::call(nullptr, "join", Qt::AutoConnection).isValid());
    EXPECT_FALSE(qmlfunctions::call(m_object.get(), "noSuchFunction", Qt::DirectConnection, 1).isValid());
    EXPECT_FALSE(qmlfunctions::call(m_object.get(), "noSuchFunction", Qt::AutoConnection).isValid());
    EXPECT_TRUE(m_object->property("received").toList().isEmpty());
}

TEST_F(QmlFunctionsTest, AutomaticCallFromAnotherThreadIsQueuedToTheObject)
{
    QVariant result = QStringLiteral("unset");
    std::unique_ptr<QThread> caller(QThread::create([&] {
        result = qmlfunctions::call(m_object.get(), "join", Qt::AutoConnection, 1, 2, 3);
    }));
    caller->start();
    ASSERT_TRUE(caller->wait(10000));
    EXPECT_FALSE(result.isValid()) << "a queued call has no result to give";
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_object->property("received").toList().size() == 3; }, 10000));
    EXPECT_EQ(m_object->property("received").toList(), (QVariantList{1, 2, 3}));
}

} // namespace

int main(int argc, char** argv)
{
    return testsupport::runGuiTests(argc, argv);
}
