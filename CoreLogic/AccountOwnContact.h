#pragma once
// The user's own contact and the custom statuses of one account connection.
// It owns the own contact, read from the connection folder's "contact.plist"
// on first use and written back with its status after every change (so the
// next start restores the last status), and the custom statuses, kept in the
// connection folder's "statuses.plist" (five defaults until the user edits
// them).
//
// Handed (Uses): the protocol type and the connection id the contact is made
// with, the connection folder's file read, write and path, the login the
// contact's address comes from, the status lookups and the position of a
// status in the standard list, the client's status while it is online, and the
// reporters of a change to the listeners. Main thread only.
#include "Platform/Date.h"
#include "Platform/PlistValue.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class AgentContactStatus;
class CustomOnlineStatusItemInfo;

namespace Zorq {
class AgentContact;
}  // namespace Zorq

class AccountOwnContact final {
public:
    using CustomStatusList = QList<CustomOnlineStatusItemInfo>;
    // What of the own contact changed: its status, its nickname, its micro-post or music track.
    enum class OwnReport { Status, Nickname, MicroPost };

    struct Uses {
        int32_t communicationType = 0;
        QString connectionId;
        // A file of the connection folder: nothing when absent or not a dictionary.
        std::function<std::optional<Platform::PlistDictionary>(const QString& fileName)> readConnectionFile;
        std::function<bool(const Platform::PlistDictionary&, const QString& fileName)> writeConnectionFile;
        std::function<QString(const QString& fileName)> connectionFile;
        // The login (name@domain, the name alone, or null).
        std::function<QString()> userAccount;
        // The account's status lists: by code (0 gives offline) and by URI
        // (standard list first, then the extended one); -1 when not standard.
        std::function<std::shared_ptr<AgentContactStatus>(int32_t zorqcode)> statusForZorqCode;
        std::function<std::shared_ptr<AgentContactStatus>(const QString& uri)> statusForUri;
        std::function<int32_t(const std::shared_ptr<AgentContactStatus>&)> standardStatusIndex;
        // The protocol client: online, and its status.
        std::function<bool()> isOnline;
        std::function<std::shared_ptr<AgentContactStatus>()> clientStatus;
        // Reporters to the listeners.
        std::function<void(const Zorq::AgentContact& self, OwnReport report)> ownContactChanged;
        std::function<void(const CustomStatusList& statuses)> customStatusesChanged;
    };

    explicit AccountOwnContact(Uses uses);
    ~AccountOwnContact();
    AccountOwnContact(const AccountOwnContact&) = delete;
    AccountOwnContact& operator=(const AccountOwnContact&) = delete;

    // ---- own contact ----
    // Loaded from "contact.plist" on first use; never null.
    Zorq::AgentContact* selfContact();
    // Writes "contact.plist".
    void updateSelfContact();
    // The client's status while it is online, else the stored own status.
    std::shared_ptr<AgentContactStatus> selfContactOnlineStatus();
    // Takes the status, its URI, title and position in the status list (the
    // URI and index arguments are not used); writes the file, reports the status.
    void setSelfContactOnlineStatus(const std::shared_ptr<AgentContactStatus>& status, const QString& statusUri,
                                    int32_t statusIndex);
    // Writes the file, reports the nickname.
    void setSelfContactNick(const QString& nick);
    // A null id keeps the old one; reports the micro-post.
    void setSelfContactBlogId(const QString& blogId, const std::optional<Platform::Date>& time,
                              const QString& text);
    // Empty clears the track; reported as the micro-post.
    void setSelfContactMusicTrackName(const QString& track);

    // ---- custom statuses ("statuses.plist") ----
    // The stored ones, or five defaults while none are stored.
    CustomStatusList customOnlineStatuses() const;
    // Writes the file (without "list" when empty) and reports the list.
    void setCustomOnlineStatuses(const CustomStatusList& statuses);
    // The user has edited them once: the file exists.
    bool wasCustomOnlineStatusesChanged() const;

private:
    Uses _uses;
    std::unique_ptr<Zorq::AgentContact> _selfContact;
};
