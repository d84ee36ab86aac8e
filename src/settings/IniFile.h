#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// A file the site marked read-only (no owner write permission), which no user may write,
// administrators included, as with the read-only attribute on Windows.
bool IsReadOnly(const QString& fileName);

// One reading of a Windows profile file (INI), held in memory until UpdateFile writes it back,
// with the rules of the Windows profile calls:
// - section and key names match without regard to letter case;
// - a value is read with blanks and tabs around it removed, then one pair of double or single
//   quotes around the whole value, and at most MaxValueLength characters;
// - a written value replaces the old one in place, a new key goes to the end of its section and
//   a new section to the end of the file;
// - a write changes only the line it must: every other byte (comments, keys nobody asked for,
//   bytes that are not valid text, line ends, a UTF-8 byte-order mark) stays as it was.
// The file holds GBK text, or UTF-8 when it starts with a UTF-8 byte-order mark; new lines get
// the line end the file already uses (CR LF for a new file).
class TMemIniFile {
public:
    // Reads the file. A missing file reads as empty; so does one that exists but cannot be
    // read, and such a file is never written over (UpdateFile fails).
    explicit TMemIniFile(QString fileName);

    const QString& FileName() const { return FFileName; }
    bool Exists() const { return FExists; }
    bool Readable() const { return FReadable; }
    // Whether a write or delete has changed what was read.
    bool Modified() const { return FModified; }

    bool SectionExists(const QString& section) const;
    bool ValueExists(const QString& section, const QString& key) const;
    QString ReadString(const QString& section, const QString& key, const QString& def) const;
    int ReadInteger(const QString& section, const QString& key, int def) const;
    bool ReadBool(const QString& section, const QString& key, bool def) const;

    // Changes in memory. A value holding a line break would add lines of its own to the file:
    // it throws Exception("Unable to write to <file>") instead.
    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, int value);
    void WriteBool(const QString& section, const QString& key, bool value);
    // Removes the key from every section of that name; false when it was not there.
    bool DeleteKey(const QString& section, const QString& key);

    // Whether the new file is forced to disk before it replaces the old one. Settings are;
    // a simulator's state written on every call need not be.
    enum class TSync { ToDisk, No };
    // Replaces the file with the contents held (a temporary file renamed over it, so a reader
    // sees the old file or the new one, never a mix). Throws Exception("Unable to write to
    // <file>") when the file could not be read, is marked read-only or cannot be written.
    void UpdateFile(TSync sync = TSync::ToDisk) const;

    static constexpr int MaxValueLength = 2047;

private:
    struct TLine {
        QByteArray Bytes; // the line as it stands in the file, without its line end
        QByteArray End;   // "\r\n", "\n", or nothing for a last line without one
        QString Text;     // the line as text
    };

    QString Decode(const QByteArray& bytes) const;
    QByteArray Encode(const QString& text) const;
    int FindValueLine(const QString& section, const QString& key) const;
    QByteArray LineEnd() const;
    void InsertLine(int at, const QByteArray& bytes);

    QString FFileName;
    bool FExists = false;
    bool FReadable = true;
    bool FUtf8 = false;
    bool FModified = false;
    QByteArray FPrefix; // the byte-order mark, when there is one
    QList<TLine> FLines;
};

// The per-call form: every call reads the file anew, so other writers' changes are seen, and
// every write is written at once.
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
    // Writes only when the key was there; fails like a write when the file cannot be read.
    void DeleteKey(const QString& section, const QString& key);

    // The whole text is the number: decimal, or hexadecimal after "0x", "0X" or "$",
    // optionally signed.
    static bool TryParseInteger(const QString& text, int& value);

    static constexpr int MaxValueLength = TMemIniFile::MaxValueLength;

private:
    QString FFileName;
};
