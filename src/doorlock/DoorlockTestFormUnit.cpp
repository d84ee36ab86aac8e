/*
 * A dialog whose buttons call the registered door-lock device directly, except Write, which goes
 * through IssueGuestCard. Each direct call does nothing when no door-lock device is registered, as
 * in police and member modes. The stay times are prefilled as text when the dialog is built and
 * parsed back when a card is written.
 */
#include "DoorlockTestFormUnit.h"

#include "BaseDoorlockUnit.h"
#include "Clock.h"
#include "DoorlockMessageHandlerUnit.h"
#include "Globals.h"
#include "OperatorNotification.h"
#include "ui_DoorlockTestFormUnit.h"

TDoorlockTestForm::TDoorlockTestForm(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TDoorlockTestForm>())
{
    ui->setupUi(this);
    // Locks the window to the size set up from the form design.
    setFixedSize(size());
    ConnectReported(ui->OpenPortBtn, &QPushButton::clicked, this,
                    &TDoorlockTestForm::OpenPortBtnClick);
    ConnectReported(ui->ClosePortBtn, &QPushButton::clicked, this,
                    &TDoorlockTestForm::ClosePortBtnClick);
    ConnectReported(ui->beepBtn, &QPushButton::clicked, this, &TDoorlockTestForm::beepBtnClick);
    ConnectReported(ui->ReadCardBtn, &QPushButton::clicked, this,
                    &TDoorlockTestForm::ReadCardBtnClick);
    ConnectReported(ui->EraseCardBtn, &QPushButton::clicked, this,
                    &TDoorlockTestForm::EraseCardBtnClick);
    ConnectReported(ui->WriteCardBtn, &QPushButton::clicked, this,
                    &TDoorlockTestForm::WriteCardBtnClick);
    FormCreate();
}

TDoorlockTestForm::~TDoorlockTestForm() = default;

void TDoorlockTestForm::FormCreate()
{
    const QDateTime now = Clock::Now();
    // Prefills a stay that began an hour ago and ends two days from now, in Clock's text format so
    // that WriteCardBtnClick can parse it back.
    ui->CheckInDateTimeTxt->setText(Clock::FormatDateTime(now.addSecs(-3600)));
    ui->CheckOutDateTimeTxt->setText(Clock::FormatDateTime(now.addDays(2)));
}

void TDoorlockTestForm::OpenPortBtnClick()
{
    if (Doorlock)
        Doorlock->OpenPort();
}

void TDoorlockTestForm::ClosePortBtnClick()
{
    if (Doorlock)
        Doorlock->ClosePort();
}

void TDoorlockTestForm::beepBtnClick()
{
    if (Doorlock)
        Doorlock->Beep();
}

void TDoorlockTestForm::ReadCardBtnClick()
{
    qint64 cardNo = 0;
    if (Doorlock)
        Doorlock->ReadCard(cardNo);
    // Shows 0 when there is no device or the read fails, as cardNo is written only on success.
    ui->CardNoTxt->setText(QString::number(cardNo));
}

void TDoorlockTestForm::EraseCardBtnClick()
{
    if (Doorlock)
        Doorlock->EraseCard();
}

void TDoorlockTestForm::WriteCardBtnClick()
{
    const QString buildingCode = ui->RoomBuildingCodeTxt->text();
    const QString floorCode = ui->RoomFloorCodeTxt->text();
    const QString roomNo = ui->RoomNoTxt->text();
    const QDateTime checkIn = Clock::ParseDateTime(ui->CheckInDateTimeTxt->text());
    const QDateTime checkOut = Clock::ParseDateTime(ui->CheckOutDateTimeTxt->text());
    const bool isCopy = ui->IsCopyCheckBox->isChecked();

    // The PMS's issuing rules, but the typed times go on the card without the delays.
    qint64 cardNo = 0;
    // The register id is empty and the guest name is fixed as "Test"; the returned card number is
    // not shown.
    IssueGuestCard(QString(), buildingCode, floorCode, roomNo, QStringLiteral("Test"), checkIn,
                   checkOut, isCopy, cardNo);
}
