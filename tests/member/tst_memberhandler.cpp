/*
 * Feeds member-card XML requests through TMemberMessageHandler, with a TFakeMember installed as
 * the global MemberDevice, and checks the exact bytes answered, the log lines written and the
 * calls the device received. init builds a fresh fixture and a fresh fake before every data row,
 * and cleanup clears the global pointer before the fixture is destroyed. Handle wraps
 * HandleRequest, which returns the answer bytes and can report whether the handler threw. An
 * answer is a DoorResponse document followed by one NUL byte. The first log entry is the received
 * request, so checks use LogEntries().mid(1).
 */
#include "Error.h"
#include "FakeMember.h"
#include "Globals.h"
#include "MemberMessageHandlerUnit.h"
#include "TestSupport.h"

#include <QTest>
#include <QXmlStreamReader>

namespace {

// Every child is named C, so only position distinguishes them. The first child is never passed to
// the device. Children are inserted unescaped, which lets rows put entities, CDATA or a bare &
// straight into the XML.
QString Write(const QStringList& children, const QString& type = QStringLiteral("WriteMemberCard"))
{
    QString xml = QStringLiteral("<MemberRequest type=\"%1\">").arg(type);
    for (const QString& child : children)
        xml += QStringLiteral("<C>%1</C>").arg(child);
    return xml + QStringLiteral("</MemberRequest>");
}

// Every element appears in this fixed order, empty ones included. The arguments go in as they are,
// so a caller must pass already escaped text such as "pw&amp;1".
QString Response(const QString& code, const QString& message, const QString& cardNo,
                 const QString& expire = {}, const QString& guest = {}, const QString& score = {},
                 const QString& password = {})
{
    return QStringLiteral(
               "<DoorResponse><RequestID></RequestID><ResultCode>%1</ResultCode><ResultMessage>%2"
               "</ResultMessage><CardNo>%3</CardNo><ExpireDate>%4</ExpireDate><GuestName>%5</"
               "GuestName>"
               "<Score>%6</Score><Password>%7</Password></DoorResponse>")
        .arg(code, message, cardNo, expire, guest, score, password);
}

} // namespace

class TestMemberHandler : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        Fixture = std::make_unique<TProcessFixture>(false);
        // Assigning a new fake empties Calls and restores Result, LeaveOutputs and Card for every
        // row.
        Device = TFakeMember();
        MemberDevice = &Device;
    }
    void cleanup()
    {
        // Cleared before the fixture goes so the global never points at a device from a finished
        // test.
        MemberDevice = nullptr;
        Fixture.reset();
    }

    void writeChannel_data();
    void writeChannel();
    void readOptionAndChannel_data();
    void readOptionAndChannel();
    void successfulReadFiltersTheCardNumber();
    void answerTextsReadBackExactly_data();
    void answerTextsReadBackExactly();
    void failures_data();
    void failures();
    void malformedRequestsGetNoResponse_data();
    void malformedRequestsGetNoResponse();
    void answersReadBackAsTheTexts_data();
    void answersReadBackAsTheTexts();
    void nulInADeviceTextNeverReachesTheWire();

private:
    QByteArray Handle(const QString& request, bool* threw = nullptr)
    {
        return HandleRequest<TMemberMessageHandler>(request, threw);
    }

    std::unique_ptr<TProcessFixture> Fixture;
    TFakeMember Device;
};

void TestMemberHandler::writeChannel_data()
{
    QTest::addColumn<QStringList>("children");
    QTest::addColumn<QString>("call");
    // The channel is the sixth child when it parses as an integer. When it is absent or
    // non-numeric it becomes -1, so "11" gives 11 and "abc" gives -1.
    QTest::newRow("five children")
        << QStringList{"x", "M001", "a", "b", "c"} << "WriteCard|M001|a|b|c|-1";
    QTest::newRow("sixth 11") << QStringList{"x", "M001", "a", "b", "c", "11"}
                              << "WriteCard|M001|a|b|c|11";
    QTest::newRow("sixth abc") << QStringList{"x", "M001", "a", "b", "c", "abc"}
                               << "WriteCard|M001|a|b|c|-1";
}

void TestMemberHandler::writeChannel()
{
    QFETCH(QStringList, children);
    QFETCH(QString, call);
    // The type here has a leading space and a trailing CRLF and is still accepted as a write. The
    // answer echoes the card number with ResultCode 200.
    QCOMPARE(Handle(Write(children, QStringLiteral(" WriteMemberCard\r\n"))),
             Response(QStringLiteral("200"), QStringLiteral("写卡成功"), QStringLiteral("M001"))
                     .toUtf8() +
                 '\0');
    QCOMPARE(Device.Calls, QStringList{call});
    // The write log line uses an ASCII comma and colon, while the read log line in the next test
    // uses full-width ones. Both are compared exactly.
    QCOMPARE(Fixture->LogEntries().mid(1), QStringList{QStringLiteral("写卡成功,卡号为:M001")});
}

void TestMemberHandler::readOptionAndChannel_data()
{
    QTest::addColumn<QStringList>("children");
    QTest::addColumn<QString>("call");
    // The read option is the second child: "1" passes yes, and other integers such as "0" or "2"
    // pass no. The optional third child is the channel, which falls back to -1 as for writes.
    QTest::newRow("1, two children") << QStringList{"x", "1"} << "ReadCard|yes|-1";
    QTest::newRow("0") << QStringList{"x", "0"} << "ReadCard|no|-1";
    QTest::newRow("2") << QStringList{"x", "2"} << "ReadCard|no|-1";
    QTest::newRow("third 11") << QStringList{"x", "1", "11"} << "ReadCard|yes|11";
    QTest::newRow("third abc") << QStringList{"x", "1", "abc"} << "ReadCard|yes|-1";
}

void TestMemberHandler::readOptionAndChannel()
{
    QFETCH(QStringList, children);
    QFETCH(QString, call);
    Handle(Write(children, QStringLiteral("ReadMemberCard")));
    QCOMPARE(Device.Calls, QStringList{call});
}

void TestMemberHandler::successfulReadFiltersTheCardNumber()
{
    // The fake's card number "12 34-AB\r\n" is answered as "1234AB", and the password's & is
    // escaped in the answer.
    const QByteArray sent =
        Handle(Write({QStringLiteral("x"), QStringLiteral("0")}, QStringLiteral("ReadMemberCard")));
    QCOMPARE(sent,
             Response(QStringLiteral("200"), QStringLiteral("读卡成功"), QStringLiteral("1234AB"),
                      QStringLiteral("2027-12-31"), QStringLiteral("张三"), QStringLiteral("150"),
                      QStringLiteral("pw&amp;1"))
                     .toUtf8() +
                 '\0');
    QCOMPARE(Fixture->LogEntries().mid(1), QStringList{QStringLiteral("读卡成功，卡号为：1234AB")});
    // As these two cases show, the filter drops spaces, hyphens, dots, line ends and the Chinese
    // character, keeping the Latin letters and digits.
    QCOMPARE(TMemberMessageHandler::FilterCardNo(QStringLiteral("卡 No.7")), QStringLiteral("No7"));
}

void TestMemberHandler::answerTextsReadBackExactly_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("read");
    // Each row stores a guest name on the fake card and gives what a standard XML parser must read
    // back. Markup characters and an injected closing tag survive as text, and CR LF and tab
    // survive unchanged. Control characters below 0x20 become one '?' each, and so do U+FFFF,
    // U+FFFE and a lone high surrogate. A character outside the BMP passes through.
    QTest::newRow("markup") << "A&B <x> \"q\" 'a' ]]>"
                            << "A&B <x> \"q\" 'a' ]]>";
    QTest::newRow("element injected") << "1</GuestName><Score>99999</Score><GuestName>"
                                      << "1</GuestName><Score>99999</Score><GuestName>";
    QTest::newRow("line ends and tab") << "a\r\nb\tc"
                                       << "a\r\nb\tc";
    QTest::newRow("control characters") << QStringLiteral("a\x01"
                                                          "b\x1f")
                                        << "a?b?";
    QTest::newRow("not characters")
        << QString(QChar(0xFFFF)) + QChar(0xD800) + QChar(0xFFFE) << "???";
    QTest::newRow("outside the BMP") << QStringLiteral("张三😀") << QStringLiteral("张三😀");
}

// Texts the reader hands back reach a strict XML parser on the PMS side as they were stored.
void TestMemberHandler::answerTextsReadBackExactly()
{
    QFETCH(QString, stored);
    QFETCH(QString, read);
    Device.Card[3] = stored;
    QByteArray sent =
        Handle(Write({QStringLiteral("x"), QStringLiteral("0")}, QStringLiteral("ReadMemberCard")));
    // The trailing NUL frames the answer on the wire but is not XML, so it is removed before
    // parsing.
    QVERIFY(sent.endsWith('\0'));
    sent.chop(1);
    QXmlStreamReader reader(sent);
    QString guestName;
    // DoorResponse is not skipped, so readNextStartElement descends into it and walks its
    // children, keeping only GuestName's text.
    while (reader.readNextStartElement()) {
        if (reader.name() == QLatin1String("GuestName"))
            guestName = reader.readElementText();
        else if (reader.name() != QLatin1String("DoorResponse"))
            reader.skipCurrentElement();
    }
    // A parse error would mean the stored text broke the answer's structure.
    QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
    QCOMPARE(guestName, read);
}

void TestMemberHandler::failures_data()
{
    QTest::addColumn<bool>("registered");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("response");
    QTest::addColumn<QString>("logLine");
    // A device that refuses and no device at all must give the same 500 answer and log line. A
    // failed read answers an empty card number and logs none.
    const QString write = Write({"x", "M001", "a", "b", "c"});
    const QString read = Write({"x", "1"}, QStringLiteral("ReadMemberCard"));
    QTest::newRow("write refused")
        << true << write << Response("500", "写卡失败", "M001") << "写卡失败,卡号为:M001";
    QTest::newRow("write, no device")
        << false << write << Response("500", "写卡失败", "M001") << "写卡失败,卡号为:M001";
    QTest::newRow("read refused") << true << read << Response("500", "读卡失败", "") << "读卡失败";
    QTest::newRow("read, no device")
        << false << read << Response("500", "读卡失败", "") << "读卡失败";
}

void TestMemberHandler::failures()
{
    QFETCH(bool, registered);
    QFETCH(QString, request);
    QFETCH(QString, response);
    QFETCH(QString, logLine);
    Device.Result = false;
    if (!registered)
        MemberDevice = nullptr;
    // The expected answer built in the data function gets its terminating NUL here.
    QCOMPARE(Handle(request), response.toUtf8() + '\0');
    QCOMPARE(Fixture->LogEntries().mid(1), QStringList{logLine});
    // With no device registered, the fake is never called.
    QCOMPARE(Device.Calls.size(), registered ? 1 : 0);
}

void TestMemberHandler::malformedRequestsGetNoResponse_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<bool>("fails");
    // fails says whether the handler throws, and every row must give no answer bytes at all. A
    // wrong child count, an unparsable read option, content outside the root, a duplicate
    // attribute, a bare & or a DOCTYPE entity all throw. A lower-case type or a missing type is
    // silently ignored, so type matching is case-sensitive.
    QTest::newRow("empty") << QString() << true;
    QTest::newRow("not XML") << QStringLiteral("card please") << true;
    QTest::newRow("write with four children") << Write({"x", "M001", "a", "b"}) << true;
    QTest::newRow("read with one child") << Write({"x"}, QStringLiteral("ReadMemberCard")) << true;
    QTest::newRow("read option x") << Write({"x", "x"}, QStringLiteral("ReadMemberCard")) << true;
    QTest::newRow("two top-level elements")
        << Write({"x", "M001", "a", "b", "c"}) + QStringLiteral("<x/>") << true;
    QTest::newRow("text after the root") << Write({"x", "M001", "a", "b", "c"}) + "x" << true;
    QTest::newRow("text before the root") << "x" + Write({"x", "M001", "a", "b", "c"}) << true;
    QTest::newRow("duplicate type")
        << Write({"x", "M001", "a", "b", "c"})
               .replace(QStringLiteral("\"WriteMemberCard\""),
                        QStringLiteral("\"WriteMemberCard\" type=\"ReadMemberCard\""))
        << true;
    QTest::newRow("bare &") << Write({"x", "A&B", "a", "b", "c"}) << true;
    QTest::newRow("entity") << QStringLiteral("<!DOCTYPE m [<!ENTITY n \"M001\">]>") +
                                   Write({"x", "&n;", "a", "b", "c"})
                            << true;
    QTest::newRow("lower case type")
        << Write({"x", "M001", "a", "b", "c"}, QStringLiteral("writemembercard")) << false;
    QTest::newRow("no type") << QStringLiteral("<MemberRequest/>") << false;
}

void TestMemberHandler::malformedRequestsGetNoResponse()
{
    QFETCH(QString, request);
    QFETCH(bool, fails);
    bool threw = false;
    // An empty QByteArray means nothing is sent back, not even the NUL terminator.
    QCOMPARE(Handle(request, &threw), QByteArray());
    QCOMPARE(threw, fails);
    QCOMPARE(Fixture->LogEntries().size(), 1); // only the received line
    QVERIFY(Device.Calls.isEmpty());
}

void TestMemberHandler::answersReadBackAsTheTexts_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QStringList>("card");     // what the device reads
    QTest::addColumn<QStringList>("elements"); // the answer's texts, as a PMS's parser reads them
    // Once unescaped, the card number contains closing and opening CardNo tags. The answer must
    // carry it as text so a parser reads it back whole instead of seeing an Injected element.
    const QString injection = QStringLiteral("M001</CardNo><Injected>1</Injected><CardNo>");
    const QStringList none;
    // Escaped references and a CDATA section in the request unescape to the same card number,
    // which the write answer echoes in CardNo.
    QTest::newRow("card number with markup, escaped")
        << Write({"x", "M001&lt;/CardNo&gt;&lt;Injected&gt;1&lt;/Injected&gt;&lt;CardNo&gt;", "a",
                  "b", "c"})
        << none << QStringList{"", "200", "写卡成功", injection, "", "", "", ""};
    QTest::newRow("card number with markup, CDATA")
        << Write({"x", "<![CDATA[" + injection + "]]>", "a", "b", "c"}) << none
        << QStringList{"", "200", "写卡成功", injection, "", "", "", ""};
    QTest::newRow("card number A&B") << Write({"x", "A&amp;B", "a", "b", "c"}) << none
                                     << QStringList{"", "200", "写卡成功", "A&B", "", "", "", ""};
    QTest::newRow("quotes") << Write({"x", "O'Neil \"VIP\"", "a", "b", "c"}) << none
                            << QStringList{"", "200", "写卡成功", "O'Neil \"VIP\"", "", "", "", ""};
    // For a read, the fake's outputs come in the order card number, password, expiry, name, score.
    // They land in the answer in the order CardNo, ExpireDate, GuestName, Score, Password, so
    // "A&B" from the fifth output is read back as Score.
    QTest::newRow("device texts")
        << Write({"x", "1"}, QStringLiteral("ReadMemberCard"))
        << QStringList{"M001", "p<w>&\"'", "2027-12-31",
                       "</GuestName><Injected>1</Injected><GuestName>", "A&B"}
        << QStringList{"",     "200",        "读卡成功",
                       "M001", "2027-12-31", "</GuestName><Injected>1</Injected><GuestName>",
                       "A&B",  "p<w>&\"'"};
}

void TestMemberHandler::answersReadBackAsTheTexts()
{
    QFETCH(QString, request);
    QFETCH(QStringList, card);
    QFETCH(QStringList, elements);
    // Write rows keep the fake's default card, which a write never reads.
    if (!card.isEmpty())
        Device.Card = card;
    QStringList expected;
    const QStringList names{"RequestID",  "ResultCode", "ResultMessage", "CardNo",
                            "ExpireDate", "GuestName",  "Score",         "Password"};
    // The answer is compared as name=text pairs for all eight elements in document order.
    for (int i = 0; i < names.size(); ++i)
        expected << names[i] + QLatin1Char('=') + elements.value(i);
    QCOMPARE(ReadBackAnswer(Handle(request)), expected);
}

void TestMemberHandler::nulInADeviceTextNeverReachesTheWire()
{
    // A NUL inside the guest name is dropped: the only NUL in the sent bytes is the terminator,
    // the two characters arrive joined, and a log line names the GuestName element.
    Device.Card[3] = QString(QStringLiteral("张")) + QChar(0) + QStringLiteral("三");
    const QByteArray sent = Handle(Write({"x", "1"}, QStringLiteral("ReadMemberCard")));
    QCOMPARE(sent.count('\0'), 1);
    QVERIFY(sent.endsWith('\0'));
    QVERIFY(sent.contains(QStringLiteral("<GuestName>张三</GuestName>").toUtf8()));
    QVERIFY(Fixture->LogEntries().contains(
        QStringLiteral("返回结果中<GuestName>的值含有0x00字符，已删除")));
}

QTEST_GUILESS_MAIN(TestMemberHandler)
#include "tst_memberhandler.moc"
