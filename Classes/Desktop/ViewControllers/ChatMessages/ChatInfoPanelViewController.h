#pragma once
// The strip above a chat's messages asking the user to act on the contact's
// state: 1 an authorization request to answer, 2 a temporary contact, 3 a
// temporary contact whose messages are held back, 4 waiting for the contact's
// authorization, 5 a birthday.
#include "Classes/Desktop/ViewControllers/ChatMessages/ChatMessagesServices.h"

#include <QWidget>

#include <memory>

class AccountConnection;
class QLabel;
class QPushButton;

namespace Zorq {
class AgentContact;
}

namespace Desktop {

class ChatInfoPanelViewController final : public QWidget {
    Q_OBJECT
public:
    enum PanelType { kNone = 0, kAuthRequest = 1, kTemporary = 2, kDisallowed = 3, kWaitingAuth = 4, kBirthday = 5 };

    explicit ChatInfoPanelViewController(const Desktop::ChatMessagesContext& context, QWidget* parent = nullptr);
    ~ChatInfoPanelViewController() override;

    static int requiredPanelTypeForContact(const AgentDataHolder& preferences, const Zorq::AgentContact& contact,
                                           AccountConnection* account);
    // A closed birthday panel comes back for the contact.
    static void resetClosedPanelsCacheForContact(const Zorq::AgentContact& contact);

    // The contact is the message list's copy, not owned.
    void setContact(const Zorq::AgentContact* contact, AccountConnection* account);
    const Zorq::AgentContact* contact() const { return _contact; }
    int panelType() const { return _panelType; }
    void setPanelType(int type);
    void updateNick();
    void enableControls(bool enabled);
    QString captionText() const;
    // The buttons of the current type, in order.
    QList<QPushButton*> buttons() const;

    // ---- actions ----
    void authorizeAction();
    void requestAuthAction();
    void rejectAuthRequestAction();
    void spamAction();
    void openMessagesAction();
    void openAntiSpamAction();
    void closePanelAction();

private:
    Desktop::ChatMessagesContext _context;
    void createRequiredView();

    const Zorq::AgentContact* _contact = nullptr;
    AccountConnection* _account = nullptr;
    int _panelType = kNone;
    bool _controlsEnabled = true;
    QWidget* _currentView = nullptr;
    QLabel* _captionLabel = nullptr;
};

}  // namespace Desktop
