#include "Clock.h"
#include "Error.h"
#include "GbkText.h"
#include "OperatorNotification.h"
#include "SingleInstanceGuard.h"

#include <QProcess>
#include <QTest>

class TestPlatform : public QObject {
    Q_OBJECT
private slots:
    void gbkRoundTrip_data();
    void gbkRoundTrip();
    void parseDateTime_data();
    void parseDateTime();
    void minuteArithmeticIsWallClock();
    void singleInstanceGuard();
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
                                << "2008-05-01 14:00:00";
    QTest::newRow("not zero-padded") << "2008-5-1 9:00"
                                     << "2008-05-01 09:00:00";
    QTest::newRow("not zero-padded, seconds") << "2008-5-1 9:05:07"
                                              << "2008-05-01 09:05:07";
    QTest::newRow("blanks around") << " \t2008-05-01 \r\n 14:00 \r\n"
                                   << "2008-05-01 14:00:00";
    QTest::newRow("no blank between") << "2008-05-0114:00"
                                      << "";
    QTest::newRow("two-digit year") << "08-05-01 14:00"
                                    << "";
    QTest::newRow("three-digit day") << "2008-05-001 14:00"
                                     << "";
    QTest::newRow("three-digit minutes") << "2008-05-01 14:000"
                                         << "";
    QTest::newRow("hours only") << "2008-05-01 14"
                                << "";
    QTest::newRow("T between") << "2008-05-01T14:00"
                               << "";
    QTest::newRow("full-width digits") << "２００８-05-01 14:00"
                                       << "";
    QTest::newRow("minute 60") << "2008-05-01 14:60"
                               << "";
    QTest::newRow("other blank") << "2008-05-01\u300014:00"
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
