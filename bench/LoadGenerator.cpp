// bench-load: the PMS side of the figures.
//
//   bench-load load --port P --clients N [--seconds S] [--count C] [--expect TEXT] REQUEST_FILE...
//       N client threads, each: connect, send one request and its 0x00, read to the close; the
//       requests are taken in turn, "%ROOM%" in them replaced by one of 100 room numbers. Runs
//       for S seconds or C exchanges, whichever ends first. Prints one line:
//       "rate=... p50_ms=... p99_ms=... max_ms=... ok=... failed=... seconds=..."
//       An exchange fails without an answer ended by 0x00, or without TEXT in it; failures count
//       as endless waits in the percentiles, and the client waits 10 ms before its next request.
//   bench-load hold --port P --connections N --seconds S
//       Opens N connections that send nothing and holds them open for S seconds or until
//       SIGTERM. Prints "opened=K" once they are open, "still_open=K" at the end.
//   bench-load wait --port P [--seconds S]
//       Waits until the port accepts connections (exit 1 when it does not within S seconds).
//   bench-load port
//       Prints a free TCP port.
#include "Socket.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <poll.h>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct TArgs {
    std::string Mode;
    std::map<std::string, std::string> Options;
    std::vector<std::string> Files;

    long Number(const std::string& name, long fallback) const
    {
        const auto it = Options.find(name);
        return it == Options.end() ? fallback : std::strtol(it->second.c_str(), nullptr, 10);
    }
    std::string Text(const std::string& name) const
    {
        const auto it = Options.find(name);
        return it == Options.end() ? std::string() : it->second;
    }
};

TArgs Parse(int argc, char* argv[])
{
    if (argc < 2)
        bench::Fail("usage: bench-load load|hold|wait|port [options] (see the source's head)");
    TArgs args;
    args.Mode = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--", 0) == 0 && i + 1 < argc)
            args.Options[arg.substr(2)] = argv[++i];
        else
            args.Files.push_back(arg);
    }
    return args;
}

double Percentile(const std::vector<double>& sorted, double p)
{
    if (sorted.empty())
        return std::numeric_limits<double>::infinity();
    const size_t rank = size_t(std::ceil(p * double(sorted.size())));
    return sorted[std::min(sorted.size(), std::max<size_t>(rank, 1)) - 1];
}

std::string Replace(std::string text, const std::string& what, const std::string& with)
{
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at))
        text.replace(at, what.size(), with), at += with.size();
    return text;
}

// One exchange; true when an answer ended by 0x00 (and holding the expected text) came back.
bool Exchange(int port, const std::string& request, const std::string& expect)
{
    const int fd = bench::ConnectLoopback(port);
    if (fd < 0)
        return false;
    bool ok = bench::SendAll(fd, request.data(), request.size());
    std::string answer;
    char buffer[4096];
    while (ok) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        answer.append(buffer, size_t(n));
    }
    ::close(fd);
    return ok && !answer.empty() && answer.back() == '\0' &&
           (expect.empty() || answer.find(expect) != std::string::npos);
}

int Load(const TArgs& args)
{
    const int port = int(args.Number("port", 0));
    const int clients = int(args.Number("clients", 1));
    const long count = args.Number("count", std::numeric_limits<long>::max());
    const double seconds =
        double(args.Number("seconds", count == std::numeric_limits<long>::max() ? 5 : 3600));
    const std::string expect = args.Text("expect");
    std::vector<std::string> requests;
    for (const std::string& file : args.Files)
        requests.push_back(bench::ReadFile(file.c_str()));
    if (requests.empty())
        bench::Fail("bench-load load: no request file");

    std::atomic<long> next{0};
    std::vector<std::vector<double>> latencies(static_cast<size_t>(clients));
    std::vector<long> failures(static_cast<size_t>(clients), 0);
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            for (;;) {
                const long n = next.fetch_add(1);
                if (n >= count || Clock::now() >= deadline)
                    return;
                const std::string request = Replace(requests[size_t(n) % requests.size()], "%ROOM%",
                                                    std::to_string(301 + n % 100)) +
                                            '\0';
                const Clock::time_point sent = Clock::now();
                const bool ok = Exchange(port, request, expect);
                const double ms =
                    std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
                if (ok) {
                    latencies[size_t(c)].push_back(ms);
                } else {
                    ++failures[size_t(c)];
                    // A refused client tries again a little later, as a PMS would.
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

    std::vector<double> all;
    long failed = 0;
    for (int c = 0; c < clients; ++c) {
        all.insert(all.end(), latencies[size_t(c)].begin(), latencies[size_t(c)].end());
        failed += failures[size_t(c)];
    }
    const size_t ok = all.size();
    all.insert(all.end(), size_t(failed), std::numeric_limits<double>::infinity());
    std::sort(all.begin(), all.end());
    std::printf("rate=%.1f p50_ms=%.3f p99_ms=%.3f max_ms=%.3f ok=%zu failed=%ld seconds=%.2f\n",
                double(ok) / elapsed, Percentile(all, 0.50), Percentile(all, 0.99),
                all.empty() ? 0.0 : all.back(), ok, failed, elapsed);
    return 0;
}

std::atomic<bool> Stop{false};

void OnTerm(int)
{
    Stop = true;
}

// Open and idle connections, as from a PMS or a port scanner that connects and never sends.
int Hold(const TArgs& args)
{
    const int port = int(args.Number("port", 0));
    const long wanted = args.Number("connections", 1000);
    const long seconds = args.Number("seconds", 30);
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    struct sigaction action = {};
    action.sa_handler = OnTerm;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);

    std::vector<int> fds;
    std::map<std::string, long> errors;
    for (long i = 0; i < wanted && !Stop; ++i) {
        const int fd = bench::ConnectLoopback(port, 0);
        if (fd >= 0)
            fds.push_back(fd);
        else
            ++errors[std::strerror(errno)];
    }
    std::printf("opened=%zu", fds.size());
    for (const auto& [text, count] : errors)
        std::printf(" (%ld: %s)", count, text.c_str());
    std::printf("\n");
    std::fflush(stdout);
    const Clock::time_point end = Clock::now() + std::chrono::seconds(seconds);
    while (!Stop && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));

    // A connection the server has closed reads as the end of the stream (or a reset).
    long open = 0;
    for (const int fd : fds) {
        pollfd probe{fd, POLLIN, 0};
        if (::poll(&probe, 1, 0) == 0)
            ++open;
        ::close(fd);
    }
    std::printf("still_open=%ld\n", open);
    return 0;
}

int Wait(const TArgs& args)
{
    const int port = int(args.Number("port", 0));
    const Clock::time_point end = Clock::now() + std::chrono::seconds(args.Number("seconds", 20));
    while (Clock::now() < end) {
        const int fd = bench::ConnectLoopback(port, 0);
        if (fd >= 0) {
            ::close(fd);
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 1;
}

int FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = bench::Loopback(0);
    socklen_t size = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return 1;
    std::printf("%d\n", ntohs(address.sin_port));
    ::close(fd);
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    const TArgs args = Parse(argc, argv);
    if (args.Mode == "load")
        return Load(args);
    if (args.Mode == "hold")
        return Hold(args);
    if (args.Mode == "wait")
        return Wait(args);
    if (args.Mode == "port")
        return FreePort();
    bench::Fail("bench-load: unknown mode " + args.Mode);
}
