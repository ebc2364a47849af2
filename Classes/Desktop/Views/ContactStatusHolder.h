#pragma once
// The small status icon (16 x 16), status text and status tag of one contact
// of one account, or of one contact profile, kept until something changes.
// Authorization requests, new messages and typing show instead of the plain
// status, in a fixed order.
#include <QImage>
#include <QString>

#include <cstdint>

class AccountConnection;
class AgentContactStatus;

namespace Zorq {
class AgentContact;
class AgentContactInfo;
class AgentContactInfoBase;
}  // namespace Zorq

// The status text a window shows for a contact or a profile: a title of the
// peer's own as it stands, a catalogue's title (or none) in the interface's language.
QString ShownStatusTitle(const Zorq::AgentContactInfoBase& record);

class ContactStatusHolder final {
public:
    // Nothing is computed until updateStatusInfo().
    ContactStatusHolder(const Zorq::AgentContact* contact, AccountConnection* account);
    ContactStatusHolder(const Zorq::AgentContactInfo* contactInfo, AccountConnection* account);

    const Zorq::AgentContact* contact() const { return _contact; }
    void setContact(const Zorq::AgentContact* contact) { _contact = contact; }
    const Zorq::AgentContactInfo* contactInfo() const { return _contactInfo; }
    void setContactInfo(const Zorq::AgentContactInfo* info) { _contactInfo = info; }
    AccountConnection* accountConnection() const { return _accountConnection; }
    void setAccountConnection(AccountConnection* account) { _accountConnection = account; }

    bool isAuthRequest() const { return _isAuthRequest; }
    bool isTypingMessage() const { return _isTypingMessage; }
    bool hasNewMessages() const { return _hasNewMessages; }
    // Each recomputes only when the value changes.
    void setIsAuthRequest(bool value) { setNewBoolValue(value, _isAuthRequest); }
    void setIsTypingMessage(bool value) { setNewBoolValue(value, _isTypingMessage); }
    void setHasNewMessages(bool value) { setNewBoolValue(value, _hasNewMessages); }
    uint32_t lastChatMessageFlags() const { return _lastChatMessageFlags; }
    // Kept for the next update; recomputes nothing.
    void setLastChatMessageFlags(uint32_t flags) { _lastChatMessageFlags = flags; }

    void updateStatusInfo();
    void updateStatusImage();
    void updateStatusTitle();

    const QImage& statusImage() const { return _statusImage; }
    const QString& statusTitle() const { return _statusTitle; }
    // The zorqcode of the icon shown; -1 for a special icon.
    int64_t statusTag() const { return _statusTag; }
    const QString& statusImageName() const { return _statusImageName; }

    QString getStatusImagePathForContact();
    QString getStatusImagePathforContactInfo() const;
    QString getStatusTitleFromContact() const;
    QString getStatusTitleFromContactInfo() const;
    // "StatusGrayMac.png" for an empty name; a file for an absolute path; else
    // a resource image; redrawn to 16 x 16 unless 16 wide.
    static QImage loadImageFromPath(const QString& path);

private:
    void setNewBoolValue(bool value, bool& variable);

    const Zorq::AgentContact* _contact = nullptr;
    const Zorq::AgentContactInfo* _contactInfo = nullptr;
    AccountConnection* _accountConnection = nullptr;
    bool _isAuthRequest = false;
    bool _isTypingMessage = false;
    bool _hasNewMessages = false;
    uint32_t _lastChatMessageFlags = 0;
    QString _statusImageName;
    QImage _statusImage;
    QString _statusTitle;
    int64_t _statusTag = -1;
};
