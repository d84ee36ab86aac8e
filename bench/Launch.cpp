// bench-launch: how long a server takes from its start to accepting connections, and how much
// resident memory it holds once idle.
//
// usage: bench-launch PORT SETTLE_MS PROGRAM [ARG...]
// Starts PROGRAM, tries to connect to 127.0.0.1:PORT every 0.2 ms until it accepts, waits
// SETTLE_MS, reads its resident memory, ends it with SIGTERM (SIGKILL after 5 s) and prints
// "listen_ms=... cpu_ms=... rss_kb=...": cpu_ms is the processor time its threads had used when
// it was seen listening, which a busy machine does not stretch as it does the wall time. The
// program's standard output is discarded, its errors kept.
#include "Socket.h"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <sys/wait.h>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Processor time of all the threads of a process, from the scheduler's own accounting.
double CpuMs(pid_t pid)
{
    double ns = 0;
    std::error_code error;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream schedstat(task.path() / "schedstat");
        double runNs = 0;
        if (schedstat >> runNs)
            ns += runNs;
    }
    return ns / 1e6;
}

bool Exited(pid_t pid)
{
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == pid;
}

void End(pid_t pid)
{
    ::kill(pid, SIGTERM);
    const Clock::time_point end = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < end) {
        if (Exited(pid))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 4)
        bench::Fail("usage: bench-launch PORT SETTLE_MS PROGRAM [ARG...]");
    const int port = std::atoi(argv[1]);
    const int settleMs = std::atoi(argv[2]);

    const Clock::time_point start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // What the server prints is not ours to print.
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::execv(argv[3], argv + 3);
        ::_exit(127);
    }
    if (pid < 0)
        bench::Fail("bench-launch: cannot start " + std::string(argv[3]));

    const Clock::time_point deadline = start + std::chrono::seconds(20);
    double listenMs = -1;
    double cpuMs = 0;
    while (Clock::now() < deadline) {
        const int fd = bench::ConnectLoopback(port, 0);
        if (fd >= 0) {
            listenMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            cpuMs = CpuMs(pid);
            ::close(fd);
            break;
        }
        if (Exited(pid))
            bench::Fail("bench-launch: " + std::string(argv[3]) + " ended before listening");
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (listenMs < 0) {
        End(pid);
        bench::Fail("bench-launch: " + std::string(argv[3]) + " did not listen within 20 s");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(settleMs));
    const long rssKb = bench::ResidentKb(pid);
    End(pid);
    std::printf("listen_ms=%.1f cpu_ms=%.1f rss_kb=%ld\n", listenMs, cpuMs, rssKb);
    return 0;
}
