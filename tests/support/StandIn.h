#pragma once
// The Rozezizud stand-in (tests/rozezizud_standin), copied into a folder whose name holds a
// blank, so that a path is seen to be used as it is. Every start appends "args", one line per
// argument and "end" to a record file.

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

namespace TestSupport {

class StandIn
{
public:
    StandIn()
    {
        QDir(Dir.path()).mkpath(QStringLiteral("Program Files/Rozezizud"));
#ifdef Q_OS_WIN
        // The shell opens a program by its extension.
        Program = QDir::toNativeSeparators(Dir.filePath(QStringLiteral("Program Files/Rozezizud/rozezizud164.exe")));
#else
        Program = Dir.filePath(QStringLiteral("Program Files/Rozezizud/rozezizud164"));
#endif
        QFile::copy(QStringLiteral(DORVANE_ROZEZIZUD_STANDIN), Program);
        QFile::setPermissions(Program, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                           | QFileDevice::ExeOwner);
        Record = Dir.filePath(QStringLiteral("record.txt"));
        qputenv("ROZEZIZUD_STANDIN_RECORD", QFile::encodeName(Record));
        // Whatever display there is, the stand-in started by a call shows nothing and ends.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    ~StandIn() { qunsetenv("ROZEZIZUD_STANDIN_RECORD"); }
    StandIn(const StandIn &) = delete;
    StandIn &operator=(const StandIn &) = delete;

    QString program() const { return Program; }
    // How many starts have run to their end.
    int finishedStarts() const { return readFile(Record).count("end\n"); }
    // The arguments of every start so far, one list per start; waits first (up to 20 s) until
    // `expected` starts have finished.
    QList<QStringList> starts(int expected = 0) const
    {
        if (!QTest::qWaitFor([&]() { return finishedStarts() >= expected; }, 20000))
            qWarning("the stand-in did not record %d start(s)", expected);
        QList<QStringList> result;
        QStringList current;
        for (const QByteArray &line : readFile(Record).split('\n')) {
            if (line == "args")
                current.clear();
            else if (line == "end")
                result << current;
            else
                current << QString::fromLocal8Bit(line);
        }
        return result;
    }

private:
    QTemporaryDir Dir;
    QString Program;
    QString Record;
};

} // namespace TestSupport
