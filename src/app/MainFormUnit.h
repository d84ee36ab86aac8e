#pragma once

#include <QMainWindow>
#include <memory>

namespace Ui {
class TMainForm;
}
class TConnectionService;

// The operator's one window: the log pane, the listener of the interface mode, and the
// actions Exit, Options, Test, change of password and About.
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

protected:
    void closeEvent(QCloseEvent* event) override; // FormCloseQuery

private:
    void FormCreate();
    void ExitActionExecute();
    void OptionActionExecute();
    void TestActionExecute();
    void ChangePasswordActionExecute();
    void AboutActionExecute();
};
