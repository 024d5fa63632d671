// Runs a built command-line tool, named by an environment variable, as a user runs it.
#pragma once

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace toolprocess {

struct Outcome {
    // Stays -1 when the process did not finish normally.
    int exitCode = -1;
    QString out;
    QString err;
};

// Starts the program named by the variable with the given environment and waits at most 120
// seconds.
inline Outcome run(const char* programVariable, const QStringList& arguments,
                   const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    const QString program = QString::fromLocal8Bit(qgetenv(programVariable));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    Outcome outcome;
    // A failed start, a timeout or a crash each record a failure naming the program's file name
    // and arguments, and return the default Outcome.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) {
        ADD_FAILURE() << QFileInfo(program).fileName().toStdString() << " " << arguments.join(' ').toStdString()
                      << " did not finish";
        return outcome;
    }
    outcome.exitCode = process.exitCode();
    // Both streams are read only after the process has ended and are decoded as UTF-8.
    outcome.out = QString::fromUtf8(process.readAllStandardOutput());
    outcome.err = QString::fromUtf8(process.readAllStandardError());
    return outcome;
}

} // namespace toolprocess
