#pragma once
// One chat dialog in a window of its own, when standalone dialogs are on. The
// tab host still owns the dialog and keeps its tab; this window reports its
// activation and closing back to it, and keeps its frame per own account and
// contact. It lives while its window is open.
#include <QObject>
#include <QPointer>

#include <memory>

class ChatManagerWindowControllerBase;
class ChatTabDialog;
class QWidget;
class WindowFrameHolder;

class ChatDialogStandaloneWindowController final : public QObject {
    Q_OBJECT
public:
    ChatDialogStandaloneWindowController(ChatManagerWindowControllerBase& manager, ChatTabDialog& dialog);
    ~ChatDialogStandaloneWindowController() override;

    QWidget* window() const;
    // "<manager class>@@<own contact id>@@<contact id>".
    const QString& frameInstanceId() const { return _instanceId; }
    // The window took the frame the user left it in last time.
    bool hasKeptFrame() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<ChatManagerWindowControllerBase> _manager;
    ChatTabDialog* _dialog = nullptr;
    QPointer<QWidget> _dialogView;
    std::unique_ptr<QWidget> _window;
    std::unique_ptr<WindowFrameHolder> _frameHolder;
    QString _instanceId;
};
