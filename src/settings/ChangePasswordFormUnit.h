#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class TChangePasswordForm;
}

// Sets a new administrator password: two entries that must agree. The same dialog asks for
// the first password of an installation that has none.
class TChangePasswordForm : public QDialog {
    Q_OBJECT
public:
    enum TPurpose { ChangePassword, FirstPassword };

    explicit TChangePasswordForm(QWidget* parent = nullptr, TPurpose purpose = ChangePassword);
    ~TChangePasswordForm() override;

    std::unique_ptr<Ui::TChangePasswordForm> ui;

private:
    void btnOKClick();
};
