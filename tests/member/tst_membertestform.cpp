#include "FakeMember.h"
#include "Globals.h"
#include "MemberTestFormUnit.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

template <class T = QWidget> T* Child(QWidget& parent, const char* name)
{
    T* child = parent.findChild<T*>(QString::fromLatin1(name));
    if (!child)
        qFatal("no control %s", name);
    return child;
}

} // namespace

class TestMemberTestForm : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        Device = TFakeMember();
        MemberDevice = &Device;
    }
    void cleanup() { MemberDevice = nullptr; }

    void layoutAsDrawn();
    void channelFromTheComboBox_data();
    void channelFromTheComboBox();
    void readShowsWhatTheDeviceLeft();
    void portButtons();

private:
    TFakeMember Device;
};

void TestMemberTestForm::layoutAsDrawn()
{
    TMemberTestForm form;
    QCOMPARE(form.windowTitle(), QStringLiteral("测试"));
    QCOMPARE(form.size(), QSize(441, 311));
    QCOMPARE(Child(form, "ChannelCmb")->geometry(), QRect(150, 77, 169, 21));
    QCOMPARE(Child(form, "WriteCardBtn")->geometry(), QRect(238, 221, 75, 25));
    QCOMPARE(Child<QComboBox>(form, "ChannelCmb")->currentText(), QStringLiteral("酒店会员卡"));
    // Tab order as the operators know it.
    QStringList order;
    QWidget* w = Child(form, "OpenPortBtn");
    for (int i = 0; i < 8; ++i, w = w->nextInFocusChain()) {
        while (w->objectName().isEmpty() || w->objectName().startsWith(QLatin1String("qt_")) ||
               !(w->focusPolicy() & Qt::TabFocus))
            w = w->nextInFocusChain();
        order << w->objectName();
    }
    QCOMPARE(order, (QStringList{"OpenPortBtn", "ClosePortBtn", "CardNoEdit", "PasswordEdit", "ReadCardBtn",
                                 "WriteCardBtn", "beepBtn", "ChannelCmb"}));
}

void TestMemberTestForm::channelFromTheComboBox_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("channel");
    QTest::newRow("hotel card") << "酒店会员卡" << "-1";
    QTest::newRow("alliance card") << "Tarnel联盟卡" << "11";
    QTest::newRow("typed text") << "VIP" << "11";
}

void TestMemberTestForm::channelFromTheComboBox()
{
    QFETCH(QString, text);
    QFETCH(QString, channel);
    TMemberTestForm form;
    Child<QComboBox>(form, "ChannelCmb")->setEditText(text);
    Child<QLineEdit>(form, "CardNoEdit")->setText(QStringLiteral("M 01"));
    Child<QLineEdit>(form, "PasswordEdit")->setText(QStringLiteral("not passed"));
    Child<QPushButton>(form, "WriteCardBtn")->click();
    Child<QPushButton>(form, "ReadCardBtn")->click();
    QCOMPARE(Device.Calls, (QStringList{QStringLiteral("WriteCard|M 01||||") + channel,
                                        QStringLiteral("ReadCard|no|") + channel}));
}

void TestMemberTestForm::readShowsWhatTheDeviceLeft()
{
    Device.Card[0] = QStringLiteral("12 34-AB"); // shown with its blanks, unfiltered
    TMemberTestForm form;
    Child<QPushButton>(form, "ReadCardBtn")->click();
    QCOMPARE(Child<QLineEdit>(form, "CardNoEdit")->text(), QStringLiteral("12 34-AB"));
    QCOMPARE(Child<QLineEdit>(form, "PasswordEdit")->text(), QStringLiteral("pw&1"));
    Device.Result = false;
    Device.LeaveOutputs = true;
    Child<QPushButton>(form, "ReadCardBtn")->click();
    QCOMPARE(Child<QLineEdit>(form, "CardNoEdit")->text(), QString());
    QCOMPARE(Child<QLineEdit>(form, "PasswordEdit")->text(), QString());
}

void TestMemberTestForm::portButtons()
{
    TMemberTestForm form;
    Child<QPushButton>(form, "OpenPortBtn")->click();
    Child<QPushButton>(form, "ClosePortBtn")->click();
    Child<QPushButton>(form, "beepBtn")->click();
    QCOMPARE(Device.Calls, (QStringList{"OpenPort", "ClosePort", "Beep"}));
}

QTEST_MAIN(TestMemberTestForm)
#include "tst_membertestform.moc"
