/*
 * Tests the two administrator-password dialogs and the CheckAdminPassword and ChangeAdminPassword
 * calls that open them modally. Before each test, init builds a new TProcessFixture and stores the
 * password Secret 1 through SysOption. TNotificationRecorder captures the messages a dialog
 * raises. TModalScript answers the modal dialogs as they open and lists each one in Seen, so the
 * modal calls return without a person. Cases that drive a dialog directly fill its fields and
 * press OK by object name, so the names edtPswd, edtConfirmPswd and btnOK are part of what these
 * tests depend on.
 */
#include "ChangePasswordFormUnit.h"
#include "CheckPasswordFormUnit.h"
#include "Globals.h"
#include "IniFile.h"
#include "ModalScript.h"
#include "OperatorNotification.h"
#include "SysOptionUnit.h"
#include "TestSupport.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

// Answers the dialog that the next call opens: fills its two password entries and presses OK.
TModalScript::TStep AnswerNextDialog(const QString& first, const QString& second = QString())
{
    // The lambda captures both strings by value because it runs later, when the modal dialog
    // appears, after this function has returned.
    return [first, second](QWidget& dialog) {
        FindChild<QLineEdit>(dialog, "edtPswd")->setText(first);
        // The plain findChild here allows the confirmation field to be absent, as in the
        // check-password dialog; the password field and OK button must be present.
        if (auto* confirm = dialog.findChild<QLineEdit*>(QStringLiteral("edtConfirmPswd")))
            confirm->setText(second);
        FindChild<QPushButton>(dialog, "btnOK")->click();
    };
}

} // namespace

class TestPasswordDialogs : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        // A new fixture and a freshly set password for every test, so a password changed by one
        // test never reaches the next.
        Fixture = std::make_unique<TProcessFixture>(false);
        SysOption->SetPassword(QStringLiteral("Secret 1"));
    }
    void cleanup() { Fixture.reset(); }

    void prompt_data();
    void prompt();
    void cancelRefuses();
    void changeWithMismatch();
    void changeStoresTheHashedForm();
    void changeToEmptyPassword();
    void unwritableFileKeepsTheDialogOpen();
    void firstUseAsksForAPassword();

private:
    std::unique_ptr<TProcessFixture> Fixture;
};

void TestPasswordDialogs::prompt_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("exact") << "Secret 1" << true;
    // White space around the entry is trimmed before the comparison, but letter case counts and an
    // empty entry is refused.
    QTest::newRow("blanks around") << "  Secret 1\t" << true;
    QTest::newRow("other case") << "secret 1" << false;
    QTest::newRow("empty") << "" << false;
}

void TestPasswordDialogs::prompt()
{
    QFETCH(QString, entry);
    QFETCH(bool, accepted);
    TNotificationRecorder recorder;
    TCheckPasswordForm prompt;
    prompt.show();
    QCOMPARE(prompt.windowTitle(), QStringLiteral("请输入管理员密码"));
    // The title, fixed size and default OK button are part of what is checked, so layout changes
    // must keep them.
    QCOMPARE(prompt.size(), QSize(306, 140));
    QVERIFY(FindChild<QPushButton>(prompt, "btnOK")->isDefault());
    FindChild<QLineEdit>(prompt, "edtPswd")->setText(entry);
    QTest::mouseClick(FindChild<QPushButton>(prompt, "btnOK"), Qt::LeftButton);
    QCOMPARE(prompt.result() == QDialog::Accepted, accepted);
    if (accepted) {
        QVERIFY(recorder.Entries.isEmpty());
    } else {
        // A wrong entry raises exactly one error notice. The dialog then stays open with the text
        // kept, and the focus returns to the field; QTRY_VERIFY waits because that focus may
        // arrive only after pending events run.
        QCOMPARE(recorder.Entries.size(), 1);
        QCOMPARE(recorder.Entries[0].Text, QStringLiteral("密码错误 ！"));
        QCOMPARE(recorder.Entries[0].Caption, QStringLiteral("提示"));
        QCOMPARE(recorder.Entries[0].Icon, TNotifyIcon::Error);
        QVERIFY(prompt.isVisible());
        QCOMPARE(FindChild<QLineEdit>(prompt, "edtPswd")->text(), entry); // kept for another try
        QTRY_VERIFY(FindChild<QLineEdit>(prompt, "edtPswd")->hasFocus());
    }
}

void TestPasswordDialogs::cancelRefuses()
{
    {
        // The inner braces end the Escape script before the second script is made, so each script
        // answers only its own CheckAdminPassword call.
        TModalScript escape({[](QWidget& prompt) { QTest::keyClick(&prompt, Qt::Key_Escape); }});
        // Escape dismisses the prompt, and a dismissed prompt counts as a refusal.
        QVERIFY(!CheckAdminPassword(nullptr));
        QCOMPARE(escape.Seen.size(), 1);
    }
    TModalScript answer({AnswerNextDialog(QStringLiteral("Secret 1"))});
    QVERIFY(CheckAdminPassword(nullptr));
    QCOMPARE(answer.Seen.size(), 1);
}

void TestPasswordDialogs::changeWithMismatch()
{
    TNotificationRecorder recorder;
    TChangePasswordForm dialog;
    dialog.show();
    // The two entries differ in one character, so pressing OK must be refused with the mismatch
    // notice.
    FindChild<QLineEdit>(dialog, "edtPswd")->setText(QStringLiteral("new one"));
    FindChild<QLineEdit>(dialog, "edtConfirmPswd")->setText(QStringLiteral("new 0ne"));
    FindChild<QPushButton>(dialog, "btnOK")->click();
    QCOMPARE(recorder.Entries.size(), 1);
    QCOMPARE(recorder.Entries[0].Text, QStringLiteral("您两次输入的密码不一致，请重新输入！"));
    QCOMPARE(recorder.Entries[0].Icon, TNotifyIcon::Error);
    QVERIFY(dialog.isVisible());
    QCOMPARE(FindChild<QLineEdit>(dialog, "edtConfirmPswd")->text(), QStringLiteral("new 0ne"));
    // After the refusal the stored password is still the one init set.
    QVERIFY(SysOption->CheckPassword(QStringLiteral("Secret 1")));
}

void TestPasswordDialogs::changeStoresTheHashedForm()
{
    TNotificationRecorder recorder;
    // The entry and its confirmation differ only by a leading and a trailing blank. Both trim to
    // new one, so the change succeeds, and the check below shows that the trimmed text is what was
    // stored.
    TModalScript answer({AnswerNextDialog(QStringLiteral(" new one"), QStringLiteral("new one "))});
    ChangeAdminPassword(nullptr);
    QCOMPARE(answer.Seen.size(), 1);
    QCOMPARE(recorder.Entries.size(), 1);
    QCOMPARE(recorder.Entries[0].Text, QStringLiteral("管理员密码更改成功！"));
    QCOMPARE(recorder.Entries[0].Icon, TNotifyIcon::Information);
    // Reading the raw key through TIniFile shows the file holds the hashed form, not the typed
    // text.
    const QString stored =
        TIniFile(SysOption->FileName)
            .ReadString(QStringLiteral("SysOption"), QStringLiteral("Password"), {});
    QVERIFY(stored.startsWith(QStringLiteral("pbkdf2-sha256$")));
    QVERIFY(SysOption->CheckPassword(QStringLiteral("new one")));
    QVERIFY(!SysOption->CheckPassword(QStringLiteral("Secret 1")));
}

void TestPasswordDialogs::changeToEmptyPassword()
{
    TNotificationRecorder recorder;
    {
        // An empty entry and a blank confirmation both trim to empty, so they match and the
        // password becomes empty.
        TModalScript answer({AnswerNextDialog(QString(), QStringLiteral("   "))});
        ChangeAdminPassword(nullptr);
        QCOMPARE(answer.Seen.size(), 1);
    }
    // Two blanks trim to that empty password and are accepted.
    TModalScript answer({AnswerNextDialog(QStringLiteral("  "))});
    QVERIFY(CheckAdminPassword(nullptr));
    QCOMPARE(answer.Seen.size(), 1);
}

void TestPasswordDialogs::unwritableFileKeepsTheDialogOpen()
{
    // Creating an empty file and making it owner-read only makes the save inside the dialog fail.
    QFile file(SysOption->FileName);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QFile::setPermissions(SysOption->FileName, QFile::ReadOwner);
    TNotificationRecorder recorder;
    TChangePasswordForm dialog;
    dialog.show();
    FindChild<QLineEdit>(dialog, "edtPswd")->setText(QStringLiteral("new one"));
    FindChild<QLineEdit>(dialog, "edtConfirmPswd")->setText(QStringLiteral("new one"));
    FindChild<QPushButton>(dialog, "btnOK")->click();
    QCOMPARE(recorder.Entries.size(), 1);
    // The error notice names the file that could not be written.
    QCOMPARE(recorder.Entries[0].Text, QStringLiteral("Unable to write to ") + SysOption->FileName);
    QCOMPARE(recorder.Entries[0].Icon, TNotifyIcon::Error);
    QVERIFY(dialog.isVisible());
    QVERIFY(dialog.result() != QDialog::Accepted);
    // The new password is in effect for the next prompt all the same.
    QVERIFY(SysOption->CheckPassword(QStringLiteral("new one")));
}

void TestPasswordDialogs::firstUseAsksForAPassword()
{
    // The fixture is rebuilt without the password that init set, so SysOption starts with no
    // password at all.
    Fixture.reset();
    Fixture = std::make_unique<TProcessFixture>(false); // no Password, no InitialAdminPassword
    QVERIFY(!SysOption->HasPassword());
    TNotificationRecorder recorder;
    {
        TModalScript answer(
            {AnswerNextDialog(QStringLiteral("front desk"), QStringLiteral("front desk"))});
        QVERIFY(CheckAdminPassword(nullptr));
        // Seen shows the one dialog opened was TChangePasswordForm with its set-password title:
        // with no password, CheckAdminPassword asks for a new one and returns true once it is set.
        QCOMPARE(answer.Seen, QStringList{QStringLiteral("TChangePasswordForm:设置管理员密码")});
    }
    QVERIFY(SysOption->HasPassword());
    // From then on the ordinary prompt asks for the password just set.
    TModalScript answer({AnswerNextDialog(QStringLiteral("front desk"))});
    QVERIFY(CheckAdminPassword(nullptr));
    QCOMPARE(answer.Seen.size(), 1);
}

QTEST_MAIN(TestPasswordDialogs)
#include "tst_passworddialogs.moc"
