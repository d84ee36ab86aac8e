// The settings-file engine, through its public calls: whatever a site's file holds, reading
// never fails; a value written reads back as written (as it comes back through GBK, or exactly
// in a file that starts with UTF-8's byte-order mark), the values
// written before it keep theirs, and so do the keys of the file that nobody wrote.
//
// Input: the file's bytes up to the first 0x00 (no file when the input starts with 0x00), then
// operations, each an operation byte and three texts ended by 0x00: section, key, value. The
// operation byte: 0x80 set only reads the key; else 0 writes the value as UTF-8 text, 1 as GBK
// bytes, 2 writes the value's integer, 3 a Boolean (true for a value that is not empty).
// Without operations the harness reads and writes a few of the program's own keys.
#include "Error.h"
#include "FuzzSupport.h"
#include "GbkText.h"
#include "IniFile.h"

#include <QFile>
#include <QMap>

namespace {

bool Blank(QChar c)
{
    return c.unicode() <= 32 || c.isSpace();
}

// What a profile file can hold: one line, no blanks around it (they are trimmed on reading),
// no quotes around it (they are removed on reading), no 0x00 (Windows cannot store it), and
// at most 2047 bytes.
bool Holdable(const QString& value)
{
    if (value.contains(QLatin1Char('\r')) || value.contains(QLatin1Char('\n')) ||
        value.contains(QChar(0)))
        return false;
    if (!value.isEmpty() && (Blank(value.front()) || Blank(value.back())))
        return false;
    if (value.size() >= 2 && value.front() == value.back() &&
        (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\'')))
        return false;
    return ToGbk(value).size() <= TIniFile::MaxValueLength;
}

// A name matches without regard to case, so it is only a fair name when letter case is plain
// ASCII in it; it must come through GBK unchanged.
bool FairName(const QString& name, bool section)
{
    if (name.isEmpty() || !Holdable(name) || GbkRoundTrip(name) != name)
        return false;
    for (const QChar c : name)
        if (c.unicode() > 127 && (c.toLower() != c || c.toUpper() != c || c.toCaseFolded() != c))
            return false;
    if (section)
        return !name.contains(QLatin1Char(']'));
    return !name.contains(QLatin1Char('=')) && !name.startsWith(QLatin1Char(';')) &&
           !name.startsWith(QLatin1Char('['));
}

// A bad GBK byte reads as U+FFFD; an engine may keep the byte or store '?' for it.
QString Comparable(QString text)
{
    return text.replace(QChar(0xFFFD), QLatin1Char('?'));
}

using TEntry = QPair<QString, QString>; // section and key as written

QString ModelKey(const TEntry& e)
{
    return e.first.toLower() + QLatin1Char('\n') + e.second.toLower();
}

QString Shown(const TEntry& e)
{
    return e.first + QLatin1Char('/') + e.second;
}

// A text a read can never give: values are single lines.
const QString Missing = QStringLiteral("\n");

struct TOperation {
    quint8 Kind;
    QString Section;
    QString Key;
    QByteArray Value;
};

QList<TOperation> Operations(TFuzzInput& in)
{
    QList<TOperation> operations;
    while (!in.AtEnd() && operations.size() < 8) {
        const quint8 kind = in.Flags();
        const QString section = in.Text();
        const QString key = in.Text();
        operations.append({kind, section, key, in.Bytes()});
    }
    if (operations.isEmpty())
        operations = {
            {0x80, QStringLiteral("SysOption"), QStringLiteral("Password"), {}},
            {0x80, QStringLiteral("DoorlockOption"), QStringLiteral("DelayMinutes"), {}},
            {0, QStringLiteral("DoorLockOption"), QStringLiteral("DoorLockType"), "5-RF50"},
            {2, QStringLiteral("SysOption"), QStringLiteral("DoorlockPortNo"), "9006"},
            {3, QStringLiteral("DoorlockOption"), QStringLiteral("SaveDoorlockRecord"), "1"},
            {0, QStringLiteral("Reader"), QStringLiteral("GuestName"), "张三"},
            {1, QStringLiteral("Guest"), QStringLiteral("Address"), "\xB1\xB1\xBE\xA9"}};
    return operations;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    StartFuzzProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TFuzzInput in(data, size);
    const QString fileName = FuzzFolder() + QStringLiteral("Option.ini");
    QFile::remove(fileName);
    if (!in.Head.isEmpty()) {
        QFile file(fileName);
        if (!file.open(QIODevice::WriteOnly) || file.write(in.Head) != in.Head.size())
            FuzzFailure("write the file", fileName);
    }
    const QList<TOperation> operations = Operations(in);
    const bool utf8 = in.Head.startsWith("\xEF\xBB\xBF");
    TIniFile ini(fileName);

    // Keys the file holds that no write names: they must keep their values.
    QMap<QString, TEntry> untouched;
    QMap<QString, QString> before;
    for (const TOperation& op : operations) {
        const TEntry e{op.Section, op.Key};
        const QString value = ini.ReadString(e.first, e.second, Missing);
        FUZZ_CHECK(ini.ValueExists(e.first, e.second) == (value != Missing), Shown(e));
        if (value != Missing)
            FUZZ_CHECK(ini.SectionExists(e.first), Shown(e));
        ini.ReadInteger(e.first, e.second, 0);
        if (value != Missing && FairName(e.first, true) && FairName(e.second, false)) {
            untouched.insert(ModelKey(e), e);
            before.insert(ModelKey(e), Comparable(value));
        }
    }

    QMap<QString, QPair<TEntry, QString>> written;
    for (const TOperation& op : operations) {
        const TEntry e{op.Section, op.Key};
        if ((op.Kind & 0x80) || !FairName(e.first, true) || !FairName(e.second, false))
            continue;
        QString expected;
        try {
            switch (op.Kind & 3) {
            case 0:
            case 1: {
                const QString value =
                    (op.Kind & 3) == 0 ? QString::fromUtf8(op.Value) : FromGbk(op.Value);
                expected = utf8 ? value : GbkRoundTrip(value);
                if (!Holdable(expected))
                    continue;
                ini.WriteString(e.first, e.second, value);
                break;
            }
            case 2: {
                const int value = op.Value.toInt();
                ini.WriteInteger(e.first, e.second, value);
                expected = QString::number(value);
                FUZZ_CHECK(ini.ReadInteger(e.first, e.second, ~value) == value, Shown(e));
                break;
            }
            default: {
                const bool value = !op.Value.isEmpty();
                ini.WriteBool(e.first, e.second, value);
                expected = value ? QStringLiteral("1") : QStringLiteral("0");
                FUZZ_CHECK(ini.ReadBool(e.first, e.second, !value) == value, Shown(e));
                break;
            }
            }
        } catch (const Exception& error) {
            FuzzFailure("write", error.Message());
        }
        untouched.remove(ModelKey(e));
        written.insert(ModelKey(e), {e, expected});
        const QString read = ini.ReadString(e.first, e.second, Missing);
        FUZZ_CHECK(read == expected, Shown(e) + QStringLiteral(" = ") + expected +
                                         QStringLiteral(" read as ") + read);
    }

    // After all writes: every value written reads back, the file's other keys are unchanged.
    for (const auto& [entry, value] : written) {
        const QString read = ini.ReadString(entry.first, entry.second, Missing);
        FUZZ_CHECK(read == value, Shown(entry) + QStringLiteral(" = ") + value +
                                      QStringLiteral(" read as ") + read);
    }
    for (auto it = untouched.cbegin(); it != untouched.cend(); ++it) {
        const QString read = Comparable(ini.ReadString(it->first, it->second, Missing));
        FUZZ_CHECK(read == before.value(it.key()), Shown(*it) + QStringLiteral(" was ") +
                                                       before.value(it.key()) +
                                                       QStringLiteral(", now ") + read);
    }
    return 0;
}
