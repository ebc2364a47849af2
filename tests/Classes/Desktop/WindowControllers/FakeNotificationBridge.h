#pragma once
// Stand-ins for the session's notification server and the system's events.
#include "Platform/DBusNotifications.h"
#include "Platform/DBusSystemEvents.h"

#include <QList>
#include <QMap>
#include <QStringList>

namespace wintest {

// Records every post and, as the server does, gives a post under an
// identifier still shown that notice's id. Tests click and expire notices.
class FakeNotificationBridge final : public Platform::DesktopNotificationBridge {
public:
    bool isRunning() override { return running; }
    void post(const Platform::DesktopNotice& notice) override
    {
        posts << notice;
        if (!shown.contains(notice.identifier))
            shown.insert(notice.identifier, nextId++);
    }
    void close(const QString& identifier) override
    {
        closedIdentifiers << identifier;
        shown.remove(identifier);
    }
    QStringList shownIdentifiers() const override { return shown.keys(); }

    void click(const QString& identifier) { clicked(shown.value(identifier), identifier); }
    void expire(const QString& identifier)
    {
        const uint32_t id = shown.take(identifier);
        closed(id, identifier, true);
    }
    // Titles and bodies of the posts, "title|body".
    QStringList texts() const
    {
        QStringList lines;
        for (const Platform::DesktopNotice& n : posts)
            lines << n.title + u'|' + n.body;
        return lines;
    }

    bool running = true;
    QList<Platform::DesktopNotice> posts;
    QMap<QString, uint32_t> shown;
    QStringList closedIdentifiers;
    uint32_t nextId = 1;
};

class FakeSystemEvents final : public Platform::SystemEventsSource {
public:
    void releaseSleepDelay() override { ++releases; }
    int releases = 0;
};

}  // namespace wintest
