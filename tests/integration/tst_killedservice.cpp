/*
 * Runs one service through four rounds in which four client threads issue cards until the process
 * is killed at a random moment, then checks the store against what the clients were told. The
 * clients share the answered map, the request set and the round's count under one mutex, and the
 * stop flag is raised only after the process has ended. The same folder serves every round, so the
 * journal, the room table and the logs build up across kills. The log files are checked once,
 * after the last round.
 */
#include "GbkText.h"
#include "ServiceProcess.h"
#include "TestSupport.h"

#include <QAtomicInt>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <thread>
#include <vector>

// The service killed (SIGKILL) in the middle of cards, a few times over: what the PMS was told
// is what the store holds.
class TestKilledService : public QObject {
    Q_OBJECT
private slots:
    void answeredCardsSurviveKills();
};

void TestKilledService::answeredCardsSurviveKills()
{
    // The service object and its folder live through all four rounds; each round restarts the same
    // installation.
    TServiceProcess service(
        {"[DoorlockOption]\r\nUseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n", true, true, 0});
    const QString store = service.Folder() + QStringLiteral("Client.mdb");
    const QStringList rooms{QStringLiteral("301"), QStringLiteral("302"), QStringLiteral("303")};
    QMap<QString, qint64> answered; // register id -> card number of every "200"
    QSet<QString> requests;         // every request text sent
    QMutex lock;

    for (int round = 1; round <= 4; ++round) {
        QVERIFY(service.Start());
        QAtomicInt stop = 0;
        int answeredThisRound = 0;
        std::vector<std::thread> clients;
        for (int client = 0; client < 4; ++client)
            clients.emplace_back([&, client] {
                for (int i = 0; !stop.loadAcquire(); ++i) {
                    // Ids are unique across rounds and threads, e.g. round 2, client 1, i 5 gives
                    // K2-1-5; the "^K2-" filter below counts a round's rows by this prefix.
                    const QString registerId =
                        QStringLiteral("K%1-%2-%3").arg(round).arg(client).arg(i);
                    // Client 1 at i 1 asks for room (1+1)%3, "303", as a copy, since i%3 is 1.
                    const QString request =
                        IssueCardRequest(registerId, rooms[(client + i) % 3], i % 3 == 1);
                    {
                        QMutexLocker locker(&lock);
                        requests << request;
                    }
                    const qint64 cardNo = IssuedCardNo(service.Exchange(Frame(request)));
                    if (cardNo >= 0) {
                        QMutexLocker locker(&lock);
                        answered.insert(registerId, cardNo);
                        ++answeredThisRound;
                    }
                }
            });
        // bounded(1200) yields 0 to 1199, so the kill falls 200 to 1399 ms into the round.
        QThread::msleep(200 + QRandomGenerator::global()->bounded(1200));
        service.Process.kill();
        QVERIFY(service.Process.waitForFinished(10000));
        // Until stop is raised, clients keep trying and get no 200 from the dead service.
        stop.storeRelease(1);
        for (std::thread& client : clients)
            client.join();

        QCOMPARE(TableRows(store, QStringLiteral("PRAGMA integrity_check")),
                 QStringList{QStringLiteral("ok")});
        const QStringList journal = TableRows(
            store, QStringLiteral("select RegisterId, CardNo, RoomNo, IsCopy, LastCheckInTime "
                                  "from T_IssueCardRecord order by Id"));
        QMap<QString, QString> journaled; // register id -> card number
        QMap<QString, QString> roomTimes; // room key -> the time its cards start at
        for (const QString& row : journal) {
            const QStringList f = row.split(QLatin1Char('|'));
            // The journal holds every round's rows, so an id must appear only once over all of
            // them.
            QVERIFY2(!journaled.contains(f[0]), qPrintable(row));
            journaled.insert(f[0], f[1]);
            // A non-copy card, or a room's first row, sets the room's start time; a later copy
            // must carry that same time.
            if (f[3] == QLatin1String("0") || !roomTimes.contains(f[2]))
                roomTimes.insert(f[2], f[4]);
            else
                QVERIFY2(f[4] == roomTimes[f[2]],
                         qPrintable(row + QStringLiteral(" after ") + roomTimes[f[2]]));
        }
        // No card answered 200 may be missing, or carry another number, after a kill.
        for (auto it = answered.cbegin(); it != answered.cend(); ++it)
            QVERIFY2(journaled.value(it.key()) == QString::number(it.value()),
                     qPrintable(
                         QStringLiteral("%1 was answered 200 but is not journaled").arg(it.key())));
        QStringList stored;
        for (auto it = roomTimes.cbegin(); it != roomTimes.cend(); ++it)
            stored << it.key() + QLatin1Char('|') + it.value();
        // stored is built in QMap key order, which must match the query's order by RoomNo.
        QCOMPARE(TableRows(store, QStringLiteral("select RoomNo, LastCheckInTime from T_Room "
                                                 "order by RoomNo")),
                 stored);
        const int present =
            int(journal.filter(QRegularExpression(QStringLiteral("^K%1-").arg(round))).size());
        qInfo("kill %d: %d cards answered 200, %d journal rows present", round, answeredThisRound,
              present);
        // Rows may outnumber answers: a card can be stored and then the service killed before its
        // answer arrives.
        QVERIFY(present >= answeredThisRound);
    }
    QVERIFY(answered.size() > 0);

    // Every log entry is whole: time-stamped, ended by CR LF, one line unless it is a request
    // entry, which holds a request that was sent, and never two entries run together.
    static const QRegularExpression stamp(
        QStringLiteral("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d "));
    const QString received = QStringLiteral("收到消息: \r\n");
    for (const QString& name : QDir(service.Folder()).entryList({QStringLiteral("*.LOG")})) {
        QFile file(service.Folder() + name);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QVERIFY(bytes.endsWith("\r\n"));
        // The file must open with a stamp at offset 0, not with the tail of a cut entry.
        QVERIFY(stamp.match(QString::fromLatin1(bytes.left(20))).capturedStart() == 0);
        const QStringList entries = ReadLogEntries(file.fileName());
        QVERIFY(entries.size() > 0);
        for (const QString& entry : entries) {
            // A stamp inside an entry would mean two entries ran together.
            QVERIFY2(!stamp.match(entry).hasMatch(), qPrintable(entry));
            if (entry.startsWith(received))
                QVERIFY2(requests.contains(entry.mid(received.size())), qPrintable(entry));
            else
                QVERIFY2(!entry.contains(QLatin1Char('\n')), qPrintable(entry));
        }
    }
}

QTEST_GUILESS_MAIN(TestKilledService)
#include "tst_killedservice.moc"
