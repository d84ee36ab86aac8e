#include "DoorlockTestFormUnit.h"

#include "BaseDoorlockUnit.h"
#include "Clock.h"
#include "DoorlockRecordManagerUnit.h"
#include "Globals.h"
#include "OperatorNotification.h"
#include "SysOptionUnit.h"
#include "ui_DoorlockTestFormUnit.h"

TDoorlockTestForm::TDoorlockTestForm(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TDoorlockTestForm>())
{
    ui->setupUi(this);
    setFixedSize(size());
    const auto bind = [this](QPushButton* button, void (TDoorlockTestForm::*handler)()) {
        connect(button, &QPushButton::clicked, this, [this, handler] { ReportErrors([this, handler] { (this->*handler)(); }); });
    };
    bind(ui->OpenPortBtn, &TDoorlockTestForm::OpenPortBtnClick);
    bind(ui->ClosePortBtn, &TDoorlockTestForm::ClosePortBtnClick);
    bind(ui->beepBtn, &TDoorlockTestForm::beepBtnClick);
    bind(ui->ReadCardBtn, &TDoorlockTestForm::ReadCardBtnClick);
    bind(ui->EraseCardBtn, &TDoorlockTestForm::EraseCardBtnClick);
    bind(ui->WriteCardBtn, &TDoorlockTestForm::WriteCardBtnClick);
    FormCreate();
}

TDoorlockTestForm::~TDoorlockTestForm() = default;

void TDoorlockTestForm::FormCreate()
{
    const QDateTime now = Clock::Now();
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
    const QString roomKey = buildingCode + floorCode + roomNo;
    const QDateTime checkIn = Clock::ParseDateTime(ui->CheckInDateTimeTxt->text());
    const QDateTime checkOut = Clock::ParseDateTime(ui->CheckOutDateTimeTxt->text());
    const bool isCopy = ui->IsCopyCheckBox->isChecked();
    const QString guestName = QStringLiteral("Test");

    const bool useStore = SysOption && SysOption->UseNativeDoorlockDb;
    const int delayMinutes = SysOption ? SysOption->DelayMinutes : 0;
    QDateTime cardStartTime;
    if (!useStore) {
        cardStartTime = checkIn;
    } else if (isCopy) {
        if (DoorlockRecordManager)
            cardStartTime = DoorlockRecordManager->GetLastCheckInTime(roomKey);
        if (cardStartTime.isNull()) {
            cardStartTime = Clock::AddMinutes(Clock::Now(), -delayMinutes);
            if (DoorlockRecordManager)
                DoorlockRecordManager->AddRoom(roomKey, cardStartTime);
        }
    } else {
        cardStartTime = Clock::AddMinutes(Clock::Now(), -delayMinutes);
    }

    qint64 cardNo = 0;
    const bool ok = Doorlock && Doorlock->WriteCard(QString(), buildingCode, floorCode, roomNo, guestName,
                                                    cardStartTime, cardStartTime, checkOut, checkOut,
                                                    isCopy, cardNo);
    if (ok && useStore && !isCopy && DoorlockRecordManager)
        DoorlockRecordManager->UpdateLastCheckInTime(roomKey, cardStartTime);
    if (SysOption && SysOption->SaveDoorlockRecord && DoorlockRecordManager)
        DoorlockRecordManager->AddIssueCardRecord(QString(), QString::number(cardNo), roomKey, 1,
                                                  cardStartTime, checkIn, checkOut, isCopy, guestName,
                                                  Clock::Now());
}
