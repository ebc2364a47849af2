#pragma once
// The links the application opens for an account: the web services through
// single sign-on (a key asked of the account's client, the link opened
// without it after a wait), the contacts' micro-posts, and the application's
// own links in a chat (resend a message, open or answer a micro-post). It is
// handed the accounts by connection id and the application's way to open a
// link (which the windowed and the headless application replace); the
// decisions are ApplicationRules.h's. Main thread only.
#include "CoreLogic/DataModel/KeyValuePair.h"

#include <QMap>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AccountConnection;
class CoreTimer;
class QUrl;

namespace Zorq {
class AgentContact;
}

class ApplicationLinks final {
public:
    // Link methods: open as it stands, or through single sign-on.
    enum : int32_t { kOpenUrlDirectly = 101, kOpenUrlWithAuth = 102 };

    struct Settings {
        // "%S_URL", "%S_LOGIN", "%S_KEY" and "%S_VER" are replaced (singleSignOnUrlOf).
        QString authUrlTemplate;
        QString socialNetworkHost;
        double authKeyFallbackDelay = 5.0;  // seconds
    };

    struct Uses {
        // Null for a connection the application does not have (any more).
        std::function<AccountConnection*(const QString& connectionId)> account;
        // The application opens the link (confirmAndOpenUrl), which comes back
        // to clicked() with the method and the one it was first asked with.
        std::function<void(const QUrl& url, int32_t method, int32_t oldMethod, const QString& connectionId)> open;
        // A key, or its absence, ended the activity the request showed.
        std::function<void()> hideActivity;
        // The micro-post reply editor, opened on the contact's post.
        std::function<void(const QString& param, const Zorq::AgentContact& contact, AccountConnection* account)>
            replyToBlog;
    };

    ApplicationLinks(Settings settings, Uses uses);
    ~ApplicationLinks();
    ApplicationLinks(const ApplicationLinks&) = delete;
    ApplicationLinks& operator=(const ApplicationLinks&) = delete;

    // The application's part of opening a link: noted as the last clicked,
    // and a single sign-on link goes through it.
    void clicked(const QUrl& url, int32_t method, const QString& connectionId);
    // Asks the account's client for a key (or uses the one given) and opens
    // the target through single sign-on; without a key after the delay the
    // link opens all the same.
    void openWithSignOn(const QString& target, const QString& connectionId, const QString& authKey);
    // The key the account's client reported (null: the request failed).
    void processAuthKey(const QString& key, AccountConnection* account);
    // The contact's micro-post of the id; without one, its last.
    void openDruvoForContactBlog(const Zorq::AgentContact& contact, const QString& postId);
    void openDruvoForContactBlog(const Zorq::AgentContact& contact);
    // True when the link is the application's own ("zorq" scheme) and was consumed.
    bool checkUrlAndPerformZorqCommand(const QUrl& url, const QString& connectionId, const QString& contactId,
                                       const QString& param);
    // The account went offline: its request for a key is void.
    void dropPendingUrl(const QString& connectionId) { _pendingUrls.remove(connectionId); }

    const std::optional<KeyValuePair>& lastClickedUrl() const { return _lastClickedUrl; }
    QString pendingUrl(const QString& connectionId) const { return _pendingUrls.value(connectionId); }

private:
    void openNow(const QString& target, AccountConnection& account, const QString& authKey);

    Settings _settings;
    Uses _uses;
    QMap<QString, QString> _pendingUrls;  // by connection id
    std::optional<KeyValuePair> _lastClickedUrl;
    std::unique_ptr<CoreTimer> _authTimer;
    // Replaced by a later request, not cancelled: earlier ones fire as well.
    std::vector<std::unique_ptr<CoreTimer>> _authFallbackTimers;
};
