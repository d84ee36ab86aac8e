/*
 * Tests the platform helpers: GBK conversion and the check that the converter works, parsing,
 * formatting and minute arithmetic in Clock, the single-instance guard and where it places its
 * lock, and error reporting through the notification recorder. Most checks are data-driven: a
 * *_data function lists input and expected output per row, and its test function fetches one row
 * at a time. Tests that change environment variables (TZ, XDG_RUNTIME_DIR, TMPDIR) save them first
 * and restore them after the call under test.
 */
#include "Clock.h"
#include "Error.h"
#include "GbkCheck.h"
#include "GbkText.h"
#include "OperatorNotification.h"
#include "SingleInstanceGuard.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <ctime>
#include <thread>
#include <vector>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

class TestPlatform : public QObject {
    Q_OBJECT
private slots:
    void gbkRoundTrip_data();
    void gbkRoundTrip();
    void gbkCheck_data();
    void gbkCheck();
    void parseDateTime_data();
    void parseDateTime();
    void parseStoredDateTime_data();
    void parseStoredDateTime();
    void minuteArithmeticIsWallClock();
    void formatDateTime_data();
    void formatDateTime();
    void nowFollowsTheSystemsTimeZone();
    void gbkConvertersSharedByThreads();
    void singleInstanceGuard();
    void singleInstanceGuardFolder_data();
    void singleInstanceGuardFolder();
    void recorderCatchesReportedErrors();
};

void TestPlatform::gbkRoundTrip_data()
{
    // Each row gives the text, the GBK bytes it must encode to, and the text those bytes must
    // decode back to. back differs from text wherever a character has no GBK form: that character
    // becomes a single '?', even when it takes two UTF-16 units, as in the emoji row.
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
    // A surrogate with no partner becomes '?' instead of vanishing or joining its neighbour, and
    // two lone halves in a row give two '?'.
    QTest::newRow("lone high surrogate at the end")
        << (QStringLiteral("张") + QChar(0xD800)) << QByteArray("\xD5\xC5?")
        << QString::fromUtf8("张?");
    QTest::newRow("lone surrogates inside")
        << (QStringLiteral("A") + QChar(0xDC00) + QChar(0xD800) + QStringLiteral("B"))
        << QByteArray("A??B") << "A??B";
    // The bytes are split into two literals because "\x801" would be read as one hex escape that
    // swallows the '1'.
    QTest::newRow("euro sign") << QString::fromUtf8("€1")
                               << QByteArray("\x80"
                                             "1")
                               << QString::fromUtf8("€1");
    // A character outside GBK becomes '?' rather than a similar-looking character, while the euro
    // sign beside it still converts.
    QTest::newRow("outside GBK, no look-alike")
        << QString::fromUtf8("ŀ€") << QByteArray("?\x80") << QString::fromUtf8("?€");
    QTest::newRow("log line") << QString::fromUtf8("写卡成功，卡号: 1000")
                              << QByteArray("\xD0\xB4\xBF\xA8\xB3\xC9\xB9\xA6\xA3\xAC\xBF"
                                            "\xA8\xBA\xC5: 1000")
                              << QString::fromUtf8("写卡成功，卡号: 1000");
    // Empty text maps to empty bytes and back.
    QTest::newRow("empty") << QString() << QByteArray() << QString();
}

void TestPlatform::gbkRoundTrip()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, gbk);
    QFETCH(QString, back);
    // All three functions are checked on every row. Since GbkRoundTrip must also equal back, it
    // must agree with FromGbk applied to ToGbk.
    QCOMPARE(ToGbk(text), gbk);
    QCOMPARE(FromGbk(gbk), back);
    QCOMPARE(GbkRoundTrip(text), back);
}

namespace {
// Broken converters for gbkCheck_data: NoGbk and NoText always return empty results, and Latin1
// encodes with Qt's Latin-1 conversion instead of GBK.
QByteArray NoGbk(const QString&)
{
    return {};
}
QString NoText(const QByteArray&)
{
    return {};
}
QByteArray Latin1(const QString& text)
{
    return text.toLatin1();
}
} // namespace

void TestPlatform::gbkCheck_data()
{
    QTest::addColumn<TGbkEncode>("encode");
    QTest::addColumn<TGbkDecode>("decode");
    QTest::addColumn<bool>("works");
    // Only the row with the real converters may pass. Each broken pair must be detected whether
    // the encoder or the decoder is the one at fault.
    QTest::newRow("this system's converter") << TGbkEncode(ToGbk) << TGbkDecode(FromGbk) << true;
    // What a Qt without ICU does on Windows when asked for "GBK" by name.
    QTest::newRow("converter gives empty text") << TGbkEncode(NoGbk) << TGbkDecode(NoText) << false;
    // Latin-1 cannot produce the expected bytes for Chinese text, so the check has to compare
    // bytes rather than only test for empty output.
    QTest::newRow("encoding wrong") << TGbkEncode(Latin1) << TGbkDecode(FromGbk) << false;
    QTest::newRow("decoding wrong") << TGbkEncode(ToGbk) << TGbkDecode(NoText) << false;
}

void TestPlatform::gbkCheck()
{
    QFETCH(TGbkEncode, encode);
    QFETCH(TGbkDecode, decode);
    QFETCH(bool, works);
    // The recorder exists before both calls. Because a failing row expects exactly one entry,
    // GbkConverterFault must return its text without notifying a second time. That entry must
    // quote the bytes D5 C5 C8 FD, the same bytes the chinese round-trip row expects.
    TNotificationRecorder recorder;
    QCOMPARE(CheckGbkConverter(encode, decode), works);
    QCOMPARE(GbkConverterFault(encode, decode).isEmpty(), works);
    if (works) {
        QVERIFY(recorder.Entries.isEmpty());
    } else {
        QCOMPARE(recorder.Entries.size(), 1);
        QCOMPARE(recorder.Entries[0].Icon, TNotifyIcon::Error);
        QVERIFY(recorder.Entries[0].Text.contains(QStringLiteral("D5 C5 C8 FD")));
    }
}

void TestPlatform::parseDateTime_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected"); // empty: conversion error
    // The accepted form has a four-digit year, one or more blanks between date and time
    // (surrounding blanks ignored), fields that need no zero padding, and optional seconds.
    // Anything else must throw: impossible days, minute 60, hour 24, 'T', full-width digits, a
    // missing blank or a two-digit year.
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
    QTest::newRow("colon without seconds") << "2008-05-01 14:00:"
                                           << "";
    QTest::newRow("letter in minutes") << "2008-05-01 14:0a"
                                       << "";
    // A trailing blank alone is accepted, as the blanks-around row already implies.
    QTest::newRow("trailing blank") << "2008-05-01 14:00 "
                                    << "2008-05-01 14:00:00";
}

void TestPlatform::parseDateTime()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    if (expected.isEmpty()) {
        // An empty expected value marks the rows that must throw EConvertError. The other rows are
        // checked by formatting the parsed value, which shows the seconds defaulting to 00.
        QVERIFY_THROWS_EXCEPTION(EConvertError, Clock::ParseDateTime(text));
    } else {
        QCOMPARE(Clock::FormatDateTime(Clock::ParseDateTime(text)), expected);
    }
}

void TestPlatform::parseStoredDateTime_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected"); // empty: no date-time
    // The stored-value parser accepts more than ParseDateTime: 'T' as a separator, and fractions
    // cut to milliseconds (.5 gives .500, .123456 gives .123). Where it fails, it returns a null
    // QDateTime instead of throwing.
    QTest::newRow("stored form") << "2008-05-01 14:57:23"
                                 << "2008-05-01 14:57:23.000";
    QTest::newRow("with T") << "2008-05-01T14:57:23"
                            << "2008-05-01 14:57:23.000";
    QTest::newRow("tenths") << "2008-05-01 14:57:23.5"
                            << "2008-05-01 14:57:23.500";
    QTest::newRow("microseconds") << "2008-05-01 14:57:23.123456"
                                  << "2008-05-01 14:57:23.123";
    QTest::newRow("blanks around") << " 2008-05-01 14:57:23 "
                                   << "2008-05-01 14:57:23.000";
    QTest::newRow("no seconds") << "2008-05-01 14:57"
                                << "2008-05-01 14:57:00.000";
    // A fraction needs seconds before it, and a dot needs digits after it.
    QTest::newRow("fraction without seconds") << "2008-05-01 14:57.5"
                                              << "";
    QTest::newRow("dot without digits") << "2008-05-01 14:57:23."
                                        << "";
    QTest::newRow("no such day") << "2008-02-30 10:00:00"
                                 << "";
    QTest::newRow("not a date") << "yesterday"
                                << "";
}

void TestPlatform::parseStoredDateTime()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    const QDateTime t = Clock::ParseStoredDateTime(text);
    // A null result compares as the empty string, so the failing rows share the same comparison.
    QCOMPARE(t.isNull() ? QString() : t.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")),
             expected);
}

void TestPlatform::minuteArithmeticIsWallClock()
{
    // Across a daylight-saving change in any zone the machine may be in, minutes stay minutes.
    const QDateTime t = Clock::ParseDateTime(QStringLiteral("2026-03-29 01:50:30"));
    // Thirty minutes later gives the wall-clock time thirty minutes on, even where a clock change
    // skips that hour. Minus 1440 minutes gives the same time exactly one day earlier. So
    // AddMinutes must count wall-clock minutes, not elapsed seconds.
    QCOMPARE(Clock::FormatDateTime(Clock::AddMinutes(t, 30)),
             QStringLiteral("2026-03-29 02:20:30"));
    QCOMPARE(Clock::FormatDateTime(Clock::AddMinutes(t, -1440)),
             QStringLiteral("2026-03-28 01:50:30"));
}

void TestPlatform::formatDateTime_data()
{
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QString>("text");
    // Builds each test value through Clock::WallClock, with milliseconds defaulting to 0.
    const auto at = [](int y, int mo, int d, int h, int mi, int s, int ms = 0) {
        return Clock::WallClock(QDate(y, mo, d), QTime(h, mi, s, ms));
    };
    QTest::newRow("midnight") << at(2008, 5, 2, 0, 0, 0) << "2008-05-02 00:00:00";
    QTest::newRow("single-digit fields") << at(2008, 5, 1, 9, 5, 7) << "2008-05-01 09:05:07";
    QTest::newRow("last second of a year") << at(1999, 12, 31, 23, 59, 59) << "1999-12-31 23:59:59";
    QTest::newRow("leap day") << at(2024, 2, 29, 12, 30, 45) << "2024-02-29 12:30:45";
    // Milliseconds are dropped, not rounded: 999 ms still prints the same second.
    QTest::newRow("milliseconds not written")
        << at(2008, 5, 1, 9, 5, 7, 999) << "2008-05-01 09:05:07";
    // Years below 1000 are zero-padded to four digits, and years above 9999 print in full. A null
    // QDateTime formats as the empty string.
    QTest::newRow("three-digit year") << at(999, 1, 1, 0, 0, 0) << "0999-01-01 00:00:00";
    QTest::newRow("last year of four digits")
        << at(9999, 12, 31, 23, 59, 59) << "9999-12-31 23:59:59";
    QTest::newRow("five-digit year") << at(10000, 1, 1, 0, 0, 0) << "10000-01-01 00:00:00";
    QTest::newRow("no time") << QDateTime() << "";
}

void TestPlatform::formatDateTime()
{
    QFETCH(QDateTime, time);
    QFETCH(QString, text);
    QCOMPARE(Clock::FormatDateTime(time), text);
}

// The clock reads the local wall-clock time of the system's zone, and a zone changed while the
// program runs shows within a second.
void TestPlatform::nowFollowsTheSystemsTimeZone()
{
#ifdef Q_OS_WIN
    QSKIP("the C library's time zone (TZ) is read on Unix");
#else
    // The value and whether TZ was set at all are saved separately, because an empty TZ differs
    // from an unset one. The scope guard restores whichever state held and calls tzset so the C
    // library rereads it, even if a check in the loop fails.
    const QByteArray zone = qgetenv("TZ");
    const bool hadZone = qEnvironmentVariableIsSet("TZ");
    const auto restore = qScopeGuard([&] {
        if (hadZone)
            qputenv("TZ", zone);
        else
            qunsetenv("TZ");
        tzset();
    });
    // Eight hours east and five hours west of UTC, without daylight saving.
    for (const char* other : {"CST-8", "EST5"}) {
        // tzset is not called here: the clock has to notice the new zone on its own. The 1.1 s
        // sleep covers the one second it is allowed.
        qputenv("TZ", other);
        QTest::qSleep(1100);
        // Qt's current local time is the reference. Its date and time, made into a WallClock
        // value, must lie within one second of Clock::Now, which allows for a second boundary
        // between the two reads.
        const QDateTime local = QDateTime::currentDateTime();
        const QDateTime now = Clock::Now();
        const QDateTime expected = Clock::WallClock(local.date(), local.time());
        QVERIFY2(qAbs(expected.secsTo(now)) <= 1,
                 qPrintable(other + (QLatin1Char(' ') + Clock::FormatDateTime(now))));
        // Confirms the zone really changed: other[3] is '-' only for "CST-8", eight hours east of
        // UTC.
        QCOMPARE(local.offsetFromUtc(), other[3] == '-' ? 8 * 3600 : -5 * 3600);
    }
#endif
}

// Converters are shared by the threads that convert at once; what one conversion leaves (a
// character cut off at the end of its bytes) never reaches another.
void TestPlatform::gbkConvertersSharedByThreads()
{
    struct TCase {
        QString Text;
        QByteArray Gbk;
    };
    const QList<TCase> encodings = {
        {QStringLiteral("张三"), QByteArray("\xD5\xC5\xC8\xFD")},
        {QString::fromUtf8("A\uFE0FB"), QByteArray("A?B")},
        {QStringLiteral("Room 301"), QByteArray("Room 301")},
    };
    const QList<TCase> decodings = {
#ifdef Q_OS_WIN
        // The system's code page tables keep nothing between conversions and decide themselves
        // how a cut-off character reads.
        {QStringLiteral("张"), QByteArray("\xD5\xC5")},
#else
        // A converter lent again must not carry this cut-off character into its next text.
        {QStringLiteral("张"), QByteArray("\xD5\xC5\xC8")},
#endif
        {QStringLiteral("三"), QByteArray("\xC8\xFD")},
        {QString::fromUtf8("€1"), QByteArray("\x80"
                                             "1")},
    };
    // Mismatches are counted atomically inside the threads and checked once, after every thread
    // has joined.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    // Eight threads each run 2000 conversions. Offsetting the row by t makes different threads
    // convert different texts at the same moment.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                const TCase& e = encodings[(t + i) % encodings.size()];
                const TCase& d = decodings[(t + i) % decodings.size()];
                if (ToGbk(e.Text) != e.Gbk || FromGbk(d.Gbk) != d.Text)
                    ++wrong;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    QCOMPARE(wrong.load(), 0);
}

void TestPlatform::singleInstanceGuard()
{
    // While the first guard holds the name, a second guard in the same process must get
    // AlreadyRunning.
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
    // The lock goes into XDG_RUNTIME_DIR when that folder is private, and otherwise into a
    // per-user folder under TMPDIR. Acquire must return CreateFailed, not try elsewhere, in three
    // cases: a folder others can write, a symbolic link in place of the own folder, or a lock file
    // owned by another user.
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
    // Handing a file to another user with fchown needs root, so that row is skipped for anyone
    // else.
    if (foreignLock && ::geteuid() != 0)
        QSKIP("only root can hand a file to another user");
    QTemporaryDir dir;
    const QString name = QStringLiteral("TarnelVexaTestGuard");
    const QString runtimePath = dir.filePath(QStringLiteral("runtime"));
    const QString tempPath = dir.filePath(QStringLiteral("tmp"));
    // The own folder and the lock file name both carry the real user id, the form Acquire is
    // expected to use.
    const QString own = tempPath + QStringLiteral("/tarnelvexa-") + QString::number(::getuid());
    const QString lockName = QStringLiteral("/%1-%2.lock").arg(name).arg(::getuid());
    QVERIFY(QDir().mkpath(runtimePath) && QDir().mkpath(tempPath));
    // 0x7777 grants every permission to everyone. 0x7700 grants them only to the owner and leaves
    // group and others none.
    QFile::setPermissions(runtimePath, runtime == QLatin1String("shared")
                                           ? QFile::Permissions(0x7777)
                                           : QFile::Permissions(0x7700));
    if (ownFolder == QLatin1String("link")) {
        // The link points at the runtime folder, which is itself private, so the only reason left
        // to fail is that the own folder is a link.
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
        // Gives the lock file a user and group id other than the tester's, which needs root.
        QVERIFY(::fchown(lock.handle(), 65534, 65534) == 0);
    }
    // qgetenv returns a null array for an unset variable, which lets the restore below tell unset
    // apart from empty.
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray savedTemp = qgetenv("TMPDIR");
    if (runtime.isEmpty())
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimePath));
    qputenv("TMPDIR", QFile::encodeName(tempPath));
    TSingleInstanceGuard guard;
    const TSingleInstanceGuard::TResult result = guard.Acquire(name);
    // Restored straight after Acquire, so the checks below cannot leave the process pointing at
    // the temporary folders.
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
    // The folder holding the lock must give group and others no permission at all; 0x0077 masks
    // exactly those bits.
    QCOMPARE(QFileInfo(folder).permissions() & 0x0077, QFile::Permissions());
#endif
}

void TestPlatform::recorderCatchesReportedErrors()
{
    TNotificationRecorder recorder;
    // The notification's caption is expected to be the application name, so a known name is set
    // first.
    QCoreApplication::setApplicationName(QStringLiteral("Title"));
    // ReportErrors must catch the thrown Exception and turn it into one error notification
    // carrying the exception's message; the test goes on, so nothing escapes.
    ReportErrors([] { throw Exception(QStringLiteral("Unable to write to x")); });
    QCOMPARE(recorder.Entries.size(), 1);
    QCOMPARE(recorder.Entries[0].Caption, QStringLiteral("Title"));
    QCOMPARE(recorder.Entries[0].Text, QStringLiteral("Unable to write to x"));
    QCOMPARE(recorder.Entries[0].Icon, TNotifyIcon::Error);
}

QTEST_GUILESS_MAIN(TestPlatform)
#include "tst_platform.moc"
