#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class TMemberTestForm;
}

// Drives the registered member-card device by hand.
class TMemberTestForm : public QDialog {
    Q_OBJECT
public:
    explicit TMemberTestForm(QWidget* parent = nullptr);
    ~TMemberTestForm() override;

    // -1 for "酒店会员卡" exactly, 11 for any other text of the combo box.
    int Channel() const;

    std::unique_ptr<Ui::TMemberTestForm> ui;

private:
    void OpenPortBtnClick();
    void ClosePortBtnClick();
    void beepBtnClick();
    void ReadCardBtnClick();
    void WriteCardBtnClick();
};
