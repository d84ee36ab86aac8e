#pragma once

#include <functional>

// Runs `work` on a thread of its own that file permissions bind as they bind the service
// account: when the tests run as root, that thread gives up root's right to read and write
// any file (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH) before it starts. Returns when `work` is
// done; false, without running it, when root's rights could not be given up.
[[nodiscard]] bool RunUnprivileged(const std::function<void()>& work);
