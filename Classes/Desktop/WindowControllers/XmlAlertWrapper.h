#pragma once
// One friends'-action alert of the own service, read from its small XML
// document into the pieces of a notification: the contact it is about, a
// title, a text, an optional icon address and the link a click opens. An
// alert that misses any required piece stays invalid and shows nothing.
#include <QByteArray>
#include <QString>
#include <QUrl>

namespace Zorq {
class AgentContact;
class AgentContactList;
}

class XmlAlertWrapper final {
public:
    // Bit of a contact's allowed notifications for friends' actions.
    static constexpr uint32_t kFriendsActionBit = 0x80;

    XmlAlertWrapper(const QByteArray& xmlData, const Zorq::AgentContactList& contactList);

    bool isValid() const { return _contact != nullptr; }
    // The live contact of the list; not owned.
    const Zorq::AgentContact* contact() const { return _contact; }
    const QString& alertTitle() const { return _alertTitle; }
    const QString& alertText() const { return _alertText; }
    // Empty: the contact's own avatar.
    const QUrl& iconUrl() const { return _iconUrl; }
    const QString& clickUrl() const { return _clickUrl; }
    bool isMobileLink() const { return _isMobileLink; }

private:
    const Zorq::AgentContact* _contact = nullptr;
    QString _alertTitle;
    QString _alertText;
    QUrl _iconUrl;
    QString _clickUrl;
    bool _isMobileLink = false;
};
