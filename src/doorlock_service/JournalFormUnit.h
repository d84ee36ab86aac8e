#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class TJournalForm;
}

// The card journal at the front desk: which cards were made for which room and guest, newest
// first, filtered by room, guest and day of issue, and exported as CSV for a spreadsheet. It
// reads the door-lock service's own store; guests' names are in it, so the main window opens it
// to the administrator only.
class TJournalForm : public QDialog {
    Q_OBJECT
public:
    // Rows shown at a time; a line under the table says when more match.
    static constexpr int MaxRows = 1000;

    explicit TJournalForm(QWidget* parent = nullptr);
    ~TJournalForm() override;

    std::unique_ptr<Ui::TJournalForm> ui;

private:
    void FormCreate();
    void SearchBtnClick();
    void DateFilterCheckBoxClick();
    void ExportBtnClick();
};
