/*
 * Lets the operator pick the door-lock type. The dialog preselects the type held in Option. OK
 * stores the combo box's text in Option, saves it, asks for a restart and closes.
 * InstallLockTypeDialog makes TLockSDKDoorlock::LockTypeDialog show this dialog modally.
 */
#include "OptionFormUnit.h"

#include "Globals.h"
#include "LockSDKDoorlockUnit.h"
#include "OperatorNotification.h"
#include "OptionUnit.h"
#include "ui_OptionFormUnit.h"

#include <QStyle>

TOptionForm::TOptionForm(QWidget* parent) : QDialog(parent), ui(new Ui::TOptionForm)
{
    ui->setupUi(this);
    setFixedSize(size());
    ui->OKBtn->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
    ui->CancelBtn->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
    ConnectReported(ui->OKBtn, &QPushButton::clicked, this, &TOptionForm::OKBtnClick);
    connect(ui->CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    FormCreate();
}

TOptionForm::~TOptionForm() = default;

void TOptionForm::FormCreate()
{
    const QString held = Option ? Option->DoorLockType : QString();
    // MatchFixedString compares case-insensitively; a held type that is not in the list, or no
    // Option at all, gives -1.
    const int index = ui->DoorTypeCmb->findText(held, Qt::MatchFixedString);
    ui->DoorTypeCmb->setCurrentIndex(index);
    // Index -1 leaves nothing selected, and the edit text is cleared as well.
    if (index < 0)
        ui->DoorTypeCmb->setEditText(QString());
}

void TOptionForm::OKBtnClick()
{
    if (Option) {
        Option->DoorLockType = ui->DoorTypeCmb->currentText();
        Option->Save();
    }
    NotifyOperator(QStringLiteral("提示"), QStringLiteral("请重新启动程序,以启用设置的参数！"),
                   TNotifyIcon::Information);
    accept();
}

void InstallLockTypeDialog()
{
    // Each call builds a new parentless dialog and blocks until it closes.
    TLockSDKDoorlock::LockTypeDialog = [] {
        TOptionForm form;
        form.exec();
    };
}
