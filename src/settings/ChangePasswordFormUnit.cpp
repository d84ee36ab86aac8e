/*
 * Dialog that takes a new administrator password twice and stores it through SysOption. The
 * constructor fixes the form's size and wires OK to btnOKClick and Cancel to reject. btnOKClick
 * compares the two trimmed entries and accepts only when they match.
 */
#include "ChangePasswordFormUnit.h"

#include "Fonts.h"
#include "Globals.h"
#include "OperatorNotification.h"
#include "Resources.h"
#include "SysOptionUnit.h"
#include "TextRules.h"
#include "ui_ChangePasswordFormUnit.h"

TChangePasswordForm::TChangePasswordForm(QWidget* parent, TPurpose purpose)
    : QDialog(parent), ui(std::make_unique<Ui::TChangePasswordForm>())
{
    ui->setupUi(this);
    setFont(DialogFont());
    setFixedSize(size());
    if (purpose == FirstPassword)
        setWindowTitle(QStringLiteral("设置管理员密码"));
    InitResources();
    ui->Image1->setPixmap(QPixmap(QStringLiteral(":/icons/password.xpm")).scaled(32, 32));
    ConnectReported(ui->btnOK, &QPushButton::clicked, this, &TChangePasswordForm::btnOKClick);
    connect(ui->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TChangePasswordForm::~TChangePasswordForm() = default;

void TChangePasswordForm::btnOKClick()
{
    const QString newPassword = TrimControl(ui->edtPswd->text());
    const QString confirm = TrimControl(ui->edtConfirmPswd->text());
    // Both entries are trimmed first, so "abc " and "abc" match, and the stored password has no
    // surrounding blanks or control characters.
    if (newPassword != confirm) {
        NotifyOperator(QStringLiteral("提示"),
                       QStringLiteral("您两次输入的密码不一致，请重新输入！"), TNotifyIcon::Error);
        return;
    }
    // With no SysOption nothing is stored; the success message and accept still follow.
    if (SysOption) {
        SysOption->SetPassword(newPassword);
        SysOption->Save();
    }
    NotifyOperator(QStringLiteral("提示"), QStringLiteral("管理员密码更改成功！"),
                   TNotifyIcon::Information);
    accept();
}
