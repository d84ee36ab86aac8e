#pragma once

#include <QString>
#include <QStringList>

// A file the site marked read-only (no owner write permission), which no user may write,
// administrators included, as with the read-only attribute on Windows.
bool IsReadOnly(const QString& fileName);

// A Windows profile file (INI) read and written with the rules of the Windows profile calls:
// section and key names match without regard to letter case, a written value replaces the old
// one in place, a new key goes to the end of its section and a new section to the end of the
// file; comments, blank lines and keys nobody asked for stay as they are. The file holds GBK
// text with CR LF line ends; LF line ends and a UTF-8 byte-order mark are read as well.
// Every call reads the file anew, so other writers' changes are seen.
class TIniFile {
public:
    explicit TIniFile(QString fileName);

    const QString& FileName() const { return FFileName; }

    bool SectionExists(const QString& section) const;
    bool ValueExists(const QString& section, const QString& key) const;
    QString ReadString(const QString& section, const QString& key, const QString& def) const;
    int ReadInteger(const QString& section, const QString& key, int def) const;
    bool ReadBool(const QString& section, const QString& key, bool def) const;

    // Throw Exception("Unable to write to <file>") when the file cannot be written.
    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, int value);
    void WriteBool(const QString& section, const QString& key, bool value);

    // Decimal, or hexadecimal after "0x", "0X" or "$", optionally signed.
    static bool TryParseInteger(const QString& text, int& value);

    static constexpr int MaxValueLength = 2047;

private:
    QStringList ReadLines(bool* exists = nullptr) const;
    int FindValueLine(const QStringList& lines, const QString& section, const QString& key) const;

    QString FFileName;
};
