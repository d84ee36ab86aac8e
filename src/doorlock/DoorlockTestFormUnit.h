#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class TDoorlockTestForm;
}

// Drives the registered door-lock device by hand: open, close, beep, read, erase and write a
// guest card for a typed-in room and stay, recorded in the store like a PMS card. Each press
// that reaches the encoder or the store takes the encoder's turn (EncoderTurn), so it never
// runs inside a PMS exchange; the window waits while an exchange holds the turn.
class TDoorlockTestForm : public QDialog {
    Q_OBJECT
public:
    explicit TDoorlockTestForm(QWidget* parent = nullptr);
    ~TDoorlockTestForm() override;

    std::unique_ptr<Ui::TDoorlockTestForm> ui;

private:
    void FormCreate();
    void OpenPortBtnClick();
    void ClosePortBtnClick();
    void beepBtnClick();
    void ReadCardBtnClick();
    void EraseCardBtnClick();
    void WriteCardBtnClick();
};
