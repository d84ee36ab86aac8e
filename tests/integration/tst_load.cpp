#include "ServiceProcess.h"
#include "TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <QThread>
#include <vector>

#ifdef Q_OS_WIN
// In this order: winsock2.h before windows.h, and windows.h before the others.
#include <winsock2.h>

#include <windows.h>

#include <psapi.h>
#include <tlhelp32.h>
#endif
#ifdef Q_OS_LINUX
#include <arpa/inet.h>
#include <cerrno>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

// Under AddressSanitizer the resident size measures the sanitizer's shadow and quarantine, not
// the service: the memory bounds are checked in ordinary builds only.
#if defined(__SANITIZE_ADDRESS__)
#define MEMORY_BOUNDS_MEASURABLE 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MEMORY_BOUNDS_MEASURABLE 0
#endif
#endif
#ifndef MEMORY_BOUNDS_MEASURABLE
#define MEMORY_BOUNDS_MEASURABLE 1
#endif

namespace {

const QString EraseCard = QStringLiteral("<DoorRequest type=\"EraseCard\"/>");
const QByteArray Erased =
    Frame(DoorResponse(QStringLiteral("200"), QStringLiteral("注销卡成功 "), 0));

constexpr int IdleConnections = 2000;
constexpr int Streams = 200;
constexpr qint64 StreamBytes = 16 << 20;

// The most the service may grow by: for the idle connections (at most 64 of them served, each
// with a thread), and for the streams (a few tens of kB a connection, whatever the peer sends).
// Wine gives every Windows thread stacks of its own on the Unix side, several hundred kB a
// thread, so under wine the bounds are wider; they still fail a service whose memory grows with
// the number of connections or the bytes sent (2000 connections, 3 GB).
#ifdef Q_OS_WIN
constexpr qint64 IdleGrowthKb = 128 * 1024;
constexpr qint64 StreamsGrowthKb = Streams * 256 + 16 * 1024;
#else
constexpr qint64 IdleGrowthKb = 64 * 1024;
constexpr qint64 StreamsGrowthKb = Streams * 32 + 4 * 1024;
#endif

#if defined(Q_OS_LINUX) || defined(Q_OS_WIN)
#define LOAD_MEASURABLE 1
#endif

#ifdef Q_OS_LINUX

// A figure of /proc/PID/status: "VmRSS" and "VmHWM" in kB, "Threads".
qint64 Status(qint64 pid, const char* key)
{
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(key) + ':';
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).simplified().split(' ').first().toLongLong();
    return -1;
}

int Descriptors(qint64 pid)
{
    return int(QDir(QStringLiteral("/proc/%1/fd").arg(pid))
                   .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                   .size());
}

// Starts the peak (VmHWM) afresh at the current size.
bool ResetPeak(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/clear_refs").arg(pid));
    return file.open(QIODevice::WriteOnly) && file.write("5") == 1;
}

// User and system CPU time the process has used, in clock ticks.
qint64 CpuTicks(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = file.readAll();
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return fields.value(11).toLongLong() + fields.value(12).toLongLong(); // utime, stime
}

qint64 ResidentKb(qint64 pid)
{
    return Status(pid, "VmRSS");
}

int Threads(qint64 pid)
{
    return int(Status(pid, "Threads"));
}

// A connection being served holds its socket.
constexpr int HandlesPerConnection = 1;

// What the service holds of the system's resources: its open descriptors.
int Handles(qint64 pid)
{
    return Descriptors(pid);
}

// The growth of the resident size from now on, up to its peak.
class TMemoryWatch {
public:
    explicit TMemoryWatch(qint64 pid) : FPid(pid), FBefore(Status(pid, "VmRSS"))
    {
        QVERIFY(ResetPeak(pid));
    }
    qint64 BeforeKb() const { return FBefore; }
    void Sample() {}
    qint64 GrowthKb() const { return Status(FPid, "VmHWM") - FBefore; }

private:
    qint64 FPid;
    qint64 FBefore;
};

using TSocket = int;
constexpr TSocket NoSocket = -1;
constexpr int NonBlockingStream = SOCK_STREAM | SOCK_NONBLOCK;

void CloseSocket(TSocket socket)
{
    ::close(socket);
}

bool SendWouldBlock()
{
    return errno == EAGAIN || errno == EINTR;
}

int PollSockets(std::vector<pollfd>& sockets, int timeoutMs)
{
    return ::poll(sockets.data(), nfds_t(sockets.size()), timeoutMs);
}

#elif defined(Q_OS_WIN)

// The service's process, opened for what the measurements read.
class TProcessHandle {
public:
    explicit TProcessHandle(qint64 pid)
        : FHandle(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, DWORD(pid)))
    {
    }
    ~TProcessHandle()
    {
        if (FHandle)
            CloseHandle(FHandle);
    }
    TProcessHandle(const TProcessHandle&) = delete;
    TProcessHandle& operator=(const TProcessHandle&) = delete;
    HANDLE Get() const { return FHandle; }

private:
    HANDLE FHandle;
};

// The working set (what Windows keeps in memory of the process) and its peak, in kB.
PROCESS_MEMORY_COUNTERS Memory(qint64 pid)
{
    PROCESS_MEMORY_COUNTERS counters = {};
    const TProcessHandle process(pid);
    if (!process.Get() || !GetProcessMemoryInfo(process.Get(), &counters, sizeof counters))
        counters = {};
    return counters;
}

qint64 ResidentKb(qint64 pid)
{
    return qint64(Memory(pid).WorkingSetSize / 1024);
}

int Threads(qint64 pid)
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return -1;
    int count = 0;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        count += entry.th32OwnerProcessID == DWORD(pid);
    CloseHandle(snapshot);
    return count;
}

// A connection being served holds its socket and the handle to its thread that Qt keeps for a
// thread it did not start.
constexpr int HandlesPerConnection = 2;

// What the service holds of the system's resources: its handles (sockets, threads, files).
int Handles(qint64 pid)
{
    const TProcessHandle process(pid);
    DWORD count = 0;
    return process.Get() && GetProcessHandleCount(process.Get(), &count) ? int(count) : -1;
}

// The growth of the working set from now on, up to its peak. Windows keeps the peak since the
// start and cannot start it afresh: a peak above the earlier one is the peak of the load,
// otherwise the largest of the samples taken during it.
class TMemoryWatch {
public:
    explicit TMemoryWatch(qint64 pid)
        : FPid(pid), FBefore(ResidentKb(pid)),
          FPeakBefore(qint64(Memory(pid).PeakWorkingSetSize / 1024)), FLargest(FBefore)
    {
    }
    qint64 BeforeKb() const { return FBefore; }
    void Sample() { FLargest = qMax(FLargest, ResidentKb(FPid)); }
    qint64 GrowthKb() const
    {
        const qint64 peak = qint64(Memory(FPid).PeakWorkingSetSize / 1024);
        return (peak > FPeakBefore ? qMax(peak, FLargest) : FLargest) - FBefore;
    }

private:
    qint64 FPid;
    qint64 FBefore;
    qint64 FPeakBefore;
    qint64 FLargest;
};

using TSocket = SOCKET;
constexpr TSocket NoSocket = INVALID_SOCKET;
constexpr int NonBlockingStream = SOCK_STREAM; // made non-blocking once created
constexpr int MSG_NOSIGNAL = 0;
using pollfd = WSAPOLLFD;

void CloseSocket(TSocket socket)
{
    ::closesocket(socket);
}

bool SendWouldBlock()
{
    return WSAGetLastError() == WSAEWOULDBLOCK;
}

int PollSockets(std::vector<pollfd>& sockets, int timeoutMs)
{
    return WSAPoll(sockets.data(), ULONG(sockets.size()), timeoutMs);
}

#endif

#ifdef LOAD_MEASURABLE

// The test's own end of a connection, closed with the object.
class TClient {
public:
    explicit TClient(quint16 port) : Fd(::socket(AF_INET, NonBlockingStream, 0))
    {
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (Fd == NoSocket)
            return;
#ifdef Q_OS_WIN
        u_long nonBlocking = 1;
        ::ioctlsocket(Fd, FIONBIO, &nonBlocking);
#endif
        ::connect(Fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    }
    TClient(TClient&& other) noexcept : Fd(std::exchange(other.Fd, NoSocket)) {}
    ~TClient()
    {
        if (Fd != NoSocket)
            CloseSocket(Fd);
    }
    TSocket Fd;
};

std::vector<TClient> Connect(quint16 port, int count)
{
    std::vector<TClient> clients;
    clients.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
        clients.emplace_back(port);
    return clients;
}

#ifdef Q_OS_LINUX
bool RaiseDescriptorLimit(rlim_t needed)
{
    rlimit limit = {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_max < needed)
        return false;
    limit.rlim_cur = qMax(limit.rlim_cur, needed);
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}
#endif

// Numbers named by the log lines that match the pattern's one capture.
QList<int> Counts(const QStringList& log, const QString& pattern)
{
    QList<int> counts;
    const QRegularExpression expression(pattern);
    for (const QString& line : log) {
        const QRegularExpressionMatch match = expression.match(line);
        if (match.hasMatch())
            counts.append(match.captured(1).toInt());
    }
    return counts;
}

// Retries a request while the service is still busy with the load; its answer.
QByteArray AnsweredOnceFree(TServiceProcess& service)
{
    QElapsedTimer clock;
    clock.start();
    QByteArray answer;
    while (answer != Erased && clock.elapsed() < 60000) {
        answer = service.Exchange(Frame(EraseCard));
        if (answer != Erased)
            QThread::msleep(100);
    }
    return answer;
}

#endif

} // namespace

// Whole-process resource bounds: what floods of connections cost the service, measured from
// /proc as RSS growth, threads and descriptors, on Windows as working-set growth, threads and
// handles.
class TestLoad : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void idleConnectionsCostLittleMemory();
    void endlessStreamsCostLittleMemory();
    void listenerWaitsForFreeDescriptors();
};

void TestLoad::initTestCase()
{
#ifdef Q_OS_LINUX
    if (!RaiseDescriptorLimit(IdleConnections + 256))
        QSKIP("this user may not hold enough descriptors for the idle connections");
#elif !defined(LOAD_MEASURABLE)
    QSKIP("measured through /proc on Linux and the process counters on Windows");
#endif
}

void TestLoad::idleConnectionsCostLittleMemory()
{
#ifdef LOAD_MEASURABLE
    TServiceProcess service({"[SysOption]\r\nRequestTimeoutSeconds=3\r\n", true, true, 0});
    QVERIFY(service.Start());
    QCOMPARE(service.Exchange(Frame(EraseCard)), Erased); // everything a request needs is loaded
    const qint64 pid = service.Process.processId();
    const int threadsBefore = Threads(pid);
    const int handlesBefore = Handles(pid);
    TMemoryWatch memory(pid);
    {
        const std::vector<TClient> idle = Connect(quint16(service.Port), IdleConnections);
        int threads = 0;
        int handles = 0;
        for (int sample = 0; sample < 20; ++sample) {
            QThread::msleep(100);
            memory.Sample();
            threads = qMax(threads, Threads(pid));
            handles = qMax(handles, Handles(pid));
        }
        const qint64 growth = memory.GrowthKb();
        qInfo("%d idle connections: RSS %lld kB before, peak growth %lld kB, threads %d -> %d, "
              "descriptors %d -> %d",
              IdleConnections, memory.BeforeKb(), growth, threadsBefore, threads, handlesBefore,
              handles);
        QVERIFY2(!MEMORY_BOUNDS_MEASURABLE || growth <= IdleGrowthKb,
                 qPrintable(QString::number(growth)));
        QVERIFY(threads <= threadsBefore + 64);
        // A refused one is closed at once.
        if (handlesBefore > 0)
            QVERIFY(handles <= handlesBefore + 64 * HandlesPerConnection + 4);
        else
            qInfo("handles not counted: this system reports none for the service");
        // Real requests are answered once the idle ones time out.
        QCOMPARE(AnsweredOnceFree(service), Erased);
    }
    QCOMPARE(service.Stop(), 0);
    // One line per burst of refusals, not one per connection.
    const QList<int> refused =
        Counts(service.LogEntries(), QStringLiteral("^连接数已达上限 64，拒绝了 (\\d+) 个连接$"));
    int total = 0;
    for (const int count : refused)
        total += count;
    qInfo("refusal lines %lld naming %d connections", qlonglong(refused.size()), total);
    QVERIFY(!refused.isEmpty() && refused.size() <= 10);
    QVERIFY(total >= IdleConnections / 4 && total <= IdleConnections);
#endif
}

void TestLoad::endlessStreamsCostLittleMemory()
{
#ifdef LOAD_MEASURABLE
    // Room for every stream at once, so each one is read.
    TServiceProcess service(
        {"[SysOption]\r\nMaxConnections=256\r\nRequestTimeoutSeconds=60\r\n", true, true, 0});
    QVERIFY(service.Start());
    QCOMPARE(service.Exchange(Frame(EraseCard)), Erased);
    const qint64 pid = service.Process.processId();
    TMemoryWatch memory(pid);
    int completed = 0; // streams the service let through whole
    {
        std::vector<TClient> streams = Connect(quint16(service.Port), Streams);
        std::vector<qint64> sent(streams.size(), 0);
        std::vector<bool> open(streams.size(), true);
        const QByteArray chunk(64 * 1024, 'x'); // never a 0x00
        QElapsedTimer clock;
        clock.start();
        int running = Streams;
        while (running > 0 && clock.elapsed() < 120000) {
            std::vector<pollfd> waiting;
            std::vector<size_t> index;
            for (size_t i = 0; i < streams.size(); ++i)
                if (open[i]) {
                    waiting.push_back({streams[i].Fd, POLLOUT, 0});
                    index.push_back(i);
                }
            memory.Sample();
            if (PollSockets(waiting, 100) <= 0)
                continue;
            for (size_t k = 0; k < waiting.size(); ++k) {
                if (!waiting[k].revents)
                    continue;
                const size_t i = index[k];
                const auto n =
                    ::send(streams[i].Fd, chunk.constData(),
                           int(qMin<qint64>(chunk.size(), StreamBytes - sent[i])), MSG_NOSIGNAL);
                if (n > 0)
                    sent[i] += n;
                const bool dropped = n < 0 && !SendWouldBlock();
                if (dropped || sent[i] >= StreamBytes) {
                    open[i] = false;
                    --running;
                    completed += sent[i] >= StreamBytes;
                }
            }
        }
        QCOMPARE(running, 0);
        const qint64 growth = memory.GrowthKb();
        qint64 total = 0;
        for (const qint64 bytes : sent)
            total += bytes;
        qInfo("%d streams without 0x00: RSS %lld kB before, peak growth %lld kB, %lld MB sent, "
              "%d let through whole",
              Streams, memory.BeforeKb(), growth, total >> 20, completed);
        // A few tens of kB a connection, whatever the peer sends.
        QVERIFY2(!MEMORY_BOUNDS_MEASURABLE || growth <= StreamsGrowthKb,
                 qPrintable(QString::number(growth)));
    }
    QCOMPARE(completed, 0);
    QCOMPARE(AnsweredOnceFree(service), Erased);
    const qint64 rssAfter = ResidentKb(pid);
    qInfo("RSS after the streams: %lld kB", rssAfter);
    QVERIFY(!MEMORY_BOUNDS_MEASURABLE || rssAfter - memory.BeforeKb() <= StreamsGrowthKb);
    QCOMPARE(service.Stop(), 0);
    QCOMPARE(service.LogEntries().filter(QStringLiteral("收到消息")).size(), 2);
#endif
}

void TestLoad::listenerWaitsForFreeDescriptors()
{
#ifdef Q_OS_LINUX
    // UndefinedBehaviorSanitizer checks a virtual call through a pipe of its own, so in such a
    // build the service under test fails its own check as soon as descriptors run out.
    if (::dlsym(RTLD_DEFAULT, "__ubsan_handle_dynamic_type_cache_miss"))
        QSKIP("needs descriptors for UndefinedBehaviorSanitizer's checks");
    int ownDescriptors = 0;
    {
        TServiceProcess probe;
        QVERIFY(probe.Start());
        QCOMPARE(probe.Exchange(Frame(EraseCard)), Erased);
        ownDescriptors = Descriptors(probe.Process.processId());
        QCOMPARE(probe.Stop(), 0);
    }
    // Room for a few connections only, as under a tight LimitNOFILE.
    const rlim_t room = 12;
    TServiceProcess service({"[SysOption]\r\nRequestTimeoutSeconds=60\r\n", true, true, 0});
    const rlim_t limit = rlim_t(ownDescriptors) + room;
    service.Process.setChildProcessModifier([limit] {
        const rlimit tight = {limit, limit};
        ::setrlimit(RLIMIT_NOFILE, &tight);
    });
    QVERIFY(service.Start());
    QCOMPARE(service.Exchange(Frame(EraseCard)), Erased);
    const qint64 pid = service.Process.processId();
    const QString paused = QStringLiteral("暂停接受连接");
    {
        const std::vector<TClient> idle = Connect(quint16(service.Port), int(room) + 8);
        QTRY_VERIFY_WITH_TIMEOUT(!service.LogEntries().filter(paused).isEmpty(), 10000);
        // Waiting for descriptors, not spinning on the refusal.
        const qint64 cpuBefore = CpuTicks(pid);
        QThread::msleep(1000);
        const qint64 cpu = CpuTicks(pid) - cpuBefore;
        qInfo("CPU while out of descriptors: %lld of %ld ticks", cpu, ::sysconf(_SC_CLK_TCK));
        QVERIFY(cpu < ::sysconf(_SC_CLK_TCK) / 4);
    }
    // The idle peers have gone: the listener accepts again on its own.
    QCOMPARE(AnsweredOnceFree(service), Erased);
    QTRY_VERIFY_WITH_TIMEOUT(!service.LogEntries().filter(QStringLiteral("恢复接受连接")).isEmpty(),
                             15000);
    QCOMPARE(service.Stop(), 0);
    const QStringList log = service.LogEntries();
    QCOMPARE(log.filter(paused).size(), 1);
    QCOMPARE(log.filter(QStringLiteral("恢复接受连接")).size(), 1);
#else
    // Windows has no limit of descriptors per process that a test could make tight: sockets
    // and files are handles, bounded only by the system's memory.
    QSKIP("no per-process descriptor limit (RLIMIT_NOFILE) to run out of on this system");
#endif
}

QTEST_GUILESS_MAIN(TestLoad)
#include "tst_load.moc"
