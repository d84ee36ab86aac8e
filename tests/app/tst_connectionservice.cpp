#include "ConnectionServiceUnit.h"
#include "Error.h"
#include "Globals.h"
#include "SysOptionUnit.h"
#include "TestSupport.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <future>

namespace {

// A handler that holds its connection until the test lets it go.
QSemaphore Release;
QSemaphore Entered;

class TStuckHandler : public TMessageHandler {
public:
    using TMessageHandler::TMessageHandler;
    void HandleMessage(TConnection&, const QString&) override
    {
        Entered.release();
        Release.acquire();
    }
};

class TEchoHandler : public TMessageHandler {
public:
    using TMessageHandler::TMessageHandler;
    void HandleMessage(TConnection& thread, const QString& request) override
    {
        WriteResponseFrame(thread, request);
    }
};

} // namespace

class TestConnectionService : public QObject {
    Q_OBJECT
private slots:
    void decodeRequest_data();
    void decodeRequest();
    void clientFilter_data();
    void clientFilter();
    void stopWaitsForBusyConnections();
    void bindFailureKeepsTheStartLine();
    void countsRequestsServed();
};

void TestConnectionService::decodeRequest_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QString>("text");
    QTest::newRow("ascii with CR LF") << QByteArray("<a/>\r\n") << QStringLiteral("<a/>\r\n");
    QTest::newRow("chinese") << QString::fromUtf8("张三").toUtf8() << QString::fromUtf8("张三");
    QTest::newRow("lead byte alone") << QByteArray("ab\xE5z") << QString();
    QTest::newRow("cut at the end") << QByteArray("ab\xE5\xBC") << QString();
    QTest::newRow("stray continuation") << QByteArray("\x80") << QString();
    QTest::newRow("empty") << QByteArray() << QString();
}

void TestConnectionService::decodeRequest()
{
    QFETCH(QByteArray, frame);
    QFETCH(QString, text);
    QCOMPARE(TConnectionService::DecodeRequest(frame), text);
}

void TestConnectionService::clientFilter_data()
{
    QTest::addColumn<QString>("allowed");
    QTest::addColumn<QString>("peer");
    QTest::addColumn<bool>("admitted");
    QTest::newRow("no list") << ""
                             << "192.168.1.20" << true;
    QTest::newRow("listed address") << "127.0.0.1, 192.168.1.20"
                                    << "192.168.1.20" << true;
    QTest::newRow("other address") << "127.0.0.1"
                                   << "127.0.0.2" << false;
    QTest::newRow("in range") << "10.1.0.0/16"
                              << "10.1.200.3" << true;
    QTest::newRow("out of range") << "10.1.0.0/16"
                                  << "10.2.0.1" << false;
    QTest::newRow("mapped IPv6 peer") << "127.0.0.1"
                                      << "::ffff:127.0.0.1" << true;
    QTest::newRow("malformed entry admits nobody") << "front-desk"
                                                   << "127.0.0.1" << false;
}

void TestConnectionService::clientFilter()
{
    QFETCH(QString, allowed);
    QFETCH(QString, peer);
    QFETCH(bool, admitted);
    QCOMPARE(TClientFilter(allowed).Allows(QHostAddress(peer)), admitted);
}

void TestConnectionService::stopWaitsForBusyConnections()
{
    TProcessFixture fixture(false);
    SysOption->DoorlockPortNo = 0;
    InterfaceMode = 1;
    QStringList memo;
    TConnectionService service([](QObject* m) { return std::make_unique<TStuckHandler>(m); },
                               nullptr, [&memo](const QString& line) { memo << line; });
    service.StartListening();
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, service.serverPort());
    QVERIFY(client.waitForConnected(5000));
    client.write(QByteArray("x\0", 2));
    client.flush();
    QTRY_VERIFY(Entered.available() > 0);
    QVERIFY_THROWS_EXCEPTION(Exception, service.StopListening());
    QCOMPARE(memo, QStringList{QStringLiteral("门锁接口监听服务器已经启动...")});
    Release.release();
    QTRY_COMPARE(service.ActiveConnections(), 0);
    service.StopListening();
    QCOMPARE(memo.last(), QStringLiteral("接口监听服务器已经停止。"));
}

void TestConnectionService::bindFailureKeepsTheStartLine()
{
    TProcessFixture fixture(false);
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::AnyIPv4, 0));
    SysOption->PolicePortNo = holder.serverPort();
    InterfaceMode = 2;
    QStringList memo;
    TConnectionService service({}, nullptr, [&memo](const QString& line) { memo << line; });
    try {
        service.StartListening();
        QFAIL("the port is taken");
    } catch (const Exception& e) {
        QCOMPARE(e.Message(),
                 QStringLiteral("Could not bind socket. Address and port are already in use."));
    }
    QCOMPARE(memo, QStringList{QStringLiteral("公安接口监听服务器已经启动...")});
}

void TestConnectionService::countsRequestsServed()
{
    TProcessFixture fixture(false);
    SysOption->DoorlockPortNo = 0;
    InterfaceMode = 1;
    TConnectionService service([](QObject* m) { return std::make_unique<TEchoHandler>(m); },
                               nullptr, {});
    QSignalSpy served(&service, &TConnectionService::RequestServed);
    service.StartListening();
    const quint16 port = service.serverPort();
    // The client runs on a thread of its own: the listener accepts on this thread's event loop.
    const auto exchange = [port](const QByteArray& bytes) {
        return std::async(std::launch::async, [port, bytes] {
            QTcpSocket client;
            client.connectToHost(QHostAddress::LocalHost, port);
            if (!client.waitForConnected(5000))
                return QByteArray("no connection");
            client.write(bytes);
            client.waitForBytesWritten(5000);
            if (!bytes.contains('\0')) {
                client.abort(); // gone before the request was complete
                return QByteArray();
            }
            QByteArray answer;
            while (client.state() != QAbstractSocket::UnconnectedState &&
                   client.waitForReadyRead(5000))
                answer += client.readAll();
            return answer + client.readAll();
        });
    };
    const auto answer = [](std::future<QByteArray> pending) {
        while (pending.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
            QTest::qWait(10);
        return pending.get();
    };
    QCOMPARE(answer(exchange(QByteArray("first\0", 6))), QByteArray("first\0", 6));
    QCOMPARE(answer(exchange(QByteArray("no terminator"))), QByteArray()); // not counted
    QCOMPARE(answer(exchange(QByteArray("second\0", 7))), QByteArray("second\0", 7));
    QTRY_COMPARE(served.size(), 2);
    QCOMPARE(service.RequestsServed(), qint64(2));
    service.StopListening();
}

QTEST_GUILESS_MAIN(TestConnectionService)
#include "tst_connectionservice.moc"
