/*
 * A fixed-size dialog whose buttons pass straight to MemberDevice to open and close the port,
 * beep, and read or write a card. Each handler does nothing to the device while MemberDevice is
 * null, and ConnectReported turns an exception out of any handler into an error box. Reads and
 * writes carry the channel that Channel() picks from the combo box.
 */
#include "MemberTestFormUnit.h"

#include "BaseMemberUnit.h"
#include "Globals.h"
#include "OperatorNotification.h"
#include "ui_MemberTestFormUnit.h"

TMemberTestForm::TMemberTestForm(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TMemberTestForm>())
{
    ui->setupUi(this);
    // Locks the dialog at the size the form was laid out with.
    setFixedSize(size());
    ConnectReported(ui->OpenPortBtn, &QPushButton::clicked, this,
                    &TMemberTestForm::OpenPortBtnClick);
    ConnectReported(ui->ClosePortBtn, &QPushButton::clicked, this,
                    &TMemberTestForm::ClosePortBtnClick);
    ConnectReported(ui->beepBtn, &QPushButton::clicked, this, &TMemberTestForm::beepBtnClick);
    ConnectReported(ui->ReadCardBtn, &QPushButton::clicked, this,
                    &TMemberTestForm::ReadCardBtnClick);
    ConnectReported(ui->WriteCardBtn, &QPushButton::clicked, this,
                    &TMemberTestForm::WriteCardBtnClick);
}

TMemberTestForm::~TMemberTestForm() = default;

int TMemberTestForm::Channel() const
{
    return ui->ChannelCmb->currentText() == QStringLiteral("酒店会员卡") ? -1 : 11;
}

void TMemberTestForm::OpenPortBtnClick()
{
    if (MemberDevice)
        MemberDevice->OpenPort();
}

void TMemberTestForm::ClosePortBtnClick()
{
    if (MemberDevice)
        MemberDevice->ClosePort();
}

void TMemberTestForm::beepBtnClick()
{
    if (MemberDevice)
        MemberDevice->Beep();
}

void TMemberTestForm::ReadCardBtnClick()
{
    QString cardNo, password, expireDate, guestName, score;
    if (MemberDevice)
        MemberDevice->ReadCard(false, cardNo, password, expireDate, guestName, score, Channel());
    // With no device the edits get the empty strings declared above; only the card number and
    // password of a read are shown.
    ui->CardNoEdit->setText(cardNo);
    ui->PasswordEdit->setText(password);
}

void TMemberTestForm::WriteCardBtnClick()
{
    if (MemberDevice)
        MemberDevice->WriteCard(ui->CardNoEdit->text(), QString(), QString(), QString(), Channel());
}
