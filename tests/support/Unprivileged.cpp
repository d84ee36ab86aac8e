/*
 * Runs `work` on a new thread that is joined before returning. On Linux that thread first drops
 * two capabilities from its effective set. `ran` turns true only once `work` has returned.
 */
#include "Unprivileged.h"

#include <thread>

#ifdef __linux__
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

bool RunUnprivileged(const std::function<void()>& work)
{
    bool ran = false;
    std::thread thread([&] {
#ifdef __linux__
        // Capabilities belong to each thread; the test's other threads keep theirs.
        __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
        if (::syscall(SYS_capget, &header, data) != 0)
            return;
        // Both bits fall in word 0, and only the effective set changes; the permitted set is kept.
        data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        if (::syscall(SYS_capset, &header, data) != 0)
            return;
#endif
        work();
        ran = true;
    });
    thread.join();
    return ran;
}
