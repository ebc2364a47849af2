#pragma once
// A status the user titled himself, kept per account: an extended status URI
// with the user's title, offered in the status menus while enabled. Stored as
// {"on", "uri", "title"}; the protocol codes are not stored.
#include <QString>
#include <QVariantMap>

#include <cstdint>

class CustomOnlineStatusItemInfo final {
public:
    static constexpr int32_t kExtendedZorqCode = 6;

    CustomOnlineStatusItemInfo() = default;
    // Enabled only when "on" is true and the title is not empty.
    explicit CustomOnlineStatusItemInfo(const QVariantMap& dictionary);

    // "on" always; "uri" and "title" when set.
    QVariantMap toDictionary() const;
    // Not enabled, no URI, no title (the codes stay).
    void clear();

    bool enabled() const { return _enabled; }
    void setEnabled(bool enabled) { _enabled = enabled; }
    const QString& uri() const { return _uri; }
    void setUri(const QString& uri) { _uri = uri; }
    const QString& title() const { return _title; }
    void setTitle(const QString& title) { _title = title; }
    uint32_t code() const { return _code; }
    void setCode(uint32_t code) { _code = code; }
    int32_t zorqcode() const { return _zorqcode; }
    void setZorqcode(int32_t zorqcode) { _zorqcode = zorqcode; }

private:
    bool _enabled = false;
    QString _uri;
    QString _title;
    uint32_t _code = 0;
    int32_t _zorqcode = kExtendedZorqCode;
};
