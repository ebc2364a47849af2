#pragma once
// The contact windows still to come: the birthday card and the visibility
// lists. Until they land each is a plain window showing the record it got.
// (The profile, the add-contact window, the micro-post editor and the people
// search are in ContactInfo/.)
#include <QPointer>
#include <QString>
#include <QStringList>

class AccountConnection;
class QLabel;
class QWidget;

namespace Zorq {
class AgentContact;
}  // namespace Zorq

// A window with one text: what the stand-in was given.
class ContactRecordWindow {
public:
    virtual ~ContactRecordWindow();
    QWidget* window() const;
    // The text the window shows.
    QString shownText() const;
    void showWindow();

protected:
    explicit ContactRecordWindow(const QString& name);
    // Shows one line per given field.
    void setShownLines(const QStringList& lines);
    // The fields of a contact a stand-in shows.
    static QStringList contactLines(const Zorq::AgentContact& contact);

private:
    QPointer<QWidget> _window;
    QLabel* _label = nullptr;
};

class BirthdayWindowController final : public ContactRecordWindow {
public:
    BirthdayWindowController();
    void setConnection(AccountConnection* account) { _account = account; }
    void setContact(const Zorq::AgentContact& contact);

private:
    AccountConnection* _account = nullptr;
};

class VisibilityListsWindowController final : public ContactRecordWindow {
public:
    VisibilityListsWindowController();
};
