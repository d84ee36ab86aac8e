/*
 * Tests TLogFile, which appends time-stamped lines to one log file. Each test pins the clock with
 * Clock::SetFixedNow so that stamps and daily file names are predictable, and cleanup releases the
 * clock again. The cases check several things: the day-named file is chosen when the log is
 * constructed, each entry is written as GBK bytes with a CRLF ending, eight threads writing at
 * once leave every line whole, and an entry is dropped without any error when the file cannot be
 * written or another process holds it open in a sharing mode that keeps writers out.
 */
#include "Clock.h"
#include "GbkText.h"
#include "LogFileUnit.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <thread>
#include <vector>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

class TestLogFile : public QObject {
    Q_OBJECT
private slots:
    // Runs after every test slot and hands SetFixedNow an empty value, so a time pinned by one
    // test does not carry into the next.
    void cleanup() { Clock::SetFixedNow({}); }
    void firstEntryCreatesTheStartDaysFile();
    void entryAfterMidnightStaysInTheStartDaysFile();
    void concurrentWritersLoseNothing();
    void readOnlyFileDropsSilently();
    void sharedWithReadersOnly_data();
    void sharedWithReadersOnly();
};

void TestLogFile::firstEntryCreatesTheStartDaysFile()
{
    QTemporaryDir dir;
    Clock::SetFixedNow(Clock::ParseDateTime(QStringLiteral("2008-05-01 09:05:07")));
    // DailyFileName gets the directory with its trailing slash, and the pinned 2008-05-01 gives
    // the name 20080501.LOG checked below.
    TLogFile log(TLogFile::DailyFileName(dir.path() + QLatin1Char('/')));
    QCOMPARE(QFileInfo(log.FileName).fileName(), QStringLiteral("20080501.LOG"));
    // Constructing the log creates no file; the first AddLine creates it.
    QVERIFY(!QFile::exists(log.FileName));
    // The CR LF inside the message is written as it stands, not escaped, and the file's bytes must
    // equal the GBK form of the whole stamped text.
    log.AddLine(QString::fromUtf8("收到消息: \r\n<a/>"));
    // An empty entry is still written as its stamp, one blank and the CRLF ending.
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
    // The file name was fixed at construction on 2008-05-01, so an entry stamped five seconds
    // after midnight still goes to 20080501.LOG, while its stamp carries the new date.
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
    // Eight threads of 1000 entries each share one TLogFile, so any interleaving inside a line
    // would break that line's pattern below.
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
    // A line must be exactly one stamp, one message and the CR left before the split LF, so a torn
    // or merged line fails to match and is printed.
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
    // With only owner-read permission the file takes no more entries, and AddLine must return
    // quietly, leaving "one" as the last line.
    QFile::setPermissions(log.FileName, QFile::ReadOwner);
    log.AddLine(QStringLiteral("two")); // no exception, no message
    QFile file(log.FileName);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().endsWith("one\r\n"));
}

// Another program holds the log open while entries come: one that only reads (and lets writers
// in) does not stop them; one that writes, or that keeps writers out, has them dropped.
void TestLogFile::sharedWithReadersOnly_data()
{
    // The access and share columns are passed straight to CreateFileW as the other holder's
    // desired access and share mode; written tells whether the entry made while that handle is
    // open reaches the file.
    QTest::addColumn<quint32>("access");
    QTest::addColumn<quint32>("share");
    QTest::addColumn<bool>("written");
#ifdef Q_OS_WIN
    QTest::newRow("reader letting writers in")
        << quint32(GENERIC_READ) << quint32(FILE_SHARE_READ | FILE_SHARE_WRITE) << true;
    QTest::newRow("writer") << quint32(GENERIC_WRITE) << quint32(FILE_SHARE_READ | FILE_SHARE_WRITE)
                            << false;
    QTest::newRow("reader keeping writers out")
        << quint32(GENERIC_READ) << quint32(FILE_SHARE_READ) << false;
#endif
}

void TestLogFile::sharedWithReadersOnly()
{
#ifndef Q_OS_WIN
    // On other platforms the data table has no rows, so this test only skips.
    QSKIP("sharing modes of open files exist on Windows only");
#else
    QFETCH(quint32, access);
    QFETCH(quint32, share);
    QFETCH(bool, written);
    QTemporaryDir dir;
    TLogFile log(dir.filePath(QStringLiteral("x.LOG")));
    log.AddLine(QStringLiteral("before"));
    const std::wstring path = QDir::toNativeSeparators(log.FileName).toStdWString();
    // OPEN_EXISTING opens the file that the first AddLine created, and the handle stays open
    // across exactly one AddLine.
    HANDLE other = CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    QVERIFY(other != INVALID_HANDLE_VALUE);
    log.AddLine(QStringLiteral("while open"));
    CloseHandle(other);
    log.AddLine(QStringLiteral("after"));
    QFile file(log.FileName);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    QCOMPARE(content.contains("while open"), written);
    // The entry after CloseHandle must land in every row, which shows that a dropped entry does
    // not leave the log unable to write.
    QVERIFY(content.endsWith("after\r\n"));
#endif
}

QTEST_GUILESS_MAIN(TestLogFile)
#include "tst_logfile.moc"
