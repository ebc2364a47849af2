#pragma once
// The single window: the contact-list pane left and the chat pane right in a
// split view, with full-screen support. The controller owns the window and is
// its full-screen listener.
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class IndependentChatManagerViewController;
class IndependentContactListViewController;
class QMainWindow;
class QSplitter;
class QWidget;

namespace Platform {
class UserDefaults;
}

class SingleWindowController final : public QObject {
    Q_OBJECT
public:
    static constexpr int kMinimumWidth = 800;
    static constexpr int kMinimumHeight = 600;
    static constexpr int kContactListMinimumWidth = 200;
    static constexpr int kChatsMinimumWidth = 500;
    // How far the tab strip moves down in full screen, over the menu strip.
    static constexpr int kFullScreenTabStripShift = 20;

    SingleWindowController();
    ~SingleWindowController() override;

    QMainWindow* window() const { return _window.get(); }
    QSplitter* splitView() const { return _splitView; }
    QWidget* leftView() const;
    QWidget* rightView() const;
    // Each replaces the split view's subview; the old one is deleted.
    void setLeftView(QWidget* view);
    void setRightView(QWidget* view);
    IndependentContactListViewController* contactListViewController() const { return _contactListViewController; }
    void setContactListViewController(IndependentContactListViewController* pane) { _contactListViewController = pane; }
    IndependentChatManagerViewController* chatManagerViewController() const { return _chatManagerViewController; }
    void setChatManagerViewController(IndependentChatManagerViewController* pane) { _chatManagerViewController = pane; }

    // Minimum size of the window and of the two sides; full screen allowed.
    void awakeFromNib();
    // Minimum widths by subview index; they stay with the index when a subview is replaced.
    void setMinValues(const QMap<int, int>& minimums);

    // The window's frame is kept under this name.
    const QString& frameAutosaveName() const { return _frameAutosaveName; }
    void setFrameAutosaveName(const QString& name) { _frameAutosaveName = name; }
    // Restores the divider from the defaults under the name and saves it there on every move.
    void setSplitViewAutosaveName(const QString& name, Platform::UserDefaults& defaults);
    const QString& splitViewAutosaveName() const { return _splitViewAutosaveName; }

    // Enters or leaves full screen, with the will and did steps around it.
    void setFullScreen(bool fullScreen);
    void windowWillEnterFullScreen();
    void windowDidEnterFullScreen();
    void windowWillExitFullScreen();
    void windowDidExitFullScreen();
    // In: the pages 20 shorter at the top and the strip 20 lower; out: back.
    void reduceTabViewHeight(bool reduce);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void replaceSubview(int index, QWidget* view);
    void applyMinValues();
    int chatTabCount() const;

    std::unique_ptr<QMainWindow> _window;
    QSplitter* _splitView = nullptr;
    IndependentContactListViewController* _contactListViewController = nullptr;
    IndependentChatManagerViewController* _chatManagerViewController = nullptr;
    QMap<int, int> _minValues;
    QString _frameAutosaveName;
    QString _splitViewAutosaveName;
    bool _wasFullScreen = false;
    bool _changingFullScreen = false;
    bool _tabViewReduced = false;
};
