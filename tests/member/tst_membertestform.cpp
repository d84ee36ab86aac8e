/*
 * Drives the member-card test window against a fake device reached through the MemberDevice
 * global. Each test builds a fresh TMemberTestForm, finds its child widgets by object name, then
 * clicks or types into them. It then compares either the calls the fake recorded or the texts the
 * form shows. init resets the fake and points the global at it before each test, and cleanup
 * clears the pointer, so a test never sees calls or card data left by the previous one.
 */
#include "FakeMember.h"
#include "Globals.h"
#include "MemberTestFormUnit.h"
#include "TestSupport.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

class TestMemberTestForm : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        // Assigning a fresh fake drops the Calls and Card contents recorded or set by the previous
        // test.
        Device = TFakeMember();
        MemberDevice = &Device;
    }
    void cleanup() { MemberDevice = nullptr; }

    void layoutAsDrawn();
    void channelFromTheComboBox_data();
    void channelFromTheComboBox();
    void readShowsWhatTheDeviceLeft();
    void portButtons();
    void enterPressesNoButton_data();
    void enterPressesNoButton();

private:
    // Owned by the test object, so its address stays valid for as long as MemberDevice points at
    // it during a test.
    TFakeMember Device;
};

void TestMemberTestForm::layoutAsDrawn()
{
    TMemberTestForm form;
    QCOMPARE(form.windowTitle(), QStringLiteral("测试"));
    QCOMPARE(form.size(), QSize(441, 311));
    QCOMPARE(FindChild(form, "ChannelCmb")->geometry(), QRect(150, 77, 169, 21));
    QCOMPARE(FindChild(form, "WriteCardBtn")->geometry(), QRect(238, 221, 75, 25));
    QCOMPARE(FindChild<QComboBox>(form, "ChannelCmb")->currentText(), QStringLiteral("酒店会员卡"));
    // Tab order as the operators know it.
    QStringList order;
    QWidget* w = FindChild(form, "OpenPortBtn");
    // Walks the focus chain from the open-port button. The inner loop skips unnamed widgets, Qt's
    // internal qt_ widgets and widgets that take no Tab focus, so only the eight operator controls
    // are collected, in the order Tab visits them.
    for (int i = 0; i < 8; ++i, w = w->nextInFocusChain()) {
        while (w->objectName().isEmpty() || w->objectName().startsWith(QLatin1String("qt_")) ||
               !(w->focusPolicy() & Qt::TabFocus))
            w = w->nextInFocusChain();
        order << w->objectName();
    }
    QCOMPARE(order, (QStringList{"OpenPortBtn", "ClosePortBtn", "CardNoEdit", "PasswordEdit",
                                 "ReadCardBtn", "WriteCardBtn", "beepBtn", "ChannelCmb"}));
}

void TestMemberTestForm::channelFromTheComboBox_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("channel");
    // Each row pairs the combo text with the channel field both WriteCard and ReadCard are
    // expected to receive. Free text that matches no list entry gets the same channel as the
    // alliance-card row.
    QTest::newRow("hotel card") << "酒店会员卡"
                                << "-1";
    QTest::newRow("alliance card") << "Tarnel联盟卡"
                                   << "11";
    QTest::newRow("typed text") << "VIP"
                                << "11";
}

void TestMemberTestForm::channelFromTheComboBox()
{
    QFETCH(QString, text);
    QFETCH(QString, channel);
    TMemberTestForm form;
    // setEditText covers list entries and free typing alike. The password text set below must not
    // show up in either recorded call.
    FindChild<QComboBox>(form, "ChannelCmb")->setEditText(text);
    FindChild<QLineEdit>(form, "CardNoEdit")->setText(QStringLiteral("M 01"));
    FindChild<QLineEdit>(form, "PasswordEdit")->setText(QStringLiteral("not passed"));
    FindChild<QPushButton>(form, "WriteCardBtn")->click();
    FindChild<QPushButton>(form, "ReadCardBtn")->click();
    // Write is clicked before read, so the calls are recorded in that order. The expected
    // WriteCard entry carries the card number but not the password text.
    QCOMPARE(Device.Calls, (QStringList{QStringLiteral("WriteCard|M 01||||") + channel,
                                        QStringLiteral("ReadCard|no|") + channel}));
}

void TestMemberTestForm::readShowsWhatTheDeviceLeft()
{
    Device.Card[0] = QStringLiteral("12 34-AB"); // shown with its blanks, unfiltered
    TMemberTestForm form;
    FindChild<QPushButton>(form, "ReadCardBtn")->click();
    QCOMPARE(FindChild<QLineEdit>(form, "CardNoEdit")->text(), QStringLiteral("12 34-AB"));
    QCOMPARE(FindChild<QLineEdit>(form, "PasswordEdit")->text(), QStringLiteral("pw&1"));
    // The fake now reports failure yet leaves its outputs filled. The test expects both fields to
    // come back empty, so the form shows read results only when the read succeeds.
    Device.Result = false;
    Device.LeaveOutputs = true;
    FindChild<QPushButton>(form, "ReadCardBtn")->click();
    QCOMPARE(FindChild<QLineEdit>(form, "CardNoEdit")->text(), QString());
    QCOMPARE(FindChild<QLineEdit>(form, "PasswordEdit")->text(), QString());
}

void TestMemberTestForm::portButtons()
{
    TMemberTestForm form;
    FindChild<QPushButton>(form, "OpenPortBtn")->click();
    FindChild<QPushButton>(form, "ClosePortBtn")->click();
    FindChild<QPushButton>(form, "beepBtn")->click();
    // Each button is expected to issue exactly one device call, recorded in click order.
    QCOMPARE(Device.Calls, (QStringList{"OpenPort", "ClosePort", "Beep"}));
}

void TestMemberTestForm::enterPressesNoButton_data()
{
    QTest::addColumn<QString>("control");
    QTest::newRow("card number") << "CardNoEdit";
    QTest::newRow("password") << "PasswordEdit";
    QTest::newRow("channel") << "ChannelCmb";
}

// The window lays out no default button: Enter while typing a card number or choosing the
// channel must not open the port or touch a card.
void TestMemberTestForm::enterPressesNoButton()
{
    QFETCH(QString, control);
    TMemberTestForm form;
    // The form is shown and exposed first so that focus and key handling act as they would for an
    // operator.
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QWidget* field = FindChild(form, control.toLatin1().constData());
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Return);
    QTest::keyClick(field, Qt::Key_Enter);
    QCOMPARE(Device.Calls, QStringList());
    QVERIFY(form.isVisible());
    // Besides the empty call list, no button may be default or auto-default. The failure message
    // names the button that is.
    for (QPushButton* button : form.findChildren<QPushButton*>())
        QVERIFY2(!button->isDefault() && !button->autoDefault(), qPrintable(button->objectName()));
}

QTEST_MAIN(TestMemberTestForm)
#include "tst_membertestform.moc"
