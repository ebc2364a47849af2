#pragma once
// The people search: one tab per signed-in account (the tab bar hidden for a
// single account), each with the e-mail and form modes; Find sends the chosen
// tab's criteria to that account's protocol client. The found profiles hide
// this window and open the results window; an error shows a sheet. With
// keeping on, every tab's criteria go to its account's search file on Find and
// come back when the window next opens.
//
// The accounts are a snapshot taken at opening; one the application has
// since let go is skipped. While the chosen account is offline the window
// says it cannot search, and Find sends nothing; a search under way when the
// account goes offline ends there. A shown results window stays alive until it
// closes; a closed one is released when this window comes forward again.
#include "CoreLogic/CommunicationManagerDelegate.h"
#include "CoreLogic/PropertyNoticeAdaptor.h"
#include "Classes/Desktop/Views/OwnedWindow.h"
#include "Platform/QObjectOwner.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <memory>

class AccountConnection;
class ContactsSearchResultsWindowController;
class QCheckBox;
class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QWidget;
class SearchContactOptionsViewController;

namespace Desktop {
class ContactWindowsServices;
}

class SearchContactParamsWindowController final : public QObject,
                                                  public Desktop::OwnedWindow<QWidget>,
                                                  public PropertyNoticeAdaptor,
                                                  public CommunicationManagerDelegate {
    Q_OBJECT
public:
    explicit SearchContactParamsWindowController(Desktop::ContactWindowsServices& services, QObject* parent = nullptr);
    ~SearchContactParamsWindowController() override;

    // Set before the window loads; the main account first.
    void setAccountConnections(const QList<AccountConnection*>& accounts);
    const QList<AccountConnection*>& accountConnections() const { return _accountConnections; }
    // A host that owns the window (the application's window table) closes it.
    void showWindow();

    // ---- actions ----
    void findContactAction();
    void closeAction();
    int getSelectedTabIndex() const;
    // Listens to the account and its protocol client instead of the previous one (null: to none).
    void setLastSearchConnection(AccountConnection* account);
    // The results window's new search: this window comes back.
    void showAgainAfterResults();

    // ---- reactions ----
    void onAccountChanged(AccountConnection& account, const AccountNotice& notice) override;
    void onPropertyError(void* sender, int32_t propertyIndex, const QVariant& context,
                         const QString& errorMessage) override;
    void onConnectionError(CommunicationManager* client, const QString& message, bool& handled) override;
    void windowWillClose();
    void windowDidBecomeKey();
    // A field of this window took the focus.
    void checkFirstResponderForm(QWidget* field);

    // ---- the window's parts, for the tests ----
    QTabWidget* contactTabView() const { return _contactTabView; }
    QCheckBox* needSaveOptionsCheckButton() const { return _needSaveOptionsCheckButton; }
    QPushButton* findButton() const { return _findButton; }
    QPushButton* cancelButton() const { return _cancelButton; }
    QProgressBar* activityView() const { return _activityView; }
    QFrame* dividerLine() const { return _dividerLine; }
    QLabel* offlineNote() const { return _offlineNote; }
    SearchContactOptionsViewController* optionsController(int index) const { return _searchOptionsViewControllers.value(index); }
    ContactsSearchResultsWindowController* resultsWindowController() const;
    bool isSendSearchRequest() const { return _isSendSearchRequest; }
    AccountConnection* lastSearchConnection() const { return _lastSearchConnection; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // What the window asks of the application.
    Desktop::ContactWindowsServices& _services;
    void windowDidLoad() override;
    // The window's size as drawn for tabs, less the tab strip's share for a single account.
    void sizeWindow();
    void startSpinner();
    void stopSpinner();
    void searchFailed(const QString& description, bool playSound);
    void releaseResultsWindowController();
    // The chosen tab's account is connected; the note says so when not.
    bool updateOfflineNote();
    void connectionStateChanged();
    // An outstanding search given up: no answer is waited for any more.
    void abandonSearch();

    QList<AccountConnection*> _accountConnections;
    QList<SearchContactOptionsViewController*> _searchOptionsViewControllers;
    AccountConnection* _lastSearchConnection = nullptr;
    bool _isSendSearchRequest = false;
    QObjectOwner<ContactsSearchResultsWindowController> _resultsWindowController;
    QTabWidget* _contactTabView = nullptr;
    QCheckBox* _needSaveOptionsCheckButton = nullptr;
    QPushButton* _findButton = nullptr;
    QPushButton* _cancelButton = nullptr;
    QProgressBar* _activityView = nullptr;
    QFrame* _dividerLine = nullptr;
    QLabel* _offlineNote = nullptr;
    class ConnectionWatch;
    std::unique_ptr<ConnectionWatch> _connectionWatch;
};
