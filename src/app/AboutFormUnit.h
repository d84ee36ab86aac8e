/*
 * Declares the about dialog; the destructor is out of line because Ui::TAboutForm is incomplete
 * here.
 */
#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class TAboutForm;
}

class TAboutForm : public QDialog {
    Q_OBJECT
public:
    explicit TAboutForm(QWidget* parent = nullptr);
    ~TAboutForm() override;

    std::unique_ptr<Ui::TAboutForm> ui;

private:
    void FormCreate();
};
