#include "Clock.h"
#include "GbkText.h"
#include "LogFileUnit.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <thread>
#include <vector>

class TestLogFile : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { Clock::SetFixedNow({}); }
    void firstEntryCreatesTheStartDaysFile();
    void entryAfterMidnightStaysInTheStartDaysFile();
    void concurrentWritersLoseNothing();
    void readOnlyFileDropsSilently();
};

void TestLogFile::firstEntryCreatesTheStartDaysFile()
{
    QTemporaryDir dir;
    Clock::SetFixedNow(Clock::ParseDateTime(QStringLiteral("2008-05-01 09:05:07")));
    TLogFile log(TLogFile::DailyFileName(dir.path() + QLatin1Char('/')));
    QCOMPARE(QFileInfo(log.FileName).fileName(), QStringLiteral("20080501.LOG"));
    QVERIFY(!QFile::exists(log.FileName));
    log.AddLine(QString::fromUtf8("收到消息: \r\n<a/>"));
    log.AddLine(QString());
    QFile file(log.FileName);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), ToGbk(QString::fromUtf8("2008-05-01 09:05:07 收到消息: \r\n<a/>\r\n"
                                                     "2008-05-01 09:05:07 \r\n")));
}

void TestLogFile::entryAfterMidnightStaysInTheStartDaysFile()
{
    QTemporaryDir dir;
    Clock::SetFixedNow(Clock::ParseDateTime(QStringLiteral("2008-05-01 23:59:59")));
    TLogFile log(TLogFile::DailyFileName(dir.path() + QLatin1Char('/')));
    Clock::SetFixedNow(Clock::ParseDateTime(QStringLiteral("2008-05-02 00:00:05")));
    log.AddLine(QStringLiteral("late"));
    QFile file(dir.filePath(QStringLiteral("20080501.LOG")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("2008-05-02 00:00:05 late\r\n"));
}

void TestLogFile::concurrentWritersLoseNothing()
{
    QTemporaryDir dir;
    TLogFile log(dir.filePath(QStringLiteral("x.LOG")));
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t)
        writers.emplace_back([&log, t] {
            for (int i = 0; i < 1000; ++i)
                log.AddLine(QStringLiteral("writer %1 entry %2").arg(t).arg(i));
        });
    for (auto& w : writers)
        w.join();
    QFile file(log.FileName);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    QCOMPARE(lines.size(), 8001); // 8000 lines and the empty piece after the last line end
    const QRegularExpression whole(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d writer \\d entry \\d+\\r$"));
    for (int i = 0; i < 8000; ++i)
        QVERIFY2(whole.match(QString::fromLatin1(lines[i])).hasMatch(), lines[i].constData());
}

void TestLogFile::readOnlyFileDropsSilently()
{
    QTemporaryDir dir;
    TLogFile log(dir.filePath(QStringLiteral("x.LOG")));
    log.AddLine(QStringLiteral("one"));
    QFile::setPermissions(log.FileName, QFile::ReadOwner);
    log.AddLine(QStringLiteral("two")); // no exception, no message
    QFile file(log.FileName);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().endsWith("one\r\n"));
}

QTEST_GUILESS_MAIN(TestLogFile)
#include "tst_logfile.moc"
