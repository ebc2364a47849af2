#pragma once
// The profiles one account's search found: photo, name with status, e-mail
// or number, sex, age, and per row buttons to add the person and to open the
// profile (a double click opens it too). Photos are asked for the visible
// rows only, once per row, in one pass 0.5 s after the last row drawn.
//
// The window keeps its own copies of the profiles and finds its account by
// id, so a gone account leaves add and profile doing nothing.
#include "CoreLogic/AvatarSubsystem/AvatarManagerEventDelegate.h"
#include "Classes/Desktop/Views/OwnedWindow.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class AccountConnection;
class ManagerOfAdditionTheContact;
class QAbstractItemModel;
class QLabel;
class QModelIndex;
class QPushButton;
class QTableView;
class QTimer;
class QWidget;
class SearchContactParamsWindowController;

namespace Desktop {
class ContactWindowsServices;
}

namespace Zorq {
class AgentContactInfo;
class AgentContactInfos;
}  // namespace Zorq

class SearchResultsListDataItem {
public:
    explicit SearchResultsListDataItem(const Zorq::AgentContactInfo* contact) : _contact(contact) {}
    // Not owned: one of the window's own profiles.
    const Zorq::AgentContactInfo* contact() const { return _contact; }
    bool isNeedRequestAvatar() const { return _needRequestAvatar; }
    void setIsNeedRequestAvatar(bool need) { _needRequestAvatar = need; }

private:
    const Zorq::AgentContactInfo* _contact;
    bool _needRequestAvatar = true;
};

class ContactsSearchResultsWindowController final : public QObject,
                                                    public Desktop::OwnedWindow<QWidget>, public AvatarManagerEventDelegate {
    Q_OBJECT
public:
    enum Column : int { kPhoto, kName, kEmail, kSex, kAge, kAction, kForm, kColumnCount };
    // Asks for a photo (id, avatar type); by default the application's avatar manager.
    using AvatarRequester = std::function<void(const QString& id, int avatarType)>;

    explicit ContactsSearchResultsWindowController(Desktop::ContactWindowsServices& services, QObject* parent = nullptr);
    ~ContactsSearchResultsWindowController() override;
    void showWindow();

    // Copies the profiles.
    void setContactInfos(const Zorq::AgentContactInfos* infos);
    const Zorq::AgentContactInfos* contactInfos() const { return _contactInfos.get(); }
    void setConnection(AccountConnection* account);
    AccountConnection* connection() const;
    // Not owned.
    void setParentWindowController(SearchContactParamsWindowController* parent);
    SearchContactParamsWindowController* parentWindowController() const;
    void setAvatarRequester(AvatarRequester requester) { _avatarRequester = std::move(requester); }

    // Null outside the list.
    const Zorq::AgentContactInfo* getContactWithIndex(int row) const;
    // What a column shows for a row (text, or the sex column's image).
    QVariant objectValue(int column, int row) const;
    static QImage imageWithSex(int sex);
    QString accountName() const;

    // ---- actions ----
    void addContactAction(int row);
    void openFormAction(int row);
    void newSearchAction();
    void closeAction();
    void requestAvatars();

    void amDidFinishRequest(bool success, const QString& email, int avatarType) override;
    // The visible row whose profile has that e-mail, else -1.
    int visibleRowWithEmail(const QString& email) const;

    // ---- the window's parts, for the tests ----
    QTableView* tableView() const { return _tableView; }
    QAbstractItemModel* model() const;
    QLabel* countContactsInfoLabel() const { return _countContactsInfoLabel; }
    QPushButton* newSearchButton() const { return _newSearchButton; }
    QPushButton* cancelButton() const { return _cancelButton; }
    bool isAvatarPassPending() const;
    ManagerOfAdditionTheContact* additionContactManager() const { return _additionContactManager.get(); }
    const std::vector<SearchResultsListDataItem>& rows() const { return _contacts; }

private:
    // What the window asks of the application.
    Desktop::ContactWindowsServices& _services;
    class Model;
    void windowDidLoad() override;
    void fitNameColumn();
    void willDisplayPhoto(class SelectableCell& cell, const QModelIndex& index);
    void clicked(const QModelIndex& index);
    std::pair<int, int> visibleRows() const;

    std::unique_ptr<Zorq::AgentContactInfos> _contactInfos;
    std::vector<SearchResultsListDataItem> _contacts;
    QString _connectionId;
    QPointer<SearchContactParamsWindowController> _parentWindowController;
    std::unique_ptr<ManagerOfAdditionTheContact> _additionContactManager;
    AvatarRequester _avatarRequester;
    bool _avatarListening = false;
    Model* _model = nullptr;
    QTimer* _avatarTimer = nullptr;
    QTableView* _tableView = nullptr;
    QLabel* _countContactsInfoLabel = nullptr;
    QPushButton* _newSearchButton = nullptr;
    QPushButton* _cancelButton = nullptr;
};
