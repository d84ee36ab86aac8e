#pragma once

// What the libFuzzer harnesses share: the Qt application object and a private folder created
// once per process, the form of one PMS exchange as a fuzz input, and the checks every answer
// must pass.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <pugixml.hpp>

// Prints what went wrong and aborts: libFuzzer then keeps the input that did it.
[[noreturn]] void FuzzFailure(const char* check, const QString& detail);
#define FUZZ_CHECK(condition, detail)                                                              \
    do {                                                                                           \
        if (!(condition))                                                                          \
            FuzzFailure(#condition, detail);                                                       \
    } while (0)

// The one T of the process, created on first use and never destroyed: Qt's own global objects
// are gone at exit before any static of ours would go, and a QCoreApplication, a store or a
// device destroyed after them would crash. What they hold is reachable, so no leak is reported.
template <class T> T& ProcessObject()
{
    static T* object = new T;
    return *object;
}

// Once per process, from LLVMFuzzerInitialize: a QCoreApplication and an empty folder of the
// harness's own under the temporary folder (scripts/fuzz points TMPDIR at memory), removed at
// exit.
void StartFuzzProcess();
// The folder, with a trailing slash.
QString FuzzFolder();

// A fuzz input in two parts: the head, the bytes before the first 0x00 (for an exchange the
// request frame, which is what the service hands on), and the script after it, which the
// harness reads as flags, texts and numbers (for an exchange: how the device answers; the
// service never reads past the 0x00).
class TFuzzInput {
public:
    TFuzzInput(const uint8_t* data, size_t size);

    QByteArray Head;
    QByteArray Script;

    bool AtEnd() const { return FAt >= Script.size(); }
    // An exhausted script gives 0, empty texts and the fallback.
    quint8 Flags();
    QByteArray Bytes(); // up to the next 0x00
    QString Text();     // the same, as UTF-8
    qint64 Number(qint64 fallback);

private:
    qsizetype FAt = 0;
};

// False for a frame the service refuses before any handler sees it (over 16384 bytes).
bool Deliverable(const QByteArray& frame);
// The request text a handler receives: the frame decoded as the service decodes it.
QString RequestText(const QByteArray& frame);

// The one answer a handler wrote, or none: at most one write; the UTF-8 of a text without 0x00
// followed by exactly one 0x00; well-formed XML (one root element, legal characters, known
// references) whose root has the given name. Returns the answer's text, a null text when
// nothing was written.
QString CheckAnswer(const QList<QByteArray>& writes, const char* rootName);

// The answer parsed by pugixml, as a PMS would read it: texts of blanks alone are kept.
class TAnswerDocument {
public:
    explicit TAnswerDocument(const QString& answer);
    pugi::xml_node Root() const { return FDocument.document_element(); }

private:
    pugi::xml_document FDocument;
};

// The text a PMS reads back from an answer that carried this text: the same, except that
// characters XML cannot carry at all (control characters other than tab, line feed and CR,
// U+FFFE, U+FFFF, a lone surrogate) come as '?', and a U+0000 is left out.
QString ReadBack(const QString& text);

// The element's children must be exactly these elements, in this order.
void CheckChildren(const pugi::xml_node& parent, const QStringList& names);
// The same, and each child holds text only; returns their texts.
QStringList CheckTextElements(const pugi::xml_node& parent, const QStringList& names);

// The process-wide daily log, in the harness's folder and emptied for every input, so that
// every log line is still built and converted to GBK but the file never grows.
void StartEmptyLog();
