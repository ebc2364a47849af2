/*
 * Leads the user through an update in one window that shows one of six views at a time: checking,
 * no updates, error, offer, download and relaunch. It listens to an UpdatesChecker handed in from
 * outside and, once a newer version is reported, creates its own UpdatesLoader, which starts only
 * when the user agrees. The finished file goes to an UpdateInstaller, whose outcome picks the last
 * view. _view holds the current step and showView() changes it, even before the window exists. The
 * labels and bars are created in loadWindow(), so code that may run earlier calls window() first.
 */
#include "Classes/Desktop/WindowControllers/UpdaterWindowController.h"

#include "Classes/Desktop/Views/ControlUtils.h"
#include "Classes/Desktop/WindowControllers/Updater/ChangeLogView.h"
#include "Platform/Localized.h"
#include "Platform/StringFormat.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace {

QString text(const char* key)
{
    return Platform::LocalizedString(QString::fromLatin1(key));
}

// The size each view is laid out for; the window follows it about its centre.
QSize viewSize(UpdaterWindowController::View view)
{
    using View = UpdaterWindowController::View;
    // Checking, NoUpdates and Relaunch share the default size.
    switch (view) {
    case View::Confirm:
        return {560, 420};
    case View::Error:
        return {440, 170};
    case View::Updating:
        return {440, 160};
    default:
        return {440, 130};
    }
}

QLabel* caption(const char* key, QWidget* parent, bool bold = false)
{
    auto* label = new QLabel(text(key), parent);
    label->setWordWrap(true);
    if (bold) {
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
    }
    return label;
}

QPushButton* button(const char* key, QWidget* parent, const char* name)
{
    auto* b = new QPushButton(text(key), parent);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

QHBoxLayout* buttonRow(std::initializer_list<QPushButton*> buttons)
{
    auto* row = new QHBoxLayout;
    // The stretch in front takes up the spare width and pushes the buttons to the far end of the
    // row.
    row->addStretch();
    for (QPushButton* b : buttons)
        row->addWidget(b);
    return row;
}

double megabytes(qint64 bytes)
{
    return double(bytes) / 1024.0 / 1024.0;
}

}  // namespace

UpdaterWindowController::UpdaterWindowController(UpdaterSettings settings, UpdaterWindowHooks hooks)
    : AccountWindowController(QString::fromLatin1(kClassName)), _settings(std::move(settings)), _hooks(std::move(hooks))
{
}

UpdaterWindowController::~UpdaterWindowController()
{
    // Both senders are detached first, so neither can call into this object while its members are
    // being destroyed.
    releaseChecker();
    if (_updatesLoader)
        _updatesLoader->removeDelegate(this);
}

std::unique_ptr<QWidget> UpdaterWindowController::loadWindow()
{
    auto window = std::make_unique<QWidget>(nullptr, Qt::Dialog);
    window->setObjectName(QStringLiteral("UpdaterWindow"));
    window->setWindowTitle(text("UpdaterCaption"));
    auto* root = new QVBoxLayout(window.get());
    // Makes one hidden page, files it in _viewWidgets under its View value and returns its layout.
    // Hidden pages take no room in the root layout, so the visible one gets the whole window.
    // Widgets created with the window as parent move to the page once they join its layout, and so
    // are shown and hidden with it.
    const auto addView = [&](View view, const char* name) {
        auto* widget = new QWidget(window.get());
        widget->setObjectName(QString::fromLatin1(name));
        widget->hide();
        root->addWidget(widget);
        _viewWidgets[int(view)] = widget;
        return new QVBoxLayout(widget);
    };

    QVBoxLayout* checking = addView(View::Checking, "checkingView");
    auto* activity = new QProgressBar;
    activity->setRange(0, 0);  // spins while shown
    checking->addWidget(caption("Updater_CheckingforUpdates", window.get(), true));
    checking->addWidget(activity);

    QVBoxLayout* noUpdates = addView(View::NoUpdates, "noUpdatesView");
    noUpdates->addWidget(caption("Updater_NoUpdatesCaption", window.get(), true));
    noUpdates->addWidget(caption("Updater_NoUpdatesText", window.get()));
    QPushButton* closeNoUpdates = button("Updater_Cancel", window.get(), "noUpdatesCloseButton");
    noUpdates->addLayout(buttonRow({closeNoUpdates}));

    QVBoxLayout* error = addView(View::Error, "errorView");
    error->addWidget(caption("Updater_Error", window.get(), true));
    _errorInfoLabel = caption("", window.get());
    _errorInfoLabel->setObjectName(QStringLiteral("errorInfoLabel"));
    error->addWidget(_errorInfoLabel);
    QPushButton* retry = button("Updater_Retry", window.get(), "retryButton");
    QPushButton* cancelRetry = button("Updater_Cancel", window.get(), "cancelRetryButton");
    error->addLayout(buttonRow({cancelRetry, retry}));

    QVBoxLayout* confirm = addView(View::Confirm, "confirmUpdatesView");
    confirm->addWidget(caption("Updater_ReadyCaption", window.get(), true));
    confirm->addWidget(caption("Updater_ReadyText", window.get()));
    // A widget can sit in only one place, so both version lines exist twice: 0 and 1 for the
    // offer, 2 and 3 for the download. Even numbers hold the current version, odd ones the latest.
    for (int i = 0; i < 4; ++i)
        _versionLabels[i] = new QLabel(window.get());
    confirm->addWidget(_versionLabels[0]);
    confirm->addWidget(_versionLabels[1]);
    _changesLogView = new ChangeLogView(window.get());
    _changesLogView->setOpenExternal([this](const QUrl& url) {
        if (_hooks.openInBrowser)
            _hooks.openInBrowser(url);
    });
    _changesLogProgressView = new QProgressBar(window.get());
    _changesLogProgressView->setRange(0, 0);
    _changesLogErrorInfoLabel = caption("", window.get());
    _changesLogErrorInfoLabel->setObjectName(QStringLiteral("changesLogErrorInfoLabel"));
    // The stretch of 1 gives the log all the extra height when the offer is enlarged.
    confirm->addWidget(_changesLogView, 1);
    confirm->addWidget(_changesLogProgressView);
    confirm->addWidget(_changesLogErrorInfoLabel);
    QPushButton* install = button("Updater_Install", window.get(), "installButton");
    QPushButton* cancelInstall = button("Updater_Cancel", window.get(), "cancelInstallButton");
    confirm->addLayout(buttonRow({cancelInstall, install}));
    // The busy bar goes whether or not the log loaded; a failure is only noted below it, and the
    // update can still be installed.
    connect(_changesLogView, &ChangeLogView::logLoaded, this, [this](bool ok, const QString& error) {
        _changesLogProgressView->hide();
        if (!ok)
            _changesLogErrorInfoLabel->setText(
                Platform::StringWithFormat(text("ErrorLoadingUpdatesLog"), error));
    });

    QVBoxLayout* updating = addView(View::Updating, "updatingView");
    updating->addWidget(_versionLabels[2]);
    updating->addWidget(_versionLabels[3]);
    _progressView = new QProgressBar(window.get());
    _progressView->setObjectName(QStringLiteral("progressView"));
    _progressInfoLabel = caption("", window.get());
    _progressInfoLabel->setObjectName(QStringLiteral("progressInfoLabel"));
    _progressCancelButton = button("Updater_Cancel", window.get(), "progressCancelButton");
    updating->addWidget(_progressView);
    updating->addWidget(_progressInfoLabel);
    updating->addLayout(buttonRow({_progressCancelButton}));

    QVBoxLayout* relaunch = addView(View::Relaunch, "relaunchView");
    QPushButton* relaunchButton = button("Updater_Relaunch", window.get(), "relaunchButton");
    relaunch->addStretch();
    relaunch->addLayout(buttonRow({relaunchButton}));

    for (QPushButton* cancel : {closeNoUpdates, cancelRetry, cancelInstall, _progressCancelButton}) {
        connect(cancel, &QPushButton::clicked, this, &UpdaterWindowController::cancelAction);
        ControlUtils::clickOnEscape(cancel);
    }
    connect(retry, &QPushButton::clicked, this, &UpdaterWindowController::retryAction);
    connect(install, &QPushButton::clicked, this, &UpdaterWindowController::downloadAction);
    connect(relaunchButton, &QPushButton::clicked, this, &UpdaterWindowController::launchUpdatedApplication);

    if (_hooks.prepareWindowBackground)
        _hooks.prepareWindowBackground(window.get());
    // A view chosen before the window existed was only recorded in _view, so its size and page are
    // applied here.
    window->resize(viewSize(_view));
    if (QScreen* screen = window->screen())
        window->move(screen->availableGeometry().center() - window->rect().center());
    _viewWidgets[int(_view)]->show();
    return window;
}

bool UpdaterWindowController::eventFilter(QObject* watched, QEvent* event)
{
    // Only the offer closes from the title bar; the others end through their buttons.
    if (watched == window() && event->type() == QEvent::Close && _view != View::Confirm &&
        event->spontaneous()) {
        event->ignore();
        return true;
    }
    return AccountWindowController::eventFilter(watched, event);
}

void UpdaterWindowController::showView(View view)
{
    // Recorded before the window is looked at, so that loadWindow() can open with the right page.
    _view = view;
    if (!isWindowLoaded())
        return;
    QWidget* w = window();
    for (QWidget* each : _viewWidgets)
        each->setVisible(each == _viewWidgets[int(view)]);
    // Grow or shrink about the centre.
    const QSize size = viewSize(view);
    // Half of each difference goes to the left and top. From 440 by 130 to 560 by 420 the
    // differences are 120 and 290, so the corner moves 60 left and 145 up; negative differences
    // move it right and down. The user can resize the offer, so odd differences occur, and ceil()
    // rounds their halves.
    const int dw = size.width() - w->width();
    const int dh = size.height() - w->height();
    if (dw || dh) {
        const QRect frame = w->geometry();
        w->setGeometry(frame.x() - int(std::ceil(dw / 2.0)), frame.y() - int(std::ceil(dh / 2.0)), size.width(),
                       size.height());
    }
    if (view == View::Confirm) {
        // Lifts the limits that setFixedSize() set for an earlier view.
        w->setMinimumSize(320, 240);
        w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    } else {
        w->setFixedSize(size);
    }
}

void UpdaterWindowController::setUpdatesChecker(UpdatesChecker* checker)
{
    // The previous checker loses its listener but is neither stopped nor deleted here. Passing
    // null just detaches it. The new checker is not started either; that is up to the caller.
    releaseChecker();
    _updatesChecker = checker;
    if (checker)
        checker->addDelegate(this);
    if (_view != View::Checking)
        showView(View::Checking);
}

bool UpdaterWindowController::canRestartCheck() const
{
    // An offer or its download blocks a new check, because another offer would replace
    // _updatesLoader and so end the download.
    if (_updatesLoader)
        return false;
    return !_updatesChecker || !_updatesChecker->isChecking();
}

void UpdaterWindowController::updateWithLatestVersion(const QString& latest, const QString& current,
                                                      const QUrl& downloadUrl, const QUrl& logUrl)
{
    // The labels used below are null until loadWindow() has run.
    window();
    const QString currentFormat = text("Updater_CurrentVersionFormat");
    const QString latestFormat = text("Updater_LatestVersionFormat");
    _versionLabels[0]->setText(Platform::StringWithFormat(currentFormat, current));
    _versionLabels[2]->setText(Platform::StringWithFormat(currentFormat, current));
    _versionLabels[1]->setText(Platform::StringWithFormat(latestFormat, latest));
    _versionLabels[3]->setText(Platform::StringWithFormat(latestFormat, latest));

    _logUrl = logUrl;
    // The bar is shown and the old error cleared before loading starts, so a logLoaded signal sent
    // during the call is not undone afterwards.
    _changesLogProgressView->show();
    _changesLogErrorInfoLabel->clear();
    _changesLogView->loadLog(logUrl);
    showView(View::Confirm);

    // The checker has given its answer, so from here on cancelAction() only has the loader to
    // stop.
    releaseChecker();
    // An earlier loader is detached before the assignment below destroys it, which also aborts its
    // request.
    if (_updatesLoader)
        _updatesLoader->removeDelegate(this);
    // Only the object is made here; nothing is fetched until downloadAction() runs.
    _updatesLoader = std::make_unique<UpdatesLoader>(downloadUrl, latest, _settings);
    _updatesLoader->addDelegate(this);
}

void UpdaterWindowController::downloadAction()
{
    // A loader exists only after updateWithLatestVersion() has built the window, so the widgets
    // below need no check of their own.
    if (!_updatesLoader)
        return;
    _progressInfoLabel->setText(text("UpdaterIsNowDownloadingInfoCaption"));
    _progressView->setRange(0, 0);
    // A finished download disabled the button, and a retry after a failed installation comes back
    // through here.
    _progressCancelButton->setEnabled(true);
    // The view changes before the start because startDownload() can report at once, when the file
    // is already there or cannot be opened. Done the other way round, this would cover the error
    // view.
    showView(View::Updating);
    _updatesLoader->startDownload();
}

void UpdaterWindowController::cancelAction()
{
    // Both calls are silent towards their listeners, so what the user sees next is decided below.
    if (_updatesChecker)
        _updatesChecker->stopCheck();
    if (_updatesLoader)
        _updatesLoader->stopDownload();
    if (_view != View::Updating) {
        close();
        return;
    }
    // A cancelled download ends in the error view instead of closing, which leaves the user a
    // retry. That retry can resume, since stopDownload() keeps the partial file.
    showError(Platform::StringWithFormat(text("ErrorLoadingUpdatesDesc"), text("ErrorLoadingUpdatesCancelledByUser")));
}

void UpdaterWindowController::retryAction()
{
    // An offered update is downloaded again; a failed check is checked again
    // (the application may have dropped its checker by then).
    if (_updatesLoader)
        downloadAction();
    else if (_hooks.checkForUpdates)
        _hooks.checkForUpdates();
}

void UpdaterWindowController::launchUpdatedApplication()
{
    // The first argument is the program itself, which is already passed as the path; mid(1) keeps
    // it from being given twice.
    if (_hooks.relaunch)
        _hooks.relaunch(QCoreApplication::applicationFilePath(), QCoreApplication::arguments().mid(1));
}

QString UpdaterWindowController::errorText() const
{
    // Before the window is built there is no label, and the text is empty.
    return _errorInfoLabel ? _errorInfoLabel->text() : QString();
}

QString UpdaterWindowController::progressText() const
{
    return _progressInfoLabel ? _progressInfoLabel->text() : QString();
}

void UpdaterWindowController::updatesCheckerLatestVersionGotten(UpdatesChecker*, const QString& latest,
                                                                const QString& current, bool isNew,
                                                                const QUrl& downloadUrl, const QUrl& logUrl)
{
    // A new version comes with a usable download address, because the checker otherwise keeps the
    // latest version equal to the current one.
    if (isNew)
        updateWithLatestVersion(latest, current, downloadUrl, logUrl);
    else
        showView(View::NoUpdates);
}

void UpdaterWindowController::updatesCheckerDidFail(UpdatesChecker*, const QString& message)
{
    showError(message);
}

void UpdaterWindowController::updatesLoaderBytesReceived(UpdatesLoader*, qint64 received, qint64 expected)
{
    // Without a known length no share can be shown, so the bar stays busy and the text gives only
    // the amount received.
    if (expected < 1) {
        _progressView->setRange(0, 0);
        _progressInfoLabel->setText(
            Platform::StringWithFormat(text("UpdaterDownloadProgressShortInfoCaption"), megabytes(received)));
        return;
    }
    // The bar counts kilobytes: an int holds any update's size that way.
    _progressView->setRange(0, int(expected / 1024));
    _progressView->setValue(int(received / 1024));
    _progressInfoLabel->setText(Platform::StringWithFormat(text("UpdaterDownloadProgressFullInfoCaption"),
                                                           megabytes(received), megabytes(expected)));
}

void UpdaterWindowController::updatesLoaderDidFinishWithFile(UpdatesLoader*, const QString& filePath)
{
    _progressView->setRange(0, 0);
    _progressInfoLabel->setText(text("UpdaterInstallingInfoCaption"));
    // There is no step for cancelling an installation, so the button stays off until the next
    // download starts.
    _progressCancelButton->setEnabled(false);
    // The pause lets the loader's callback return and gives the event loop time to draw the new
    // text. The path is captured by value because the reference may not last that long, and with
    // this object as context the call is dropped if the window controller is gone.
    QTimer::singleShot(100, this, [this, filePath] { installUpdates(filePath); });
}

void UpdaterWindowController::updatesLoaderDidFail(UpdatesLoader*, const QString& message)
{
    showError(message);
}

void UpdaterWindowController::installUpdates(const QString& filePath)
{
    // Kept as a member because the outcome arrives through a callback; a retry replaces it with a
    // fresh one.
    _installer = std::make_unique<UpdateInstaller>(_settings);
    _installer->setOpenHook(_hooks.openFile);
    QUrl signatureUrl = _updatesLoader->url();
    // The suffix goes onto the path, not onto the whole address, so a query string keeps its place
    // after it.
    signatureUrl.setPath(signatureUrl.path() + _settings.signatureSuffix);
    _installer->install(filePath, signatureUrl, [this](UpdateInstaller::Outcome outcome, const QString& message) {
        switch (outcome) {
        case UpdateInstaller::Outcome::Installed:
            showView(View::Relaunch);
            break;
        // An opened file leaves nothing to relaunch here, so the window just closes.
        case UpdateInstaller::Outcome::Opened:
            close();
            break;
        case UpdateInstaller::Outcome::Failed:
            showError(message);
            break;
        }
    });
}

void UpdaterWindowController::showError(const QString& message)
{
    // An error can arrive before the window was ever shown, and the label exists only once it is
    // built.
    window();
    _errorInfoLabel->setText(message);
    showView(View::Error);
}

void UpdaterWindowController::releaseChecker()
{
    // Only the listening ends; a running check goes on, and cancelAction() is what stops it.
    // Without a checker this does nothing, so it may be called repeatedly.
    if (_updatesChecker)
        _updatesChecker->removeDelegate(this);
    _updatesChecker = nullptr;
}
