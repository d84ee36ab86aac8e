/*
 * Gates administrator actions behind a password prompt. CheckAdminPassword picks the dialog to
 * show. ChangeAdminPassword only opens the change dialog.
 */
#include "CheckPasswordFormUnit.h"

#include "ChangePasswordFormUnit.h"
#include "Fonts.h"
#include "Globals.h"
#include "OperatorNotification.h"
#include "Resources.h"
#include "SysOptionUnit.h"
#include "TextRules.h"
#include "ui_CheckPasswordFormUnit.h"

TCheckPasswordForm::TCheckPasswordForm(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TCheckPasswordForm>())
{
    ui->setupUi(this);
    setFont(DialogFont());
    setFixedSize(size());
    InitResources();
    ui->Image1->setPixmap(QPixmap(QStringLiteral(":/icons/password.xpm")).scaled(32, 32));
    ConnectReported(ui->btnOK, &QPushButton::clicked, this, &TCheckPasswordForm::btnOKClick);
    connect(ui->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TCheckPasswordForm::~TCheckPasswordForm() = default;

void TCheckPasswordForm::btnOKClick()
{
    const QString entry = TrimControl(ui->edtPswd->text());
    // A missing SysOption counts as a wrong password: the message shows and focus returns to the
    // entry.
    if (!SysOption || !SysOption->CheckPassword(entry)) {
        NotifyOperator(QStringLiteral("提示"), QStringLiteral("密码错误 ！"), TNotifyIcon::Error);
        ui->edtPswd->setFocus();
        return;
    }
    accept();
}

bool CheckAdminPassword(QWidget* owner)
{
    // With no password set, setting one through the FirstPassword dialog counts as passing. With
    // SysOption null, the prompt is shown and can never accept.
    if (SysOption && !SysOption->HasPassword()) {
        TChangePasswordForm first(owner, TChangePasswordForm::FirstPassword);
        return first.exec() == QDialog::Accepted;
    }
    TCheckPasswordForm prompt(owner);
    return prompt.exec() == QDialog::Accepted;
}

void ChangeAdminPassword(QWidget* owner)
{
    TChangePasswordForm dialog(owner);
    dialog.exec();
}
