#pragma once
// A delegate over the core's test fixture: a temporary data root and user
// defaults, recording protocol clients, the fake network and clock.
#include "ApplicationManagerTestSupport.h"
#include "FakeNotificationBridge.h"

#include "Classes/Desktop/WindowControllers/KelvorMacOSAppDelegate.h"
#include "CoreLogic/ApplicationManager.h"

#include <QObject>
#include <QUrl>

namespace wintest {

// The contact the delegate suites hear from, and how long they wait for a
// server or bus round trip to show.
inline const QString kAnna = QStringLiteral("anna@zorq.test");
inline constexpr int kWaitMs = 10000;

// Table cases name their tests by their `name`.
template <class Case>
std::string caseName(const testing::TestParamInfo<Case>& info)
{
    return info.param.name;
}

// Takes the links the application would hand to the browser
// (QDesktopServices::setUrlHandler(scheme, &sink, "open")).
class UrlSink : public QObject {
    Q_OBJECT
public slots:
    void open(const QUrl& url) { opened << url; }

public:
    QList<QUrl> opened;
};

// One turn of the event loop once the spacing between chats opened in the
// background has passed: the next queued chat opens, and only that one.
void nextChatOpenTurn();

struct Layout {
    bool classic = false;
};

class DelegateFixture : public apptest::ManagerFixture {
protected:
    ~DelegateFixture() override;

    // Made on first call over the fixture's folders; the preferences are
    // those of the defaults file, with the layout preference given.
    KelvorMacOSAppDelegate& delegate(Layout layout = {});
    // Laid out and launched; the main account has a stored login when asked.
    KelvorMacOSAppDelegate& launched(Layout layout, bool withLogin);
    apptest::RecordingClient& mainClientOf(KelvorMacOSAppDelegate& d) { return client(d.manager().mainAccountConnection()); }
    // The defaults file as written to disk.
    QVariantMap writtenDefaults() const;
    // The delegate goes, as at the end of the process.
    void resetDelegate() { _delegate.reset(); }

    // Owned by the delegate; set once it is made. No test reaches the session's buses.
    FakeNotificationBridge* bridge = nullptr;
    FakeSystemEvents* systemEvents = nullptr;
    // Sound types in the order they played.
    QList<int> sounds;
    // What the session's idle monitor answers.
    double idleSeconds = 0;
    // Set before the delegate is made: the real notification server client and
    // system-events source over these (private) buses instead of the fakes.
    QString notificationBusAddress;
    std::optional<Platform::DBusSystemEventsSettings> systemEventBuses;

private:
    std::unique_ptr<KelvorMacOSAppDelegate> _delegate;
};

}  // namespace wintest
