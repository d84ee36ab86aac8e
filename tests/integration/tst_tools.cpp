/*
 * Drives the two command-line tools as separate processes and checks their exit codes and console
 * output. Run starts a tool from the service's binary folder, waits up to 30 seconds and returns
 * the exit code together with both streams passed through TServiceProcess::ConsoleText. The
 * pmsclient test first needs a running TServiceProcess. Between runs it writes simulator keys to
 * steer each answer. It stops the service before checking that a failed connection gives exit code
 * 2 and that the journal kept the guest name in its escaped form.
 */
#include "ServiceProcess.h"

#include <QFile>
#include <QProcess>
#include <QTest>

namespace {

// Result of one tool run. ExitCode stays -1 when the process does not finish in time, so any
// comparison with 0, 1 or 2 then fails.
struct TRun {
    int ExitCode = -1;
    QString Out;
    QString Err;
};

TRun Run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(TServiceProcess::BinFolder() + TServiceProcess::Executable(program), arguments);
    TRun run;
    // On timeout the streams are never read and the default TRun is returned.
    if (!process.waitForFinished(30000))
        return run;
    run.ExitCode = process.exitCode();
    run.Out = TServiceProcess::ConsoleText(process.readAllStandardOutput());
    run.Err = TServiceProcess::ConsoleText(process.readAllStandardError());
    return run;
}

} // namespace

// The operator's and the integrator's tools: tarnelvexa-db and pmsclient.
class TestTools : public QObject {
    Q_OBJECT
private slots:
    void dbInitRefusesToOverwrite();
    void pmsclientExitCodes();
};

void TestTools::dbInitRefusesToOverwrite()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Client.mdb"));
    // The first init on a fresh path must succeed. Its bytes are kept so the second init can be
    // shown to have left the file untouched.
    QCOMPARE(Run(QStringLiteral("tarnelvexa-db"), {QStringLiteral("init"), path}).ExitCode, 0);
    const QByteArray first = [&] {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    const TRun again = Run(QStringLiteral("tarnelvexa-db"), {QStringLiteral("init"), path});
    // The refusal is exit code 1 with "already exists" on stderr. The byte comparison below shows
    // the file was not rewritten.
    QCOMPARE(again.ExitCode, 1);
    QVERIFY(again.Err.contains(QStringLiteral("already exists")));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), first);
    // A freshly initialised database prints only the CSV header line for each of the rooms and
    // journal tables.
    const TRun rooms = Run(QStringLiteral("tarnelvexa-db"), {QStringLiteral("rooms"), path});
    QCOMPARE(rooms.Out, QStringLiteral("RoomNo,LastCheckInTime\n"));
    const TRun journal = Run(QStringLiteral("tarnelvexa-db"), {QStringLiteral("journal"), path});
    QCOMPARE(
        journal.Out,
        QStringLiteral("RegisterId,CardNo,RoomNo,CardType,LastCheckInTime,CheckInTime,CheckOutTime,"
                       "IsCopy,GuestName,OpratingTime\n"));
    // A database path that does not exist also gives exit code 1.
    QCOMPARE(Run(QStringLiteral("tarnelvexa-db"),
                 {QStringLiteral("rooms"), dir.filePath(QStringLiteral("none.mdb"))})
                 .ExitCode,
             1);
}

void TestTools::pmsclientExitCodes()
{
    TServiceProcess service({"[DoorlockOption]\r\nSaveDoorlockRecord=1\r\n", true, true, 0});
    QVERIFY(service.Start());
    const QString port = QString::number(service.Port);
    // The guest name carries an ampersand so the final journal check can show it was escaped on
    // the wire. The check-in time is given to the minute and comes back from the simulator with
    // seconds appended.
    const TRun issued = Run(QStringLiteral("pmsclient"),
                            {"--port", port, "issue", "--room", "301", "--building", "A", "--floor",
                             "3", "--guest", "张三 & 李四", "--checkin", "2008-05-01 14:00",
                             "--checkout", "2008-05-03 12:00", "--copy"});
    QCOMPARE(issued.ExitCode, 0);
    // The first card issued by a new service is expected to get CardNo 1000. The whole output is
    // printed if the check fails.
    QVERIFY2(issued.Out.contains(QStringLiteral("<CardNo>1000</CardNo>")), qPrintable(issued.Out));
    QCOMPARE(service.ReadSimulator(QStringLiteral("Last"), QStringLiteral("CheckIn")),
             QStringLiteral("2008-05-01 14:00:00"));

    // With no card present the service answers ResultCode 500 and pmsclient exits with 1. This is
    // distinct from the exit code 2 used when no answer arrives at all.
    service.WriteSimulator(QStringLiteral("Card"), QStringLiteral("Present"), QStringLiteral("0"));
    const TRun refused = Run(QStringLiteral("pmsclient"), {"--port", port, "erase"});
    QCOMPARE(refused.ExitCode, 1);
    QVERIFY(refused.Out.contains(QStringLiteral("<ResultCode>500</ResultCode>")));

    // A card number the adapter cannot form: the service answers nothing.
    service.WriteSimulator(QStringLiteral("Card"), QStringLiteral("Present"), QStringLiteral("1"));
    service.WriteSimulator(QStringLiteral("Card"), QStringLiteral("Data"),
                           QStringLiteral("not a card"));
    // The service drops the connection without answering, and pmsclient reports that on stderr
    // with exit code 2.
    const TRun silent = Run(QStringLiteral("pmsclient"), {"--port", port, "read"});
    QCOMPARE(silent.ExitCode, 2);
    QVERIFY(silent.Err.contains(QStringLiteral("closed without a response")));
    // Stop returns the service's exit code, expected to be 0. After it nothing listens on the
    // port.
    QCOMPARE(service.Stop(), 0);

    // With the service stopped, connecting fails, and pmsclient says so on stderr with exit code
    // 2.
    const TRun nobody =
        Run(QStringLiteral("pmsclient"), {"--port", port, "--timeout", "2", "read"});
    QCOMPARE(nobody.ExitCode, 2);
    QVERIFY2(nobody.Err.contains(QStringLiteral("could not connect")), qPrintable(nobody.Err));
    // A usage error shares exit code 2 with the transport failures above.
    QCOMPARE(Run(QStringLiteral("pmsclient"), {"issue"}).ExitCode, 2); // no room given
    const QStringList journal = service.LogEntries().filter(QStringLiteral("张三 &amp; 李四"));
    QCOMPARE(journal.size(), 1); // the guest's name travelled escaped and was logged as sent
}

QTEST_GUILESS_MAIN(TestTools)
#include "tst_tools.moc"
