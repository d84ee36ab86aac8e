// bench-floor: the floor the interface is measured against. A bare server doing only what the
// transport of one PMS exchange needs: a thread per connection, read up to the first 0x00, answer
// a fixed text and its 0x00, close. No log, no XML, no device, no store.
//
// usage: bench-floor PORT RESPONSE_FILE
#include "Socket.h"

#include <string>
#include <system_error>
#include <thread>

namespace {

constexpr size_t MaxFrameBytes = 16384;

void Serve(int fd, const std::string& response)
{
    char buffer[4096];
    size_t received = 0;
    bool framed = false;
    while (!framed && received <= MaxFrameBytes) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        framed = std::memchr(buffer, 0, size_t(n)) != nullptr;
        received += size_t(n);
    }
    if (framed)
        bench::SendAll(fd, response.data(), response.size());
    ::close(fd);
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 3)
        bench::Fail("usage: bench-floor PORT RESPONSE_FILE");
    const int port = std::atoi(argv[1]);
    const std::string response = bench::ReadFile(argv[2]) + '\0';

    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    // The same backlog as the interface's listener.
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 50) != 0)
        bench::Fail("bench-floor: cannot listen on port " + std::to_string(port));

    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        try {
            std::thread(Serve, fd, std::cref(response)).detach();
        } catch (const std::system_error&) {
            ::close(fd);
        }
    }
}
