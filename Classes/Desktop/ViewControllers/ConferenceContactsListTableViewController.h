#pragma once
// A table of contact copies with their avatars, one contact a row: filled
// and emptied by its owner, following the preferences and the merged list
// (contacts the list no longer holds leave the table).
#include "CoreLogic/PropertyNoticeAdaptor.h"
#include "CoreLogic/AvatarSubsystem/AvatarManagerEventDelegate.h"

#include <QHash>
#include <QObject>
#include <QPair>
#include <QPointer>

#include <functional>
#include <memory>

class ApplicationManager;
class CoreTimer;
class QTableView;
class QWidget;

namespace Zorq {
class AgentContact;
class AgentContacts;
}  // namespace Zorq

class ConferenceContactsListTableViewController final : public QObject,
                                                        public PropertyNoticeAdaptor,
                                                        public AvatarManagerEventDelegate {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 53;
    static constexpr double kAvatarRequestDelay = 0.5;

    explicit ConferenceContactsListTableViewController(ApplicationManager& app, QObject* parent = nullptr);
    ~ConferenceContactsListTableViewController() override;

    void awakeFromNib();
    QWidget* view() const;
    QTableView* tableView() const { return _tableView; }

    const Zorq::AgentContacts* contacts() const { return _contacts.get(); }
    qsizetype countContacts() const;
    // Copies; null drops the list.
    void setContacts(const Zorq::AgentContacts* contacts);
    // A copy of each contact not yet listed (same id and account) and not a conference.
    void addContact(const Zorq::AgentContact& contact);
    void addContacts(const Zorq::AgentContacts& contacts);
    void removeContact(const Zorq::AgentContact& contact);
    void removeContacts(const Zorq::AgentContacts& contacts);
    // Copies of the selected rows, in row order.
    std::unique_ptr<Zorq::AgentContacts> selectedContacts() const;
    // Runs after every selection change, once the rows are redrawn; stops when the target goes.
    void setSelectionDidChangeTarget(QObject* target, std::function<void()> selector);

    // Where avatar requests go; the application's avatar manager unless set.
    void setAvatarRequester(std::function<void(const QString& contactId, int avatarType)> requester);
    bool isAvatarRequestPending() const { return _avatarTimer != nullptr; }
    void requestAvatars();
    void reloadData();

    void onContactChanged(AccountConnection& account, const Zorq::AgentContact& contact,
                          AccountProperty property) override;
    void onPreferenceChanged(AgentDataHolder& store, AgentDataHolder::Property property,
                             PreferenceValue value) override;
    void amDidFinishRequest(bool success, const QString& email, int avatarType) override;
    void amDidAvatarUpdated(const QString& email, int avatarType) override;

private:
    class Model;
    class Delegate;
    friend class Model;
    friend class Delegate;

    // The row's photo need, recorded as a row is painted; asks for avatars a moment later.
    void rowPainted(const Zorq::AgentContact& contact, bool wantsPhoto);
    void redrawRowsOf(const QString& contactId);
    bool removeMatching(const Zorq::AgentContact& contact);

    ApplicationManager& _app;
    std::unique_ptr<QWidget> _view;
    QTableView* _tableView = nullptr;
    Model* _model = nullptr;
    std::unique_ptr<Zorq::AgentContacts> _contacts;
    // Contact id -> (the row's cell wants a photo, the avatar was requested).
    QHash<QString, QPair<bool, bool>> _contactsAvatarsNeeds;
    QPointer<QObject> _selectionTarget;
    std::function<void()> _selectionSelector;
    std::unique_ptr<CoreTimer> _avatarTimer;
    std::function<void(const QString&, int)> _avatarRequester;
    bool _awake = false;
};
