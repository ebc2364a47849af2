// The URL loader against the HTTP test peer, the blink clock, remembered
// window frames, window shaking, the draggable transparent window and where
// windows open.
#include "Classes/Desktop/Views/SplashTimerManager.h"
#include "Classes/Desktop/Views/TransparentWindow.h"
#include "Classes/Desktop/Views/UrlDataLoader.h"
#include "Classes/Desktop/Views/WindowFrameHolder.h"
#include "Classes/Desktop/Views/WindowPlacement.h"
#include "Classes/Desktop/Views/WindowVibrator.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"
#include "support/TestPeer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMouseEvent>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

namespace {

// ---- UrlDataLoader ----

struct RecordingLoaderDelegate final : UrlDataLoaderDelegate {
    QList<QByteArray> loads;
    QList<UrlError> errors;
    void urlDataLoader(UrlDataLoader*, const QByteArray& data) override { loads << data; }
    void urlDataLoader(UrlDataLoader*, const UrlError& error) override { errors << error; }
    int callbacks() const { return int(loads.size() + errors.size()); }
};

class UrlDataLoaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QJsonObject ports =
            peer.start(QStringLiteral("avatar_server.py"), {QStringLiteral("--service"), QStringLiteral("loader")});
        port = ports.value(QStringLiteral("port")).toInt();
        ASSERT_GT(port, 0);
    }
    QUrl url(const QString& path) const { return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)); }
    // Waits for the first callback, then a little longer for any stray one.
    void settle(const RecordingLoaderDelegate& delegate)
    {
        zztest::waitFor([&] { return delegate.callbacks() > 0; }, 20000);
        QTest::qWait(100);
    }

    zztest::TestPeer peer;
    int port = 0;
};

TEST_F(UrlDataLoaderTest, AnswersBecomeDataOrErrors)
{
    struct Case {
        QString path;
        QByteArray data;  // null: no data callback
        QString error;    // empty: no error callback
    };
    const Case cases[] = {
        {QStringLiteral("/body/hello"), QByteArray("hello"), {}},
        {QStringLiteral("/empty"), QByteArray(), {}},
        // Our own reason phrase, never the server's.
        {QStringLiteral("/status/404"), QByteArray(), QStringLiteral("HTTP 404: Not Found")},
        {QStringLiteral("/status/503"), QByteArray(), QStringLiteral("HTTP 503: Service Unavailable")},
        {QStringLiteral("/status/599"), QByteArray(), QStringLiteral("HTTP 599")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        RecordingLoaderDelegate delegate;
        UrlDataLoader loader(url(c.path), &delegate);
        EXPECT_TRUE(loader.isRequestForUrl(url(c.path)));
        loader.startDataLoading();
        settle(delegate);
        ASSERT_EQ(delegate.callbacks(), 1);
        if (c.error.isEmpty()) {
            ASSERT_EQ(delegate.loads.size(), 1);
            EXPECT_EQ(delegate.loads[0], c.data);
            EXPECT_EQ(delegate.loads[0].isNull(), c.data.isNull());
        } else {
            ASSERT_EQ(delegate.errors.size(), 1);
            EXPECT_EQ(delegate.errors[0].localizedDescription, c.error);
            EXPECT_EQ(delegate.errors[0].code, -1008);
            EXPECT_EQ(delegate.errors[0].domain, QStringLiteral("NSURLErrorDomain"));
        }
        EXPECT_FALSE(loader.isLoading());
    }
}

TEST_F(UrlDataLoaderTest, CancelledLoadsReportNothing)
{
    RecordingLoaderDelegate delegate;
    {
        UrlDataLoader loader(url(QStringLiteral("/slow/300/first")), &delegate);
        // Started, cancelled and started again: only the second load reports.
        loader.startDataLoading();
        QTest::qWait(50);
        loader.cancelLoad();
        loader.startDataLoading();
        // A start while loading also drops the earlier load.
        loader.startDataLoading();
        settle(delegate);
        EXPECT_EQ(delegate.loads, QList<QByteArray>{QByteArray("first")});
        EXPECT_TRUE(delegate.errors.isEmpty());
        // Destroyed while loading: silent.
        loader.startDataLoading();
    }
    QTest::qWait(400);
    EXPECT_EQ(delegate.callbacks(), 1);
}

TEST_F(UrlDataLoaderTest, StartFromAnotherThreadAndUnreachableServer)
{
    RecordingLoaderDelegate delegate;
    UrlDataLoader loader(url(QStringLiteral("/body/threaded")), &delegate);
    std::thread([&] { loader.startDataLoading(); }).join();
    settle(delegate);
    EXPECT_EQ(delegate.loads, QList<QByteArray>{QByteArray("threaded")});

    // A port nobody listens on (the peer's, after it stopped) fails with a reported error.
    RecordingLoaderDelegate refused;
    peer.~TestPeer();
    new (&peer) zztest::TestPeer;
    UrlDataLoader unreachable(url(QStringLiteral("/body/x")), &refused);
    unreachable.startDataLoading();
    settle(refused);
    ASSERT_EQ(refused.errors.size(), 1);
    EXPECT_EQ(refused.errors[0].code, UrlError::kCannotConnectToHost);
}

// ---- SplashTimerManager ----

// A timer that ticks only when told to.
class ManualTimer final : public QObject {
    Q_OBJECT
public:
    ManualTimer(QObject* parent, double interval, std::function<void(QObject*)> tick)
        : QObject(parent), interval(interval), _tick(std::move(tick))
    {
    }
    void fire() { _tick(this); }
    double interval;

private:
    std::function<void(QObject*)> _tick;
};

class SplashTimerManagerTest : public ::testing::Test {
protected:
    SplashTimerManagerTest()
        : manager([this](SplashTimerManager* owner, double interval, std::function<void(QObject*)> tick) {
              timer = new ManualTimer(owner, interval, std::move(tick));
              ++timersMade;
              return timer.data();
          })
    {
    }
    // Fires the current timer and returns the alpha a client saw.
    QList<double> ticks(int count)
    {
        QList<double> seen;
        for (int i = 0; i < count && timer; ++i) {
            timer->fire();
            seen << manager.indicationAlpha();
        }
        return seen;
    }

    QPointer<ManualTimer> timer;
    int timersMade = 0;
    SplashTimerManager manager;
};

TEST_F(SplashTimerManagerTest, AlphaAlternatesWhileSomebodyIsRegistered)
{
    QObject row;
    QList<double> seenByRow;
    int oldSelectorCalls = 0;
    manager.addSplashDelegate(&row, [&](SplashTimerManager*) { ++oldSelectorCalls; });
    manager.addSplashDelegate(&row, [&](SplashTimerManager* m) { seenByRow << m->indicationAlpha(); });
    ASSERT_TRUE(timer);
    EXPECT_EQ(timer->interval, SplashTimerManager::kInterval);
    EXPECT_EQ(timersMade, 1) << "a second registration keeps the running clock";

    EXPECT_EQ(ticks(4), (QList<double>{1.0, double(0.05f), 1.0, double(0.05f)}));
    EXPECT_EQ(seenByRow.size(), 4);
    EXPECT_EQ(oldSelectorCalls, 0) << "the second registration replaced the first";

    manager.removeSplashDelegate(&row);
    EXPECT_FALSE(manager.isRunning());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(timer) << "the last unregistration stops the clock";

    // The next registration starts again from 0.05, increasing.
    manager.addSplashDelegate(&row, [](SplashTimerManager*) {});
    EXPECT_EQ(timersMade, 2);
    EXPECT_EQ(manager.indicationAlpha(), double(0.05f));
    EXPECT_EQ(ticks(1), QList<double>{1.0});
}

TEST_F(SplashTimerManagerTest, ClientsGoneOrLeavingDuringATick)
{
    auto* forgetful = new QObject;
    int forgetfulCalls = 0;
    manager.addSplashDelegate(forgetful, [&](SplashTimerManager*) { ++forgetfulCalls; });
    QObject leaver;
    int leaverCalls = 0;
    manager.addSplashDelegate(&leaver, [&](SplashTimerManager* m) {
        ++leaverCalls;
        m->removeSplashDelegate(&leaver);
    });
    ticks(1);
    EXPECT_EQ(forgetfulCalls, 1);
    EXPECT_EQ(leaverCalls, 1);
    EXPECT_TRUE(manager.isRunning());

    // Destroyed without unregistering: never called again, and the clock stops.
    delete forgetful;
    ManualTimer* stale = timer;
    ticks(1);
    EXPECT_EQ(forgetfulCalls, 1);
    EXPECT_FALSE(manager.isRunning());

    // A tick of a timer the manager no longer holds does nothing.
    QObject late;
    int lateCalls = 0;
    manager.addSplashDelegate(&late, [&](SplashTimerManager*) { ++lateCalls; });
    if (stale && stale != timer)
        stale->fire();
    EXPECT_EQ(lateCalls, 0);
    ticks(1);
    EXPECT_EQ(lateCalls, 1);
}

// ---- WindowFrameHolder ----

class WindowFrameHolderTest : public ::testing::Test {
protected:
    WindowFrameHolderTest() : defaults(dir.filePath(QStringLiteral("defaults.plist"))) {}

    // The keys of the written user-defaults file, read by Python's plistlib.
    QStringList storedKeys()
    {
        EXPECT_TRUE(defaults.synchronize());
        QProcess python;
        zztest::endWithTest(python);
        python.start(QStringLiteral("python3"),
                     {QStringLiteral("-c"),
                      QStringLiteral("import plistlib,sys\n"
                                     "try:\n d=plistlib.load(open(sys.argv[1],'rb'))\n"
                                     "except FileNotFoundError:\n d={}\n"
                                     "print('\\n'.join(sorted(d)))"),
                      defaults.filePath()});
        // Generous: Python starts slowly on a loaded machine.
        EXPECT_TRUE(python.waitForFinished(60000));
        return QString::fromUtf8(python.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    QTemporaryDir dir;
    Platform::UserDefaults defaults;
};

TEST_F(WindowFrameHolderTest, OnlyAFrameTheUserChangedIsStored)
{
    {
        QWidget window;
        window.resize(300, 200);
        WindowFrameHolder holder(&window, QStringLiteral("ChatManagerWindowController"), {}, &defaults);
        EXPECT_EQ(holder.winFrameSaveName(), QStringLiteral("ChatManagerWindowController_WinFrame"));
        window.show();
        QCoreApplication::processEvents();
        window.close();
    }
    EXPECT_EQ(storedKeys(), QStringList());

    QRect moved;
    {
        QWidget window;
        window.resize(300, 200);
        WindowFrameHolder holder(&window, QStringLiteral("ChatManagerWindowController"), QStringLiteral("7"), &defaults);
        EXPECT_EQ(holder.winFrameSaveName(), QStringLiteral("ChatManagerWindowController_7_WinFrame"));
        window.show();
        QCoreApplication::processEvents();
        window.move(window.pos() + QPoint(40, 30));
        moved = window.geometry();
        window.close();
    }
    EXPECT_EQ(storedKeys(), QStringList{QStringLiteral("ChatManagerWindowController_7_WinFrame")});

    // The next window of that name comes back where the last one was left.
    QWidget again;
    again.resize(10, 10);
    WindowFrameHolder holder(&again, QStringLiteral("ChatManagerWindowController"), QStringLiteral("7"), &defaults);
    EXPECT_EQ(again.geometry(), moved);
}

TEST_F(WindowFrameHolderTest, SavesOnQuitAndPlacesNewWindows)
{
    QWidget window;
    window.resize(300, 200);
    WindowFrameHolder holder(&window, QStringLiteral("TabsWindowController"), {}, &defaults);
    const QRect visible = window.screen()->availableGeometry();
    EXPECT_EQ(window.geometry().center(), visible.center()) << "a new window is centred";
    window.show();
    QCoreApplication::processEvents();
    window.resize(320, 220);
    Platform::NotificationCenter::defaultCenter().post(
        QString::fromLatin1(WindowFrameHolder::kSaveCurrentUiStateNotification));
    EXPECT_EQ(storedKeys(), QStringList{QStringLiteral("TabsWindowController_WinFrame")});

    // The contact list goes to the right edge, four fifths of the visible height, at its bottom.
    QWidget list;
    list.resize(250, 100);
    WindowFrameHolder listHolder(&list, QStringLiteral("ContactListWindowController"), {}, &defaults);
    const int height = visible.height() * 4 / 5;
    EXPECT_EQ(list.geometry(), QRect(visible.right() + 1 - 250, visible.bottom() + 1 - height, 250, height));
}

// ---- WindowVibrator ----

// Records a window's offsets from its start (y-up) as it moves.
class MoveRecorder final : public QObject {
    Q_OBJECT
public:
    QWidget* window = nullptr;
    QPoint start;
    QList<QPoint>* offsets = nullptr;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Move)
            *offsets << QPoint(window->x() - start.x(), start.y() - window->y());  // y-up
        return false;
    }
};

TEST(WindowVibrator, ShakesWithinTheBoxAndEndsInPlace)
{
    QWidget window;
    window.setGeometry(200, 150, 120, 80);
    window.show();
    QCoreApplication::processEvents();
    const QPoint start = window.pos();

    // Remainders 0 and 9 are the extremes: +5 and -4 points (y-up).
    int next = 0;
    const int sequence[] = {0, 9, 19, 10, 3, 7};
    WindowVibrator vibrator(&window);
    vibrator.setDuration(0.2);
    vibrator.setStepTime(0.02);
    vibrator.setRandom([&] { return sequence[next++ % 6]; });
    QList<QPoint> offsets;
    MoveRecorder recorder;
    recorder.window = &window;
    recorder.start = start;
    recorder.offsets = &offsets;
    window.installEventFilter(&recorder);

    QSignalSpy finished(&vibrator, &WindowVibrator::finished);
    vibrator.startAnimating();
    EXPECT_TRUE(vibrator.isAnimating());
    ASSERT_TRUE(finished.wait(20000));
    EXPECT_EQ(next, 2 * (10 - 1)) << "two random numbers for each of n - 1 moves";
    ASSERT_FALSE(offsets.isEmpty());
    int minX = 0, maxX = 0, minY = 0, maxY = 0;
    for (const QPoint& o : offsets) {
        minX = std::min(minX, o.x());
        maxX = std::max(maxX, o.x());
        minY = std::min(minY, o.y());
        maxY = std::max(maxY, o.y());
    }
    EXPECT_EQ(minX, -4);
    EXPECT_EQ(maxX, 5);
    EXPECT_EQ(minY, -4);
    EXPECT_EQ(maxY, 5);
    EXPECT_EQ(window.pos(), start);
    EXPECT_FALSE(vibrator.isAnimating());

    WindowVibrator nothing(nullptr);
    nothing.startAnimating();
    EXPECT_FALSE(nothing.isAnimating());
}

// ---- TransparentWindow ----

TEST(TransparentWindow, DraggedByItsBackgroundBelowTheTopOfTheScreen)
{
    TransparentWindow window;
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(window.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_FALSE(window.canBecomeKeyWindow());
    EXPECT_TRUE(window.windowFlags() & Qt::WindowDoesNotAcceptFocus);
    window.setCanBecomeKeyWindow(true);
    EXPECT_FALSE(window.windowFlags() & Qt::WindowDoesNotAcceptFocus);

    const QRect visible = QGuiApplication::primaryScreen()->availableGeometry();
    window.setGeometry(visible.x() + 100, visible.y() + 50, 80, 60);
    window.show();
    QCoreApplication::processEvents();
    auto drag = [&](QPoint from, QPoint to) {
        QMouseEvent press(QEvent::MouseButtonPress, from, window.mapToGlobal(from), Qt::LeftButton, Qt::LeftButton,
                          {});
        QCoreApplication::sendEvent(&window, &press);
        QMouseEvent move(QEvent::MouseMove, to, window.mapToGlobal(to), Qt::NoButton, Qt::LeftButton, {});
        QCoreApplication::sendEvent(&window, &move);
    };
    const QPoint origin = window.pos();
    drag({10, 10}, {30, 20});
    EXPECT_EQ(window.pos(), origin) << "not movable until asked";
    EXPECT_EQ(window.initialLocation(), QPoint(10, 10));

    window.setIsMoved(true);
    drag({10, 10}, {30, 20});
    EXPECT_EQ(window.pos(), origin + QPoint(20, 10));
    drag({10, 10}, {10, -200});
    EXPECT_EQ(window.pos(), QPoint(origin.x() + 20, visible.top())) << "the top stops at the visible area's top";
}

// ---- WindowPlacement ----

TEST(WindowPlacement, FramesAreMovedAndShrunkTheLeastToLieInside)
{
    const QRect screen(0, 0, 1024, 600);
    const struct {
        const char* name;
        QRect frame;
        QSize minimum;
        QRect placed;
    } cases[] = {
        {"inside: left alone", {100, 100, 640, 480}, {}, {100, 100, 640, 480}},
        {"below the bottom: up", {100, 300, 640, 480}, {}, {100, 120, 640, 480}},
        {"left of the screen: right", {-50, 10, 300, 200}, {}, {0, 10, 300, 200}},
        {"taller: shrunk, at the top", {0, 0, 1000, 675}, {}, {0, 0, 1000, 600}},
        {"no smaller than its minimum", {0, 50, 1000, 675}, {800, 625}, {0, 0, 1000, 625}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Desktop::PlaceFrameWithin(c.frame, screen, c.minimum), c.placed) << c.name;
}

TEST(WindowPlacement, CascadedFramesGoApartAndStayOnTheScreen)
{
    const QRect screen(0, 24, 1024, 576);
    const struct {
        const char* name;
        QRect previous;
        QSize size;
        QRect placed;
    } cases[] = {
        {"right and down", {200, 50, 640, 480}, {640, 480}, {230, 80, 640, 480}},
        {"of another size", {200, 50, 640, 480}, {300, 200}, {230, 80, 300, 200}},
        {"past the right edge: back at the corner", {400, 24, 640, 480}, {640, 480}, {0, 24, 640, 480}},
        {"past the bottom: back at the corner", {10, 100, 640, 480}, {640, 480}, {0, 24, 640, 480}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Desktop::CascadeFrame(c.previous, c.size, screen, 30), c.placed) << c.name;
    EXPECT_EQ(Desktop::CascadeFrame({900, 500, 640, 480}, {640, 480}, QRect(), 30), QRect(930, 530, 640, 480))
        << "no area known: right and down";
}

// A window opened for the first time starts centred on the main window and on
// its screen; one the user placed keeps its place; a window reaching past the
// screen is brought inside, its least size too. Menus place themselves.
TEST(WindowPlacement, WindowsOpenOnTheMainWindowsScreen)
{
    const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget main;
    main.setGeometry(free.x() + 40, free.y() + 30, 400, 300);
    main.show();
    Desktop::WindowPlacement placement([&] { return &main; });
    QCoreApplication::instance()->installEventFilter(&placement);

    QWidget fresh;
    fresh.resize(200, 100);
    fresh.show();
    EXPECT_EQ(fresh.frameGeometry().center(), main.frameGeometry().center());

    QWidget moved;
    moved.setGeometry(free.x() + 5, free.y() + 7, 200, 100);
    moved.show();
    EXPECT_EQ(moved.geometry().topLeft(), free.topLeft() + QPoint(5, 7));
    moved.hide();
    moved.move(free.right() - 50, free.bottom() - 20);
    moved.show();
    EXPECT_TRUE(free.contains(moved.frameGeometry()));
    EXPECT_EQ(moved.frameGeometry().bottomRight(), free.bottomRight());

    QWidget huge;
    huge.resize(free.width() + 300, free.height() + 200);
    huge.show();
    EXPECT_TRUE(free.contains(huge.frameGeometry()));

    // A least size made for a larger screen gives way to the free area.
    QWidget least;
    least.setMinimumSize(free.width() + 100, 200);
    least.resize(free.width() + 100, free.height() + 50);
    least.show();
    EXPECT_TRUE(free.contains(least.frameGeometry()));
    const int frameWidth = least.frameGeometry().width() - least.width();
    EXPECT_EQ(least.minimumSize(), QSize(free.width() - frameWidth, 200));

    QWidget popup(nullptr, Qt::Popup);
    popup.setGeometry(free.right() - 10, free.y() + 10, 100, 50);
    popup.show();
    EXPECT_EQ(popup.geometry().topLeft(), QPoint(free.right() - 10, free.y() + 10));
}

}  // namespace

#include "WindowServicesTests.moc"
