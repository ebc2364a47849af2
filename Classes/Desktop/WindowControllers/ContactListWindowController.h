#pragma once
// The separate contact-list window of the classic layout: its content is the
// contact-list pane's view. Closing it only hides it.
#include <QRect>
#include <QString>

#include <memory>

class IndependentContactListViewController;
class QMainWindow;
class QWidget;

class ContactListWindowController final {
public:
    ContactListWindowController();
    ~ContactListWindowController();
    ContactListWindowController(const ContactListWindowController&) = delete;
    ContactListWindowController& operator=(const ContactListWindowController&) = delete;

    QMainWindow* window() const { return _window.get(); }
    IndependentContactListViewController* contactListViewController() const { return _contactListViewController; }
    // The pane's view becomes the window's content.
    void setContactListViewController(IndependentContactListViewController* pane);

    // Its own window is hidden instead of closed (false); others may close.
    bool windowShouldClose(QWidget* window);
    // Zoom docks its own window to the nearer screen edge as a full-height
    // column; other windows keep the default frame.
    QRect windowWillUseStandardFrame(QWidget* window, const QRect& defaultFrame) const;

    const QString& frameAutosaveName() const { return _frameAutosaveName; }
    void setFrameAutosaveName(const QString& name) { _frameAutosaveName = name; }

private:
    std::unique_ptr<QMainWindow> _window;
    IndependentContactListViewController* _contactListViewController = nullptr;
    QString _frameAutosaveName;
};
