#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class TCheckPasswordForm;
}

// The prompt for the administrator password.
class TCheckPasswordForm : public QDialog {
    Q_OBJECT
public:
    explicit TCheckPasswordForm(QWidget* parent = nullptr);
    ~TCheckPasswordForm() override;

    std::unique_ptr<Ui::TCheckPasswordForm> ui;

private:
    void btnOKClick();
};

// The one gate for closing the main window, the device options and the password change: true
// only when the prompt closed with OK. Where no administrator password exists yet, the
// operator sets one first, so a new installation is never locked out.
bool CheckAdminPassword(QWidget* owner);
// Sets a new administrator password; callers ask CheckAdminPassword first.
void ChangeAdminPassword(QWidget* owner);
