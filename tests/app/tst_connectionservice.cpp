/*
 * Exercises the connection service with Qt Test, both through its parts and through live
 * listeners. The frame reader, request decoding, the client address filter and the refusal log are
 * driven directly with chosen inputs. Other cases start a real listener on a free loopback port,
 * with handlers that echo, stall or answer at great length. Clients run on their own threads while
 * the test thread's event loop accepts. The globals SysOption and InterfaceMode are set inside
 * each test's TProcessFixture. The semaphores Entered and Release coordinate with stalled
 * handlers. A last case runs each handler factory on a thread whose stack use is measured against
 * the connection stack size.
 */
#include "ConnectionServiceUnit.h"
#include "DoorlockMessageHandlerUnit.h"
#include "Error.h"
#include "FrameReaderUnit.h"
#include "Globals.h"
#include "MemberMessageHandlerUnit.h"
#include "PoliceMessageHandlerUnit.h"
#include "StandInMemberDeviceUnit.h"
#include "StandInPoliceDeviceUnit.h"
#include "StartupUnit.h"
#include "SysOptionUnit.h"
#include "TestSupport.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <cstdlib>
#include <cstring>
#include <future>

#ifdef Q_OS_WIN
#include <winsock2.h>
// The platform's constant for shutting down only the sending side of a socket, used by Exchange's
// half close.
#define SHUTDOWN_SEND SD_SEND
#include <process.h>
#include <windows.h>
#else
#include <pthread.h>
#include <sys/socket.h>
#define SHUTDOWN_SEND SHUT_WR
#endif

namespace {

// AddressSanitizer's red zones make every stack frame larger.
#if defined(__SANITIZE_ADDRESS__)
#define UNDER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports AddressSanitizer through __has_feature, while GCC defines __SANITIZE_ADDRESS__;
// either sets the flag, and the stack test then allows half the stack instead of a quarter.
#define UNDER_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef UNDER_ADDRESS_SANITIZER
#define UNDER_ADDRESS_SANITIZER 0
#endif

// A handler that holds its connection until the test lets it go.
QSemaphore Release;
// A stalled handler releases Entered once when it starts and then blocks until Release has a
// token. Both are globals, so tokens left over carry into later test functions.
QSemaphore Entered;

class TStuckHandler : public TMessageHandler {
public:
    using TMessageHandler::TMessageHandler;
    // The connection stays busy and gets no answer until the test releases it.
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
        // The client gets the request back followed by one 0x00, as countsRequestsServed compares.
        WriteResponseFrame(thread, request);
    }
};

// An answer far larger than any socket buffer, so that writing it waits on the peer.
constexpr int BigAnswerBytes = 8 * 1024 * 1024;

class TBigAnswerHandler : public TMessageHandler {
public:
    using TMessageHandler::TMessageHandler;
    void HandleMessage(TConnection& thread, const QString&) override
    {
        // 8,388,608 bytes of 'a', followed by the terminator the frame adds.
        WriteResponseFrame(thread, QString(BigAnswerBytes, QLatin1Char('a')));
    }
};

// A door-lock listener on a free port whose connections THandler serves, with the settings as
// the test left them.
template <class THandler> std::unique_ptr<TConnectionService> StartedService()
{
    // Port 0 lets the system choose a free port; serverPort() reports the one chosen. Mode 1
    // selects the door-lock listener, whose port this is.
    SysOption->DoorlockPortNo = 0;
    InterfaceMode = 1;
    // The factory builds a THandler from the memo object it is handed. A null second argument and
    // an empty callback leave no memo lines to collect.
    auto service = std::make_unique<TConnectionService>(
        [](QObject* memo) { return std::make_unique<THandler>(memo); }, nullptr,
        std::function<void(const QString&)>());
    service->StartListening();
    return service;
}

// Runs the test's own event loop (the listener accepts on it) until the work is done.
template <class T> T Await(std::future<T> pending)
{
    // A zero wait only polls. qWait runs the event loop for 10 ms between polls, and without it
    // the client thread would wait for an accept that the blocked test thread never performs.
    while (pending.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QTest::qWait(10);
    return pending.get();
}

// A client on a thread of its own, from the given local address: connects, sends, and reads
// until the server closes.
std::future<QByteArray> Exchange(quint16 port, const QByteArray& bytes, bool halfClose = false,
                                 const QHostAddress& from = QHostAddress())
{
    // The work runs on a new thread. The returned future's destructor waits for that thread, so a
    // dropped future still blocks until the exchange ends.
    return std::async(std::launch::async, [port, bytes, halfClose, from] {
        QTcpSocket client;
        // Binding the client to a chosen local address makes the server see that address as the
        // peer, which the address filter tests rely on.
        if (!from.isNull())
            client.bind(from);
        client.connectToHost(QHostAddress::LocalHost, port);
        // A failed connect returns a text no server sends, so the comparison fails visibly instead
        // of hanging.
        if (!client.waitForConnected(5000))
            return QByteArray("no connection");
        client.write(bytes);
        client.waitForBytesWritten(5000);
        // Only the client's sending side closes; it keeps reading the answer.
        if (halfClose)
            ::shutdown(client.socketDescriptor(), SHUTDOWN_SEND);
        QByteArray answer;
        // Reading stops when the server closes or 5 s pass without data. The final readAll picks
        // up bytes that arrived together with the close.
        while (client.state() != QAbstractSocket::UnconnectedState && client.waitForReadyRead(5000))
            answer += client.readAll();
        return answer + client.readAll();
    });
}

#ifdef Q_OS_LINUX
// The most stack the work uses on a thread whose stack was filled with a pattern beforehand:
// the bytes from the top down to the lowest one that changed.
size_t StackUsed(const std::function<void()>& work, size_t stackBytes)
{
    // The new thread gets a stack this function allocated and filled with the pattern. Because the
    // stack grows downward from the top, the untouched bytes lie at the low end.
    constexpr unsigned char Pattern = 0xA5;
    void* stack = std::aligned_alloc(4096, stackBytes);
    std::memset(stack, Pattern, stackBytes);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstack(&attributes, stack, stackBytes);
    pthread_t thread;
    auto run = [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    // pthread_create takes a non-const pointer; the thread only calls the function object.
    auto* argument = const_cast<std::function<void()>*>(&work);
    // Starting at the whole stack makes a failed thread start report full use, so the size check
    // fails instead of passing.
    size_t used = stackBytes;
    if (pthread_create(&thread, &attributes, run, argument) == 0) {
        pthread_join(thread, nullptr);
        const auto* bytes = static_cast<const unsigned char*>(stack);
        size_t untouched = 0;
        while (untouched < stackBytes && bytes[untouched] == Pattern)
            ++untouched;
        // For example, with a 1,048,576-byte stack whose first changed byte is at offset
        // 1,040,000, used is 8,576 bytes.
        used = stackBytes - untouched;
    }
    pthread_attr_destroy(&attributes);
    std::free(stack);
    return used;
}
#elif defined(Q_OS_WIN)
// Work is handed in, and the thread writes the measured bytes into Used.
struct TStackRun {
    const std::function<void()>* Work;
    size_t Used;
};

unsigned __stdcall RunMeasured(void* argument)
{
    constexpr unsigned char Pattern = 0xA5;
    TStackRun& run = *static_cast<TStackRun*>(argument);
    // The thread's stack: from the bottom of its reservation, past the guard pages, up to just
    // below this frame, filled downwards one byte after the other, since Windows commits a stack
    // only through the guard page below its committed part.
    MEMORY_BASIC_INFORMATION stack = {};
    // VirtualQuery on a local variable describes the committed region holding this frame; its base
    // plus size is the top of the stack.
    VirtualQuery(&stack, &stack, sizeof stack);
    const auto* top = static_cast<const unsigned char*>(stack.BaseAddress) + stack.RegionSize;
    // The first 64 KB of the reservation are left unfilled, keeping clear of the guard pages at
    // its bottom.
    auto* bottom = static_cast<volatile unsigned char*>(stack.AllocationBase) + 64 * 1024;
    // Filling starts 4096 bytes below this frame so its own locals are not overwritten. volatile
    // keeps each write from being dropped, and going down one byte at a time moves through the
    // guard page so each page is committed in turn.
    for (volatile unsigned char* p = reinterpret_cast<volatile unsigned char*>(&stack) - 4096;
         p >= bottom; --p)
        *p = Pattern;
    (*run.Work)();
    const volatile unsigned char* lowest = bottom;
    while (lowest < top && *lowest == Pattern)
        ++lowest;
    // The count runs from the top of the region, so it includes RunMeasured's own frame as well as
    // the work's.
    run.Used = size_t(top - const_cast<const unsigned char*>(lowest));
    return 0;
}

// The same on a Windows thread with a stack of that size, as connection threads get theirs.
size_t StackUsed(const std::function<void()>& work, size_t stackBytes)
{
    // Used starts at the whole stack, so a thread that never starts reports full use and fails the
    // check.
    TStackRun run{&work, stackBytes};
    // With STACK_SIZE_PARAM_IS_A_RESERVATION the size is the reserved stack, not the initially
    // committed part.
    const uintptr_t thread = _beginthreadex(nullptr, unsigned(stackBytes), RunMeasured, &run,
                                            STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread) {
        WaitForSingleObject(reinterpret_cast<HANDLE>(thread), INFINITE);
        CloseHandle(reinterpret_cast<HANDLE>(thread));
    }
    return run.Used;
}
#endif

// Elements nested as deep as a request frame allows around the text, for a frame that holds
// `besides` bytes more.
QString NestedToTheLimit(const QString& text, int besides)
{
    // Each <b>...</b> pair costs 7 bytes, three to open and four to close. With 100 bytes left
    // after the text and the rest of the frame, depth is 14, using 98 of them.
    const int depth = (TFrameReader::MaxFrameBytes - besides - int(text.size())) / 7;
    return QStringLiteral("<b>").repeated(depth) + text + QStringLiteral("</b>").repeated(depth);
}

QString WithNestedChild(const QString& before, const QString& text, const QString& after)
{
    // besides counts the UTF-8 bytes of the surrounding text, including non-ASCII names, so the
    // whole frame stays within MaxFrameBytes once encoded; the stack test checks that.
    return before + NestedToTheLimit(text, int((before + after).toUtf8().size())) + after;
}

} // namespace

// Qt Test runs the slots in the order they are declared here.
class TestConnectionService : public QObject {
    Q_OBJECT
private slots:
    void frameReader_data();
    void frameReader();
    void decodeRequest_data();
    void decodeRequest();
    void clientFilter_data();
    void clientFilter();
    void refusalLog();
    void refusedPeersAreLoggedOncePerMinute();
    void fullHouseIsRefusedAtOnce();
    void halfClosedPeerGetsTheWholeAnswer();
    void peerThatResetsEndsTheExchange();
    void handlersFitTheConnectionStack_data();
    void handlersFitTheConnectionStack();
    void stopWaitsForBusyConnections();
    void stopEndsSilentPeersWithoutTimeLimit();
    void bindFailureKeepsTheStartLine();
    void countsRequestsServed();
};

void TestConnectionService::frameReader_data()
{
    QTest::addColumn<QByteArray>("sent");
    // Each read offers at most this many bytes, further limited by the reader's room.
    QTest::addColumn<int>("chunk"); // bytes per read
    QTest::addColumn<int>("state");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("consumed");

    const int max = TFrameReader::MaxFrameBytes;
    const QByteArray full(max, 'x');
    const QByteArray zero(1, '\0');
    // Every case runs with single-byte reads, medium reads, 4096-byte reads and one read larger
    // than a whole frame.
    for (const int chunk : {1, 1000, 4096, max + 100}) {
        const QByteArray n = " by " + QByteArray::number(chunk);
        // A frame of exactly MaxFrameBytes followed by 0x00 completes; the terminator counts among
        // the bytes taken.
        QTest::newRow("the limit and 0x00" + n)
            << full + zero << chunk << int(TFrameReader::Complete) << full << max + 1;
        // One byte past the limit overflows after max + 1 bytes and keeps no frame.
        QTest::newRow("one past the limit" + n)
            << full + "y" + zero << chunk << int(TFrameReader::Overflow) << QByteArray() << max + 1;
        // Input with no terminator stops at the same point; the rest of the stream is never taken.
        QTest::newRow("an endless stream" + n)
            << QByteArray(4 * max, 'x') << chunk << int(TFrameReader::Overflow) << QByteArray()
            << max + 1;
        // Reading stops at the first 0x00: "ab" is the frame, 3 bytes are taken, and "cd" with its
        // terminator is left unread.
        QTest::newRow("nothing after the first 0x00" + n)
            << QByteArray("ab\0cd\0", 6) << chunk << int(TFrameReader::Complete) << QByteArray("ab")
            << 3;
    }
    QTest::newRow("lone 0x00") << zero << 1 << int(TFrameReader::Complete) << QByteArray() << 1;
    // Only the first of 5000 zero bytes is taken, giving an empty complete frame.
    QTest::newRow("many 0x00") << QByteArray(5000, '\0') << 4096 << int(TFrameReader::Complete)
                               << QByteArray() << 1;
    // Without a terminator the bytes so far are held and more are wanted.
    QTest::newRow("no 0x00 yet") << QByteArray("<a/>") << 4096 << int(TFrameReader::NeedMore)
                                 << QByteArray("<a/>") << 4;
}

void TestConnectionService::frameReader()
{
    QFETCH(QByteArray, sent);
    QFETCH(int, chunk);
    QFETCH(int, state);
    QFETCH(QByteArray, frame);
    QFETCH(int, consumed);
    TFrameReader reader;
    qsizetype at = 0;
    // The loop ends when the input runs out or the reader leaves NeedMore, as a connection would
    // stop reading.
    while (at < sent.size() && reader.State() == TFrameReader::NeedMore) {
        // Never more than the room left, as the connection reads from its socket.
        const qsizetype offered = std::min({qsizetype(chunk), reader.Room(), sent.size() - at});
        const qsizetype taken = reader.Feed(sent.constData() + at, offered);
        // Feed takes at least one byte and never more than it was offered.
        QVERIFY(taken > 0 && taken <= offered);
        QVERIFY(reader.Frame().size() <= TFrameReader::MaxFrameBytes);
        at += taken;
    }
    QCOMPARE(int(reader.State()), state);
    QCOMPARE(reader.Frame(), frame);
    // consumed shows how many bytes the reader took, which ends at the terminator or at the
    // overflow point.
    QCOMPARE(int(at), consumed);
    if (state != TFrameReader::NeedMore) {
        // A finished frame takes nothing more.
        QCOMPARE(reader.Room(), qsizetype(0));
        QCOMPARE(reader.Feed("x", 1), qsizetype(0));
    }
}

void TestConnectionService::decodeRequest_data()
{
    // Valid UTF-8 decodes unchanged. Any invalid sequence makes the whole request an empty string,
    // and so does an empty frame.
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QString>("text");
    QTest::newRow("ascii with CR LF") << QByteArray("<a/>\r\n") << QStringLiteral("<a/>\r\n");
    QTest::newRow("chinese") << QString::fromUtf8("张三").toUtf8() << QString::fromUtf8("张三");
    QTest::newRow("lead byte alone") << QByteArray("ab\xE5z") << QString();
    // A three-byte sequence cut off after its second byte.
    QTest::newRow("cut at the end") << QByteArray("ab\xE5\xBC") << QString();
    QTest::newRow("stray continuation") << QByteArray("\x80") << QString();
    // The two-byte overlong encoding of '/', which must not decode to a slash.
    QTest::newRow("overlong slash") << QByteArray("\xC0\xAF") << QString();
    // One half of a UTF-16 surrogate pair encoded directly.
    QTest::newRow("surrogate half") << QByteArray("\xED\xA0\x80") << QString();
    QTest::newRow("beyond U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << QString();
    QTest::newRow("FF byte") << QByteArray("a\xFF") << QString();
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
    // Entries are separated by commas and are dotted IPv4 addresses or CIDR ranges; an empty list
    // admits every peer.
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
    // An IPv4-mapped IPv6 peer is matched as its IPv4 address.
    QTest::newRow("mapped IPv6 peer") << "127.0.0.1"
                                      << "::ffff:127.0.0.1" << true;
    QTest::newRow("host bits of a range") << "10.1.2.3/16"
                                          << "10.1.99.1" << true;
    QTest::newRow("every address") << "0.0.0.0/0"
                                   << "203.0.113.9" << true;
    // Leading zeros do not make a part octal: 010 is ten, not eight.
    QTest::newRow("leading zeros are decimal") << "010.000.000.001"
                                               << "10.0.0.1" << true;
    // Shorthand and other forms are typos far more often than intent: each admits nobody.
    QTest::newRow("word") << "front-desk"
                          << "127.0.0.1" << false;
    QTest::newRow("two parts") << "127.1"
                               << "127.0.0.1" << false;
    QTest::newRow("three parts") << "10.0.1"
                                 << "10.0.0.1" << false;
    QTest::newRow("five parts") << "10.0.0.1.1"
                                << "10.0.0.1" << false;
    QTest::newRow("part over 255") << "10.0.0.256"
                                   << "10.0.1.0" << false;
    QTest::newRow("hexadecimal part") << "0x7f.0.0.1"
                                      << "127.0.0.1" << false;
    QTest::newRow("empty part") << "10..0.1"
                                << "10.0.0.1" << false;
    QTest::newRow("prefix over 32") << "10.0.0.1/33"
                                    << "10.0.0.1" << false;
    QTest::newRow("empty prefix") << "10.0.0.0/"
                                  << "10.0.0.1" << false;
    QTest::newRow("negative prefix") << "10.0.0.0/-8"
                                     << "10.0.0.1" << false;
    QTest::newRow("netmask form") << "10.0.0.0/255.0.0.0"
                                  << "10.0.0.1" << false;
    QTest::newRow("blank inside") << "10.0.0.0 /8"
                                  << "10.0.0.1" << false;
    // IPv6 entries are not accepted, not even for an IPv6 peer.
    QTest::newRow("IPv6") << "::1"
                          << "::1" << false;
    // An invalid entry admits nobody itself, while the valid entries beside it still apply.
    QTest::newRow("a typo beside a good entry") << "127.2, 127.0.0.1"
                                                << "127.0.0.1" << true;
}

void TestConnectionService::clientFilter()
{
    QFETCH(QString, allowed);
    QFETCH(QString, peer);
    QFETCH(bool, admitted);
    QCOMPARE(TClientFilter(allowed).Allows(QHostAddress(peer)), admitted);
}

// Times are in milliseconds. The first refusal of an address is reported at once, repeats inside
// its window are only counted, and when the window ends, a count above zero gives one summary
// line.
void TestConnectionService::refusalLog()
{
    const qint64 minute = TRefusalLog::WindowMs;
    const QString a = QStringLiteral("拒绝来自 10.0.0.7 的连接");
    const QString b = QStringLiteral("拒绝来自 10.0.0.8 的连接");
    TRefusalLog log;
    QCOMPARE(log.Refused(QStringLiteral("10.0.0.7"), 0), QStringList{a});
    QCOMPARE(log.Refused(QStringLiteral("10.0.0.7"), 10), QStringList());
    QCOMPARE(log.Refused(QStringLiteral("10.0.0.7"), 20), QStringList());
    QCOMPARE(log.Refused(QStringLiteral("10.0.0.8"), 30), QStringList{b});
    // One millisecond before the window that started at 0 ends, nothing is due.
    QCOMPARE(log.Expire(minute - 1), QStringList());
    // The minute is over: one line with the count, and the next minute starts counting.
    QCOMPARE(log.Expire(minute), QStringList{a + QStringLiteral(" 2 次")});
    QCOMPARE(log.Refused(QStringLiteral("10.0.0.7"), minute + 5), QStringList());
    QCOMPARE(log.Expire(minute + 30), QStringList()); // 10.0.0.8 knocked once: nothing to add
    // The refusal at minute + 5 fell into the second window, so the count is 1.
    QCOMPARE(log.Expire(2 * minute), QStringList{a + QStringLiteral(" 1 次")});
    // A window with no refusals ends silently and removes the address.
    QCOMPARE(log.Expire(3 * minute), QStringList());
    QVERIFY(log.IsEmpty());
    // A quiet minute later the next refusal is news again.
    QCOMPARE(log.Refused(QStringLiteral("10.0.0.7"), 3 * minute + 1), QStringList{a});
    QCOMPARE(log.Refused(QStringLiteral("10.0.0.7"), 3 * minute + 2), QStringList());
    // Flush reports pending counts at once, without waiting for their window to end.
    QCOMPARE(log.Flush(), QStringList{a + QStringLiteral(" 1 次")});
    QVERIFY(log.IsEmpty());
}

void TestConnectionService::refusedPeersAreLoggedOncePerMinute()
{
    TProcessFixture fixture(false);
    // The two invalid entries are each logged once when listening starts; the valid entry still
    // admits 127.0.0.1.
    SysOption->AllowedClients = QStringLiteral("127.0.0.1, 127.2, 10.0.0.0/33");
    const auto service = StartedService<TEchoHandler>();
    const auto from = [&service](const char* address) {
        return Exchange(service->serverPort(), QByteArray("x\0", 2), false,
                        QHostAddress(QString::fromLatin1(address)));
    };
    // An unlisted peer is closed without an answer. Only the first of the five refusals is logged
    // at once, and the other four are summed when listening stops.
    for (int i = 0; i < 5; ++i)
        QCOMPARE(Await(from("127.0.0.2")), QByteArray());
    QCOMPARE(Await(from("127.0.0.1")), QByteArray("x\0", 2));
    service->StopListening();
    QCOMPARE(
        fixture.LogEntries(),
        QStringList({QStringLiteral("AllowedClients 中的条目无效，不允许任何地址: 127.2"),
                     QStringLiteral("AllowedClients 中的条目无效，不允许任何地址: 10.0.0.0/33"),
                     QStringLiteral("拒绝来自 127.0.0.2 的连接"),
                     QStringLiteral("拒绝来自 127.0.0.2 的连接 4 次")}));
}

void TestConnectionService::fullHouseIsRefusedAtOnce()
{
    TProcessFixture fixture(false);
    // Two connections at once; further ones arrive while both handlers stall.
    SysOption->MaxConnections = 2;
    const auto service = StartedService<TStuckHandler>();
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int i = 0; i < 2; ++i) {
        clients.push_back(std::make_unique<QTcpSocket>());
        clients.back()->connectToHost(QHostAddress::LocalHost, service->serverPort());
        QVERIFY(clients.back()->waitForConnected(5000));
        clients.back()->write(QByteArray("x\0", 2));
        // Each connection is counted as active before the next one opens.
        QTRY_COMPARE(service->ActiveConnections(), i + 1);
    }
    // Both handlers have started and now hold their connections.
    QTRY_COMPARE(Entered.available(), 2);
    // Three more while both are busy: closed at once, their requests never read.
    std::vector<std::future<QByteArray>> refused;
    for (int i = 0; i < 3; ++i)
        refused.push_back(Exchange(service->serverPort(), QByteArray("y\0", 2)));
    for (auto& pending : refused)
        QCOMPARE(Await(std::move(pending)), QByteArray());
    // Entered is still 2, so none of the refused requests reached a handler.
    QCOMPARE(Entered.available(), 2);
    QCOMPARE(service->ActiveConnections(), 2);
    // One line for the burst, once it is over.
    const QString line = QStringLiteral("连接数已达上限 2，拒绝了 3 个连接");
    // The burst is summarised in one line with its count of three, written after it ended.
    QTRY_COMPARE(fixture.LogEntries(), QStringList{line});
    // The two entry tokens are taken back and both handlers let go, leaving the semaphores as they
    // were.
    Entered.acquire(2);
    Release.release(2);
    QTRY_COMPARE(service->ActiveConnections(), 0);
    // Room again: the next connection is served.
    auto next = Exchange(service->serverPort(), QByteArray("z\0", 2));
    // A freed slot serves the next connection. The stalled handler writes nothing, so the client
    // gets an empty answer when the connection closes.
    QTRY_COMPARE(Entered.available(), 1);
    Entered.acquire();
    Release.release();
    QCOMPARE(Await(std::move(next)), QByteArray());
    service->StopListening();
    // Stopping adds no log line, since nothing further was refused.
    QCOMPARE(fixture.LogEntries(), QStringList{line});
}

void TestConnectionService::halfClosedPeerGetsTheWholeAnswer()
{
    TProcessFixture fixture(false);
    const auto service = StartedService<TBigAnswerHandler>();
    // The peer has shut down its sending side right after the 0x00 and still reads.
    const QByteArray answer =
        Await(Exchange(service->serverPort(), QByteArray("x\0", 2), /*halfClose=*/true));
    // 8,388,609 bytes: the 8 MB of 'a' and the 0x00 terminator, all delivered after the peer
    // stopped sending.
    QCOMPARE(answer.size(), BigAnswerBytes + 1);
    QVERIFY(answer.endsWith('\0'));
    QCOMPARE(answer.count('a'), BigAnswerBytes);
    service->StopListening();
}

void TestConnectionService::peerThatResetsEndsTheExchange()
{
    TProcessFixture fixture(false);
    const auto service = StartedService<TBigAnswerHandler>();
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, service->serverPort());
    QVERIFY(client.waitForConnected(5000));
    client.write(QByteArray("x\0", 2));
    QVERIFY(client.waitForBytesWritten(5000));
    QTRY_COMPARE(service->ActiveConnections(), 1);
    // Part of the answer has arrived while the rest still cannot fit the socket buffers, so the
    // server is in the middle of its write when the client aborts.
    QTRY_VERIFY(client.bytesAvailable() > 0); // the answer is on its way, and the peer goes
    client.abort();
    // The write fails and the exchange ends well before the write's own time limit.
    QTRY_COMPARE_WITH_TIMEOUT(service->ActiveConnections(), 0, 10000);
    service->StopListening();
}

void TestConnectionService::handlersFitTheConnectionStack_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("request");

    // Each row pairs a mode number for HandlerFactoryFor with a request whose innermost value sits
    // as deep in <b> elements as the frame allows.
    const QString issue =
        QStringLiteral("<DoorRequest type=\"IssueCard\"><RequestID/><RegisterId>R001</RegisterId>"
                       "<BuildingCode>A</BuildingCode><FloorCode>3</FloorCode><RoomNo>");
    const QString issueRest =
        QStringLiteral("</RoomNo><GuestName>张三</GuestName><CheckInDate>2008-05-01</CheckInDate>"
                       "<CheckInTime>14:00:00</CheckInTime><CheckOutDate>2008-05-03</CheckOutDate>"
                       "<CheckOutTime>12:00:00</CheckOutTime><IsCopy>True</IsCopy></DoorRequest>");
    QTest::newRow("IssueCard, room nested to the limit")
        << 1 << WithNestedChild(issue, QStringLiteral("301"), issueRest);
    QTest::newRow("ReadCard nested to the limit")
        << 1
        << WithNestedChild(QStringLiteral("<a type=\"ReadCard\">"), QString(),
                           QStringLiteral("</a>"));
    QTest::newRow("police, nested to the limit")
        << 2 << WithNestedChild(QStringLiteral("<a>"), QString(), QStringLiteral("</a>"));
    QTest::newRow("WriteMemberCard, card nested to the limit")
        << 3
        << WithNestedChild(QStringLiteral("<a type=\"WriteMemberCard\"><RequestID/><CardNo>"),
                           QStringLiteral("M001"),
                           QStringLiteral("</CardNo><E1>x</E1><E2>y</E2><E3>z</E3>"
                                          "<Channel>1</Channel></a>"));
}

void TestConnectionService::handlersFitTheConnectionStack()
{
#if defined(Q_OS_LINUX) || defined(Q_OS_WIN)
    QFETCH(int, mode);
    QFETCH(QString, request);
    // The request must still fit one frame, so the depth measured is one a connection could really
    // receive.
    QVERIFY(request.toUtf8().size() <= TFrameReader::MaxFrameBytes);
    TProcessFixture fixture;
    SysOption->UseNativeDoorlockDb = true;
    SysOption->SaveDoorlockRecord = true;
    TFakeDoorlock doorlock;
    TStandInPoliceDevice police(fixture.Folder() + QStringLiteral("PoliceGuest.ini"));
    TStandInMemberDevice member(fixture.Folder() + QStringLiteral("MemberCards.ini"));
    Doorlock = &doorlock;
    PoliceDevice = &police;
    MemberDevice = &member;
    const THandlerFactory factory = HandlerFactoryFor(mode);
    QByteArray answer;
    // Measured on a stack four times the connection's, so that a handler that needs more
    // fails this test instead of overrunning its stack.
    const size_t used = StackUsed(
        [&] {
            TRecordingConnection connection;
            try {
                // No memo object is given. Exceptions are caught so the thread always finishes and
                // the stack is measured for failing requests too.
                factory(nullptr)->HandleMessage(connection, request);
            } catch (const std::exception&) {
            }
            answer = connection.Writes.join();
        },
        4 * TConnectionService::ConnectionStackBytes);
    // The globals are cleared because they point to this function's locals, which die when it
    // returns.
    Doorlock = nullptr;
    PoliceDevice = nullptr;
    MemberDevice = nullptr;
    qInfo("stack used: %zu bytes of %d", used, TConnectionService::ConnectionStackBytes);
    // Only the police mode need not report result code 200; every answer must end with the 0x00
    // terminator.
    QVERIFY2(answer.contains("<ResultCode>200</ResultCode>") || mode == 2, answer.constData());
    QVERIFY(answer.endsWith('\0'));
    // The connection's own frames (a 4 KB read buffer, the handler's caller) come on top; the
    // vendor's encoder library is called from the handler and needs its share of the rest.
    QVERIFY(used <=
            size_t(TConnectionService::ConnectionStackBytes) / (UNDER_ADDRESS_SANITIZER ? 2 : 4));
#else
    QSKIP("measured with Linux and Windows thread stacks");
#endif
}

void TestConnectionService::stopWaitsForBusyConnections()
{
    TProcessFixture fixture(false);
    SysOption->DoorlockPortNo = 0;
    InterfaceMode = 1;
    QStringList memo;
    // The memo callback collects the service's start and stop lines for comparison.
    TConnectionService service([](QObject* m) { return std::make_unique<TStuckHandler>(m); },
                               nullptr, [&memo](const QString& line) { memo << line; });
    service.StartListening();
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, service.serverPort());
    QVERIFY(client.waitForConnected(5000));
    client.write(QByteArray("x\0", 2));
    client.flush();
    QTRY_VERIFY(Entered.available() > 0);
    // Stopping while a handler is still busy throws, and the service writes no stop line.
    QVERIFY_THROWS_EXCEPTION(Exception, service.StopListening());
    QCOMPARE(memo, QStringList{QStringLiteral("门锁接口监听服务器已经启动...")});
    // After the handler is let go the connection ends, and a second stop succeeds. The Entered
    // token is not taken back and stays for later tests.
    Release.release();
    QTRY_COMPARE(service.ActiveConnections(), 0);
    service.StopListening();
    QCOMPARE(memo.last(), QStringLiteral("接口监听服务器已经停止。"));
}

void TestConnectionService::stopEndsSilentPeersWithoutTimeLimit()
{
    TProcessFixture fixture(false);
    // A timeout of 0 means no limit on how long the peer may take to send its request.
    SysOption->RequestTimeoutSeconds = 0; // a PMS may take for ever to send its request
    const auto service = StartedService<TEchoHandler>();
    QTcpSocket silent;
    silent.connectToHost(QHostAddress::LocalHost, service->serverPort());
    QVERIFY(silent.waitForConnected(5000));
    // The connection counts as active even though it has sent nothing.
    QTRY_COMPARE(service->ActiveConnections(), 1);
    service->StopListening(); // no "Terminate Thread Timeout": the reader notices the stop
    // The stop returns without throwing and with no connection left.
    QCOMPARE(service->ActiveConnections(), 0);
}

void TestConnectionService::bindFailureKeepsTheStartLine()
{
    TProcessFixture fixture(false);
    QTcpServer holder;
    // The holder keeps a free IPv4 port busy; mode 2 makes the police listener try to bind it.
    QVERIFY(holder.listen(QHostAddress::AnyIPv4, 0));
    SysOption->PolicePortNo = holder.serverPort();
    InterfaceMode = 2;
    QStringList memo;
    // No handler factory is needed, since no connection is ever accepted.
    TConnectionService service({}, nullptr, [&memo](const QString& line) { memo << line; });
    try {
        service.StartListening();
        QFAIL("the port is taken");
    } catch (const Exception& e) {
        QCOMPARE(e.Message(),
                 QStringLiteral("Could not bind socket. Address and port are already in use."));
    }
    // The start line is written before the bind and remains the only line after the bind fails.
    QCOMPARE(memo, QStringList{QStringLiteral("公安接口监听服务器已经启动...")});
}

void TestConnectionService::countsRequestsServed()
{
    TProcessFixture fixture(false);
    SysOption->DoorlockPortNo = 0;
    InterfaceMode = 1;
    TConnectionService service([](QObject* m) { return std::make_unique<TEchoHandler>(m); },
                               nullptr, {});
    // The spy counts each RequestServed signal, to be checked against RequestsServed().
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
            // A request without a 0x00 is abandoned by aborting before the frame is complete.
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
    const auto answer = [](std::future<QByteArray> pending) { return Await(std::move(pending)); };
    QCOMPARE(answer(exchange(QByteArray("first\0", 6))), QByteArray("first\0", 6));
    // An incomplete request is neither answered nor counted as served.
    QCOMPARE(answer(exchange(QByteArray("no terminator"))), QByteArray()); // not counted
    QCOMPARE(answer(exchange(QByteArray("second\0", 7))), QByteArray("second\0", 7));
    // Only the two complete requests count, both in the signals and in the service's own total.
    QTRY_COMPARE(served.size(), 2);
    QCOMPARE(service.RequestsServed(), qint64(2));
    service.StopListening();
}

// Runs the tests under a QCoreApplication, whose event loop the listeners accept on.
QTEST_GUILESS_MAIN(TestConnectionService)
#include "tst_connectionservice.moc"
