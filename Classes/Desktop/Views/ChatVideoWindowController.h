#pragma once
// The window of a call: a video area and the call controls below it. The call
// layer installs its own window through setFactory(); until then create() gives
// this plain one.
#include <QString>

#include <functional>
#include <memory>

class QWidget;

class ChatVideoWindowController {
public:
    using Factory = std::function<std::unique_ptr<ChatVideoWindowController>(const QString& contactId)>;

    explicit ChatVideoWindowController(const QString& contactId);
    virtual ~ChatVideoWindowController();
    ChatVideoWindowController(const ChatVideoWindowController&) = delete;
    ChatVideoWindowController& operator=(const ChatVideoWindowController&) = delete;

    // A window for the call with the contact, made by the installed factory.
    static std::unique_ptr<ChatVideoWindowController> create(const QString& contactId);
    // Null brings back the plain window.
    static void setFactory(Factory factory);

    const QString& contactId() const { return _contactId; }
    // Also retitles the window.
    virtual void setContactId(const QString& contactId);

    virtual QWidget* window() const;
    virtual QWidget* videoView() const;
    virtual QWidget* controlsView() const;
    virtual void showWindow();
    // Ends the call when one runs, then closes.
    virtual void close();
    // Closes and leaves the call alone (it has ended already).
    virtual void closeWithoutStop();

private:
    QString _contactId;
    std::unique_ptr<QWidget> _window;
    QWidget* _videoView = nullptr;
    QWidget* _controlsView = nullptr;
};
