#include "Clock.h"
#include "Error.h"
#include "GbkText.h"
#include "OperatorNotification.h"
#include "SingleInstanceGuard.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

class TestPlatform : public QObject {
    Q_OBJECT
private slots:
    void gbkRoundTrip_data();
    void gbkRoundTrip();
    void parseDateTime_data();
    void parseDateTime();
    void minuteArithmeticIsWallClock();
    void singleInstanceGuard();
    void singleInstanceGuardFolder_data();
    void singleInstanceGuardFolder();
    void recorderCatchesReportedErrors();
};

void TestPlatform::gbkRoundTrip_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("gbk");
    QTest::addColumn<QString>("back");
    QTest::newRow("ascii") << "Room 301" << QByteArray("Room 301") << "Room 301";
    QTest::newRow("chinese") << QString::fromUtf8("张三") << QByteArray("\xD5\xC5\xC8\xFD")
                             << QString::fromUtf8("张三");
    QTest::newRow("emoji becomes ?") << QString::fromUtf8("A😀B") << QByteArray("A?B") << "A?B";
    // Characters Unicode calls ignorable are no exception: they become '?' too, never vanish.
    QTest::newRow("variation selector")
        << QString::fromUtf8("A\uFE0FB") << QByteArray("A?B") << "A?B";
    QTest::newRow("zero-width space and joiner")
        << QString::fromUtf8("A\u200BB\u200DC") << QByteArray("A?B?C") << "A?B?C";
    QTest::newRow("soft hyphen") << QString::fromUtf8("A\u00ADB") << QByteArray("A?B") << "A?B";
    QTest::newRow("lone high surrogate at the end")
        << (QStringLiteral("张") + QChar(0xD800)) << QByteArray("\xD5\xC5?")
        << QString::fromUtf8("张?");
    QTest::newRow("lone surrogates inside")
        << (QStringLiteral("A") + QChar(0xDC00) + QChar(0xD800) + QStringLiteral("B"))
        << QByteArray("A??B") << "A??B";
    QTest::newRow("euro sign") << QString::fromUtf8("€1")
                               << QByteArray("\x80"
                                             "1")
                               << QString::fromUtf8("€1");
}

void TestPlatform::gbkRoundTrip()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, gbk);
    QFETCH(QString, back);
    QCOMPARE(ToGbk(text), gbk);
    QCOMPARE(FromGbk(gbk), back);
    QCOMPARE(GbkRoundTrip(text), back);
}

void TestPlatform::parseDateTime_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected"); // empty: conversion error
    QTest::newRow("with seconds") << "2008-05-01 14:00:07"
                                  << "2008-05-01 14:00:07";
    QTest::newRow("without seconds") << "2008-05-01 14:00"
                                     << "2008-05-01 14:00:00";
    QTest::newRow("not a date") << "tomorrow 14:00"
                                << "";
    QTest::newRow("no such day") << "2008-02-30 14:00"
                                 << "";
    QTest::newRow("two blanks") << "2008-05-01  14:00"
                                << "";
    QTest::newRow("other order") << "01-05-2008 14:00"
                                 << "";
    QTest::newRow("hour 24") << "2008-05-01 24:00"
                             << "";
    QTest::newRow("empty") << ""
                           << "";
}

void TestPlatform::parseDateTime()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    if (expected.isEmpty()) {
        QVERIFY_THROWS_EXCEPTION(EConvertError, Clock::ParseDateTime(text));
    } else {
        QCOMPARE(Clock::FormatDateTime(Clock::ParseDateTime(text)), expected);
    }
}

void TestPlatform::minuteArithmeticIsWallClock()
{
    // Across a daylight-saving change in any zone the machine may be in, minutes stay minutes.
    const QDateTime t = Clock::ParseDateTime(QStringLiteral("2026-03-29 01:50:30"));
    QCOMPARE(Clock::FormatDateTime(Clock::AddMinutes(t, 30)),
             QStringLiteral("2026-03-29 02:20:30"));
    QCOMPARE(Clock::FormatDateTime(Clock::AddMinutes(t, -1440)),
             QStringLiteral("2026-03-28 01:50:30"));
}

void TestPlatform::singleInstanceGuard()
{
    const QString name = QStringLiteral("TarnelVexaTestGuard");
    {
        TSingleInstanceGuard first;
        QCOMPARE(first.Acquire(name), TSingleInstanceGuard::Acquired);
        TSingleInstanceGuard second;
        QCOMPARE(second.Acquire(name), TSingleInstanceGuard::AlreadyRunning);
    }
    // Released with its owner, so the next start gets it.
    TSingleInstanceGuard again;
    QCOMPARE(again.Acquire(name), TSingleInstanceGuard::Acquired);
}

void TestPlatform::singleInstanceGuardFolder_data()
{
    QTest::addColumn<QString>("runtime");    // XDG_RUNTIME_DIR: "private", "shared" or none
    QTest::addColumn<QString>("ownFolder");  // tarnelvexa-<uid> in TMPDIR beforehand: "",
                                             // "private", "shared", "link"
    QTest::addColumn<bool>("foreignLock");   // the lock file belongs to another user
    QTest::addColumn<QString>("lockFolder"); // where the lock lies; empty: CreateFailed
    QTest::newRow("runtime folder") << "private"
                                    << "" << false << "runtime";
    QTest::newRow("runtime folder others can write") << "shared"
                                                     << "" << false << "";
    QTest::newRow("own folder created") << ""
                                        << "" << false << "own";
    QTest::newRow("own folder kept") << ""
                                     << "private" << false << "own";
    QTest::newRow("own folder others can write") << ""
                                                 << "shared" << false << "";
    QTest::newRow("own folder is a link") << ""
                                          << "link" << false << "";
    QTest::newRow("lock file of another user") << "private"
                                               << "" << true << "";
}

// The lock file lies where no other local user can create or hold it first.
void TestPlatform::singleInstanceGuardFolder()
{
#ifndef Q_OS_UNIX
    QSKIP("a named mutex of the session on Windows");
#else
    QFETCH(QString, runtime);
    QFETCH(QString, ownFolder);
    QFETCH(bool, foreignLock);
    QFETCH(QString, lockFolder);
    if (foreignLock && ::geteuid() != 0)
        QSKIP("only root can hand a file to another user");
    QTemporaryDir dir;
    const QString name = QStringLiteral("TarnelVexaTestGuard");
    const QString runtimePath = dir.filePath(QStringLiteral("runtime"));
    const QString tempPath = dir.filePath(QStringLiteral("tmp"));
    const QString own = tempPath + QStringLiteral("/tarnelvexa-") + QString::number(::getuid());
    const QString lockName = QStringLiteral("/%1-%2.lock").arg(name).arg(::getuid());
    QVERIFY(QDir().mkpath(runtimePath) && QDir().mkpath(tempPath));
    QFile::setPermissions(runtimePath, runtime == QLatin1String("shared")
                                           ? QFile::Permissions(0x7777)
                                           : QFile::Permissions(0x7700));
    if (ownFolder == QLatin1String("link")) {
        QVERIFY(QFile::link(runtimePath, own));
    } else if (!ownFolder.isEmpty()) {
        QVERIFY(QDir().mkpath(own));
        QFile::setPermissions(own, ownFolder == QLatin1String("shared")
                                       ? QFile::Permissions(0x7777)
                                       : QFile::Permissions(0x7700));
    }
    if (foreignLock) {
        QFile lock(runtimePath + lockName);
        QVERIFY(lock.open(QIODevice::WriteOnly));
        QVERIFY(::fchown(lock.handle(), 65534, 65534) == 0);
    }
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray savedTemp = qgetenv("TMPDIR");
    if (runtime.isEmpty())
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimePath));
    qputenv("TMPDIR", QFile::encodeName(tempPath));
    TSingleInstanceGuard guard;
    const TSingleInstanceGuard::TResult result = guard.Acquire(name);
    qputenv("XDG_RUNTIME_DIR", savedRuntime);
    qputenv("TMPDIR", savedTemp);
    if (savedRuntime.isNull())
        qunsetenv("XDG_RUNTIME_DIR");
    if (savedTemp.isNull())
        qunsetenv("TMPDIR");

    if (lockFolder.isEmpty()) {
        QCOMPARE(result, TSingleInstanceGuard::CreateFailed);
        return;
    }
    QCOMPARE(result, TSingleInstanceGuard::Acquired);
    const QString folder = lockFolder == QLatin1String("runtime") ? runtimePath : own;
    QVERIFY(QFile::exists(folder + lockName));
    QCOMPARE(QFileInfo(folder).permissions() & 0x0077, QFile::Permissions());
#endif
}

void TestPlatform::recorderCatchesReportedErrors()
{
    TNotificationRecorder recorder;
    QCoreApplication::setApplicationName(QStringLiteral("Title"));
    ReportErrors([] { throw Exception(QStringLiteral("Unable to write to x")); });
    QCOMPARE(recorder.Entries.size(), 1);
    QCOMPARE(recorder.Entries[0].Caption, QStringLiteral("Title"));
    QCOMPARE(recorder.Entries[0].Text, QStringLiteral("Unable to write to x"));
    QCOMPARE(recorder.Entries[0].Icon, TNotifyIcon::Error);
}

QTEST_GUILESS_MAIN(TestPlatform)
#include "tst_platform.moc"
