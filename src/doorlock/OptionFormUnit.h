#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class TOptionForm;
}

// The lock-type dialog of the LockSDK encoder.
class TOptionForm : public QDialog {
    Q_OBJECT
public:
    explicit TOptionForm(QWidget* parent = nullptr);
    ~TOptionForm() override;

    std::unique_ptr<Ui::TOptionForm> ui;

private:
    void FormCreate();
    void OKBtnClick();
};

// Makes the LockSDK device's ShowOptions open this dialog: part of the desktop program's start.
void InstallLockTypeDialog();
