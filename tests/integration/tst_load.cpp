#include "ServiceProcess.h"
#include "TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <QThread>
#include <vector>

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

// The test's own end of a connection, closed with the object.
class TClient {
public:
    explicit TClient(quint16 port) : Fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0))
    {
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (Fd >= 0)
            ::connect(Fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    }
    TClient(TClient&& other) noexcept : Fd(std::exchange(other.Fd, -1)) {}
    ~TClient()
    {
        if (Fd >= 0)
            ::close(Fd);
    }
    int Fd;
};

std::vector<TClient> Connect(quint16 port, int count)
{
    std::vector<TClient> clients;
    clients.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
        clients.emplace_back(port);
    return clients;
}

bool RaiseDescriptorLimit(rlim_t needed)
{
    rlimit limit = {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_max < needed)
        return false;
    limit.rlim_cur = qMax(limit.rlim_cur, needed);
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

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
// /proc as RSS growth, threads and descriptors.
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
#else
    QSKIP("measured through /proc");
#endif
}

void TestLoad::idleConnectionsCostLittleMemory()
{
#ifdef Q_OS_LINUX
    TServiceProcess service({"[SysOption]\r\nRequestTimeoutSeconds=3\r\n", true, true, 0});
    QVERIFY(service.Start());
    QCOMPARE(service.Exchange(Frame(EraseCard)), Erased); // everything a request needs is loaded
    const qint64 pid = service.Process.processId();
    const qint64 rssBefore = Status(pid, "VmRSS");
    const qint64 threadsBefore = Status(pid, "Threads");
    const int descriptorsBefore = Descriptors(pid);
    QVERIFY(ResetPeak(pid));
    {
        const std::vector<TClient> idle = Connect(quint16(service.Port), IdleConnections);
        qint64 threads = 0;
        int descriptors = 0;
        for (int sample = 0; sample < 20; ++sample) {
            QThread::msleep(100);
            threads = qMax(threads, Status(pid, "Threads"));
            descriptors = qMax(descriptors, Descriptors(pid));
        }
        const qint64 growth = Status(pid, "VmHWM") - rssBefore;
        qInfo("%d idle connections: RSS %lld kB before, peak growth %lld kB, threads %lld -> %lld, "
              "descriptors %d -> %d",
              IdleConnections, rssBefore, growth, threadsBefore, threads, descriptorsBefore,
              descriptors);
        QVERIFY2(!MEMORY_BOUNDS_MEASURABLE || growth <= 64 * 1024,
                 qPrintable(QString::number(growth)));
        QVERIFY(threads <= threadsBefore + 64);
        QVERIFY(descriptors <= descriptorsBefore + 64 + 4); // a refused one is closed at once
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
#ifdef Q_OS_LINUX
    // Room for every stream at once, so each one is read.
    TServiceProcess service(
        {"[SysOption]\r\nMaxConnections=256\r\nRequestTimeoutSeconds=60\r\n", true, true, 0});
    QVERIFY(service.Start());
    QCOMPARE(service.Exchange(Frame(EraseCard)), Erased);
    const qint64 pid = service.Process.processId();
    const qint64 rssBefore = Status(pid, "VmRSS");
    QVERIFY(ResetPeak(pid));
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
            if (::poll(waiting.data(), nfds_t(waiting.size()), 100) <= 0)
                continue;
            for (size_t k = 0; k < waiting.size(); ++k) {
                if (!waiting[k].revents)
                    continue;
                const size_t i = index[k];
                const ssize_t n =
                    ::send(streams[i].Fd, chunk.constData(),
                           size_t(qMin<qint64>(chunk.size(), StreamBytes - sent[i])), MSG_NOSIGNAL);
                if (n > 0)
                    sent[i] += n;
                const bool dropped = n < 0 && errno != EAGAIN && errno != EINTR;
                if (dropped || sent[i] >= StreamBytes) {
                    open[i] = false;
                    --running;
                    completed += sent[i] >= StreamBytes;
                }
            }
        }
        QCOMPARE(running, 0);
        const qint64 growth = Status(pid, "VmHWM") - rssBefore;
        qint64 total = 0;
        for (const qint64 bytes : sent)
            total += bytes;
        qInfo("%d streams without 0x00: RSS %lld kB before, peak growth %lld kB, %lld MB sent, "
              "%d let through whole",
              Streams, rssBefore, growth, total >> 20, completed);
        // A few tens of kB a connection, whatever the peer sends.
        QVERIFY2(!MEMORY_BOUNDS_MEASURABLE || growth <= Streams * 32 + 4 * 1024,
                 qPrintable(QString::number(growth)));
    }
    QCOMPARE(completed, 0);
    QCOMPARE(AnsweredOnceFree(service), Erased);
    const qint64 rssAfter = Status(pid, "VmRSS");
    qInfo("RSS after the streams: %lld kB", rssAfter);
    QVERIFY(!MEMORY_BOUNDS_MEASURABLE || rssAfter - rssBefore <= Streams * 32 + 4 * 1024);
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
#endif
}

QTEST_GUILESS_MAIN(TestLoad)
#include "tst_load.moc"
