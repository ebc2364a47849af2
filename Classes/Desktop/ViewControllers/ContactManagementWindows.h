#pragma once
// The contact windows the contact list, the chats and the shell open: the
// birthday card, the micro-post editor, the add-contact and authorization
// sheet, the profile, the people search and the visibility lists. Until the
// contact windows land each is a plain window showing the record it got.
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>

class AccountConnection;
class QLabel;
class QWidget;

namespace Zorq {
class AgentContact;
class AgentContactInfo;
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

class BlogEditorWindowController final : public ContactRecordWindow {
public:
    BlogEditorWindowController();
    void setAccount(AccountConnection* account) { _account = account; }
    void setContact(const Zorq::AgentContact& originator);
    // The balloon the editor points at belongs to the window; the stand-in shows beside it.
    void showForWindow(QWidget* window, QWidget* baloonView);

private:
    AccountConnection* _account = nullptr;
};

class ContactAdditionRequestWindowController;

class ContactAdditionRequestWindowControllerDelegate {
public:
    virtual ~ContactAdditionRequestWindowControllerDelegate() = default;
    virtual void contactAdditionRequestWindowController(ContactAdditionRequestWindowController* controller,
                                                        bool userSendRequest)
    {
    }
};

class ContactAdditionRequestWindowController final : public ContactRecordWindow {
public:
    ContactAdditionRequestWindowController();
    // Not owned.
    void setDelegate(ContactAdditionRequestWindowControllerDelegate* delegate) { _delegate = delegate; }
    ContactAdditionRequestWindowControllerDelegate* delegate() const { return _delegate; }
    void setContact(const Zorq::AgentContact& contact);
    const Zorq::AgentContact* contact() const { return _contact.get(); }
    // A sheet on that window.
    void showForWindow(QWidget* window);

private:
    ContactAdditionRequestWindowControllerDelegate* _delegate = nullptr;
    std::unique_ptr<Zorq::AgentContact> _contact;
};

class ContactInfoQuestionnaireWindow final : public ContactRecordWindow {
public:
    ContactInfoQuestionnaireWindow();
    void setContactInfo(const Zorq::AgentContactInfo& info);
    void setContact(const Zorq::AgentContact& contact);
};

class SearchContactParamsWindowController final : public ContactRecordWindow {
public:
    SearchContactParamsWindowController();
    // The accounts offered as search tabs.
    void setAccountConnections(const QList<AccountConnection*>& accounts);
    const QList<AccountConnection*>& accountConnections() const { return _accounts; }

private:
    QList<AccountConnection*> _accounts;
};

class VisibilityListsWindowController final : public ContactRecordWindow {
public:
    VisibilityListsWindowController();
};
