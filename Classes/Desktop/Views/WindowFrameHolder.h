#pragma once
// Saves and restores a window's frame in the user defaults under a name made
// of its controller's class and an instance id. Only a frame the user moved
// or resized is written, when the window closes or the application saves its
// state before quitting.
#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

namespace Platform {
class UserDefaults;
}

class WindowFrameHolder final : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kSaveCurrentUiStateNotification = "kSaveCurrentUiStateNotification";

    // Restores the frame at once. `defaults`: the standard ones unless given.
    WindowFrameHolder(QWidget* window, const QString& controllerClassName, const QString& instanceId = {},
                      Platform::UserDefaults* defaults = nullptr);
    ~WindowFrameHolder() override;

    // "<class>_WinFrame" or "<class>_<instance id>_WinFrame".
    QString winFrameSaveName() const;
    // Writes the frame when it was marked since the last save.
    void saveWindowFrame();
    void restoreWindowFrame();
    // The last restore found a frame kept in the defaults.
    bool restoredKeptFrame() const { return _restoredKeptFrame; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Platform::UserDefaults& defaults() const;

    QPointer<QWidget> _window;
    QString _controllerClassName;
    QString _instanceId;
    Platform::UserDefaults* _defaults = nullptr;
    bool _shouldSaveFrame = false;
    bool _wasShown = false;
    bool _isRestoring = false;
    bool _restoredKeptFrame = false;
};

// The named-frame facility: a window's frame kept in the user defaults as
// "x y width height" in screen coordinates.
void SaveWindowFrameUsingName(Platform::UserDefaults& defaults, const QWidget& window, const QString& name);
bool SetWindowFrameUsingName(Platform::UserDefaults& defaults, QWidget& window, const QString& name);
