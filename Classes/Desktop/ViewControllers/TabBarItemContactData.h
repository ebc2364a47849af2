#pragma once
// What a chat tab shows and is found by: the chat's full id ("<account
// connection id>|<contact id>"), its icon, the counter of unread messages and
// requests, and the icon's transparency while the tab blinks.
#include <QImage>
#include <QString>

#include <cstdint>
#include <utility>

class TabBarItemContactData final {
public:
    TabBarItemContactData(QString contactFullId, QString contactId)
        : _contactFullId(std::move(contactFullId)), _contactId(std::move(contactId))
    {
    }

    static QString fullIdOf(const QString& accountConnectionId, const QString& contactId)
    {
        return accountConnectionId + u'|' + contactId;
    }

    const QString& contactFullId() const { return _contactFullId; }
    const QString& contactId() const { return _contactId; }
    const QImage& icon() const { return _statusImage; }
    void setIcon(const QImage& icon) { _statusImage = icon; }
    int32_t objectCount() const { return _unreadCount; }
    void setObjectCount(int32_t count) { _unreadCount = count; }
    double iconAlpha2() const { return _iconAlpha; }
    void setIconAlpha2(double alpha) { _iconAlpha = alpha; }
    bool useIconAlpha() const { return _useIconAlpha; }
    void setUseIconAlpha(bool v) { _useIconAlpha = v; }
    // What the tab strip draws the icon with, at float precision.
    float iconAlpha() const { return static_cast<float>(_iconAlpha); }

    // A tab is found by its chat's full id as well as by another tab's data.
    bool isEqual(const QString& fullId) const { return _contactFullId.compare(fullId) == 0; }
    bool isEqual(const TabBarItemContactData& other) const { return &other == this || isEqual(other._contactFullId); }

private:
    QString _contactFullId;
    QString _contactId;
    QImage _statusImage;
    int32_t _unreadCount = 0;
    double _iconAlpha = 1.0;
    bool _useIconAlpha = false;
};
