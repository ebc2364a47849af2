/*
 * Loads a short text whose lines are a version, a download address and a log address, and reports
 * the outcome to the registered listeners. A check starts at once or after a single-shot timer;
 * either start drops the loader and the timer of the one before, so at most one of them is
 * pending. The loader answers through one of the two urlDataLoader() overloads, for data or for an
 * error. Both empty _dataLoader before they notify, and that pointer also tells whether a check is
 * running.
 */
#include "Classes/Desktop/WindowControllers/Updater/UpdatesChecker.h"


#include "CoreLogic/ApplicationManager.h"
#include "Platform/Date.h"
#include "Platform/Localized.h"
#include "Platform/StringFormat.h"

#include <QDateTime>
#include <QNetworkRequest>
#include <QTimer>

#include <algorithm>

namespace {

// The component's leading digits without leading zeros ("" for none, i.e. 0).
QStringView numberPart(QStringView component)
{
    qsizetype end = 0;
    // isDigit() also accepts digits of other scripts, so the test against 128 keeps this to ASCII.
    // "007b2" gives "7", while "beta" and "0" both give "".
    while (end < component.size() && component[end].isDigit() && component[end].unicode() < 128)
        ++end;
    QStringView digits = component.first(end);
    while (!digits.isEmpty() && digits.front() == u'0')
        digits = digits.sliced(1);
    return digits;
}

// Any length of digits compares without overflow: longer is larger, then by text.
int compareNumbers(QStringView a, QStringView b)
{
    // Leading zeros must be gone by now: "007" would otherwise beat "10" by its length.
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

}  // namespace

QUrl UpdateUrlFromLine(const QString& line)
{
    // Escape what may not stand in an address; keep what already structures it.
    const QByteArray escaped = QUrl::toPercentEncoding(line, "!#$&'()*+,/:;=?@[]~%");
    if (escaped.isEmpty())
        return {};
    // The percent sign was left alone above, so existing escapes are not doubled: "a b%20c"
    // becomes "a%20b%20c". StrictMode then refuses a stray percent sign.
    QUrl url = QUrl::fromEncoded(escaped, QUrl::StrictMode);
    // "files/app.zip" is a valid relative address to QUrl, but without a scheme it cannot be
    // fetched, so it gives an empty one.
    return url.isValid() && !url.scheme().isEmpty() ? url : QUrl();
}

UpdatesChecker::UpdatesChecker(UpdaterSettings settings, QObject* parent)
    : QObject(parent), _settings(std::move(settings))
{
}

UpdatesChecker::~UpdatesChecker()
{
    cancelLaunchTimer();
    releaseLoader();
}

QString UpdatesChecker::currentVersion() const
{
    return _settings.currentVersion.isEmpty() ? ApplicationManager::clientVersion() : _settings.currentVersion;
}

void UpdatesChecker::startCheck()
{
    cancelLaunchTimer();
    stopCheck();
    // The delegate interface is a private base, so the conversion has to happen here in a member;
    // std::make_unique could not do it.
    UrlDataLoaderDelegate* delegate = this;
    _dataLoader = std::make_unique<UrlDataLoader>(UncachedUpdateRequest(_settings.versionFileUrl(), _settings.timeoutMs),
                                                  delegate);
    _dataLoader->startDataLoading();
}

void UpdatesChecker::startCheckWithDelay(double seconds)
{
    releaseLoader();
    cancelLaunchTimer();
    _launchTimer = new QTimer(this);
    _launchTimer->setSingleShot(true);
    QTimer* timer = _launchTimer;
    connect(timer, &QTimer::timeout, this, [this, timer] {
        // Acts only for the timer that is still the current one, so a replaced timer cannot start
        // a check.
        if (timer != _launchTimer)
            return;
        cancelLaunchTimer();
        startCheck();
    });
    // 2.5 seconds become 2500 ms; a negative delay counts as 0.
    timer->start(std::max(0, int(seconds * 1000)));
}

void UpdatesChecker::stopCheck()
{
    if (_dataLoader)
        _dataLoader->stopLoading();
    releaseLoader();
}

bool UpdatesChecker::shouldStartCheck(const Platform::Date& lastCheck, const Platform::Date& now)
{
    const QDate last = lastCheck.toDateTime().toLocalTime().date();
    const QDate today = now.toDateTime().toLocalTime().date();
    // Testing for a different day, not a later one, also makes a check due when the stored date
    // lies in the future.
    return last != today;
}

bool UpdatesChecker::isLatestVersionNew(const QString& latest, const QString& current)
{
    const QStringList l = latest.split(u'.');
    const QStringList c = current.split(u'.');
    for (qsizetype i = 0; i < std::max(l.size(), c.size()); ++i) {
        const QStringView lv = i < l.size() ? numberPart(l[i]) : QStringView();
        const QStringView cv = i < c.size() ? numberPart(c[i]) : QStringView();
        // The first differing component decides: "1.10" beats "1.9" because 10 is longer than 9,
        // and "2.0" equals "2" because the missing part reads as "".
        if (const int order = compareNumbers(lv, cv); order != 0)
            return order > 0;
    }
    return false;
}

void UpdatesChecker::urlDataLoader(UrlDataLoader* loader, const QByteArray& data)
{
    // An answer from a loader that has since been replaced or dropped is ignored.
    if (loader != _dataLoader.get())
        return;
    const QString current = currentVersion();
    QString text = QString::fromUtf8(data);
    // Otherwise a carriage return would stay at the end of the version and be escaped into the
    // addresses.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const QStringList lines = text.split(u'\n');

    // Starting from the current version makes an empty or one-line answer compare as equal, hence
    // not new.
    QString latest = current;
    QUrl downloadUrl;
    QUrl logUrl;
    if (!text.isEmpty() && lines.size() >= 2) {
        downloadUrl = UpdateUrlFromLine(lines[1]);
        // An answer without a download address never counts as new.
        if (!downloadUrl.isEmpty())
            latest = lines[0];
        if (lines.size() > 2)
            logUrl = UpdateUrlFromLine(lines[2]);
    }
    if (logUrl.isEmpty())
        logUrl = _settings.defaultLogUrl();
    const bool isNew = isLatestVersionNew(latest, current);

    // The loader goes first: a listener may start a new check or drop this one.
    releaseLoader();
    _delegates.forEachLastFirst([&](UpdatesCheckerDelegate* listener) {
        listener->updatesCheckerLatestVersionGotten(this, latest, current, isNew, downloadUrl, logUrl);
    });
}

void UpdatesChecker::urlDataLoader(UrlDataLoader* loader, const UrlError& error)
{
    if (loader != _dataLoader.get())
        return;
    const QString message = Platform::StringWithFormat(Platform::LocalizedString(QStringLiteral("ErrorCheckingForUpdatesDesc")),
                                                       error.localizedDescription);
    releaseLoader();
    _delegates.forEachLastFirst([&](UpdatesCheckerDelegate* listener) {
        listener->updatesCheckerDidFail(this, message);
    });
}

void UpdatesChecker::releaseLoader()
{
    if (!_dataLoader)
        return;
    // The loader outlives this call, and perhaps this object, until the event loop deletes it;
    // without a delegate it cannot call back meanwhile.
    _dataLoader->setDelegate(nullptr);
    // The loader may be the one calling us: it goes once its call returns.
    _dataLoader.release()->deleteLater();
}

void UpdatesChecker::cancelLaunchTimer()
{
    if (!_launchTimer)
        return;
    _launchTimer->stop();
    // This also runs inside the timer's own timeout handler, where deleting it directly would
    // destroy the sender of the running signal.
    _launchTimer->deleteLater();
    _launchTimer = nullptr;
}
