// Linked into every program and test of a mingw-w64 build for Windows (see CMakeLists.txt).
//
// A Qt built with mingw-w64 keeps each thread's PCRE2 JIT stack in emulated thread-local
// storage, and the runtime frees that storage before the stack's destructor runs when the
// thread ends. A connection thread that matched a QRegularExpression (the copy flag of every
// card request) then reads freed memory on its way out: the service crashes or hangs. Matching
// without the JIT allocates no such stack; our patterns are small, so nothing is lost.
#include <QByteArray>
#include <QtGlobal>

namespace {

// Before main, so before any pattern is compiled: Qt reads the switch once, at the first one.
[[maybe_unused]] const bool RegexJitOff = qputenv("QT_ENABLE_REGEXP_JIT", QByteArrayLiteral("0"));

} // namespace
