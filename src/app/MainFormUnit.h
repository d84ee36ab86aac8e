#pragma once

#include <QMainWindow>
#include <memory>

namespace Ui {
class TMainForm;
}
class QLabel;
class TConnectionService;

// The operator's one window: the log pane, the listener of the interface mode, the actions Exit,
// Options, Test, the card journal, change of password and About, and a status bar that tells
// how the interface stands.
class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    explicit TMainForm(QWidget* parent = nullptr); // FormCreate
    ~TMainForm() override;                         // FormDestroy

    void StartListening();
    void StopListening();
    void ShowAbout();

    std::unique_ptr<Ui::TMainForm> ui;
    TConnectionService* TCPServer;
    // The status bar's fields: mode, port and listener, encoder library, requests served.
    QLabel* lblMode;
    QLabel* lblListener;
    QLabel* lblLibrary;
    QLabel* lblRequests;

protected:
    void closeEvent(QCloseEvent* event) override; // FormCloseQuery

private:
    void FormCreate();
    void ExitActionExecute();
    void OptionActionExecute();
    void TestActionExecute();
    void JournalActionExecute();
    void ChangePasswordActionExecute();
    void AboutActionExecute();
    void ShowStatus();
};
