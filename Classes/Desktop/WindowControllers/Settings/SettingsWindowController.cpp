/*
 * Builds the preferences window and moves between its six pages. windowDidLoad lays out the tool
 * bar, the page area and the buttons, then creates the pages, parks them hidden under the page
 * area and brings General to the front; selecting a page relies on the actions and panes it sets
 * up. Tool bar clicks, selectPage and selectNextOrPrevPage meet in selectTabWithIndex, while
 * Apply, OK and closing meet in applyAction. The page table, actions, panes and sizes are parallel
 * arrays indexed by the Page enum.
 */
#include "SettingsWindowController.h"

#include "AccountsSettingsViewController.h"
#include "AntispamSettingsViewController.h"
#include "ContactListSettingsViewController.h"
#include "GeneralSettingsViewController.h"
#include "MessagesListSettingsViewController.h"
#include "NotificationsSettingsViewController.h"
#include "SettingsHost.h"

#include "Classes/Desktop/Views/ControlUtils.h"
#include "CoreLogic/DataModel/ZorqString.h"

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QPushButton>
#include <QToolBar>
#include <QVBoxLayout>

namespace {

// The identifier becomes the action's object name; labelKey is looked up with Zorq::loc when the
// window is built.
struct PageInfo {
    const char* identifier;
    const char* labelKey;
};
// The order must follow the Page enum: index i picks the caption here and the pane in _panes, so a
// swapped entry would put one page's caption over another page.
constexpr PageInfo kPages[SettingsWindowController::kPageCount] = {
    {"General", "GeneralCaption"},   {"Accounts", "AccountsCaption"},     {"ContactList", "ContactListCaption"},
    {"Messages", "MessagesCaption"}, {"Notifications", "NotifiesCaption"}, {"AntiSpam", "AntispamCaption"},
};
// Pages with wrapped texts would ask for one long line.
constexpr int kMaxPageWidth = 520;

// Caps the width at 520 unless the pane's own minimum is wider. A pane hinting 700 x 300 with
// minimum width 400 becomes 520 wide; with minimum width 600 it stays at 700.
QSize initialSize(const QWidget& pane)
{
    QSize size = pane.sizeHint().expandedTo(pane.minimumSize());
    if (size.width() > kMaxPageWidth && pane.minimumSize().width() <= kMaxPageWidth) {
        size.setWidth(kMaxPageWidth);
        // Wrapped text needs more lines in a narrower pane, so the height may grow to fit the
        // capped width but never shrinks below the hint.
        if (pane.hasHeightForWidth())
            size.setHeight(std::max(size.height(), pane.heightForWidth(kMaxPageWidth)));
    }
    return size;
}

// The window: closing it saves the pages first.
class SettingsWindow final : public QWidget {
    Q_OBJECT
public:
    // The controller is kept by reference and is called during closing, so it must still exist
    // whenever the window closes.
    explicit SettingsWindow(SettingsWindowController& controller) : _controller(controller) {}

protected:
    void closeEvent(QCloseEvent* event) override
    {
        // An OK click arrives here too, after saveAction has applied the pages, so save can run
        // twice on one page during a single closing.
        if (_controller.windowShouldClose())
            event->accept();
        else
            event->ignore();
    }

private:
    SettingsWindowController& _controller;
};

}  // namespace

SettingsWindowController::SettingsWindowController(SettingsHost& host, SettingsWindowLayout layout)
    : _host(host), _layout(layout)
{
}

SettingsWindowController::~SettingsWindowController() = default;

std::unique_ptr<QWidget> SettingsWindowController::windowDidLoad()
{
    auto window = std::make_unique<SettingsWindow>(*this);
    // Ownership goes to the caller with the return value; this pointer only lets window() and
    // saveAction reach the window.
    _window = window.get();
    window->setObjectName(QStringLiteral("SettingsWindowController"));
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 8);

    _toolBar = new QToolBar(window.get());
    _toolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    _toolBar->setMovable(false);
    auto* group = new QActionGroup(_toolBar);
    group->setExclusive(true);
    for (int i = 0; i < kPageCount; ++i) {
        QAction* action = _toolBar->addAction(Zorq::loc(QString::fromLatin1(kPages[i].labelKey)));
        action->setObjectName(QString::fromLatin1(kPages[i].identifier));
        action->setCheckable(true);
        group->addAction(action);
        // triggered comes from a user's activation and not from setChecked, so checking an action
        // in code does not run this slot. The index is captured by value because i changes with
        // the loop.
        connect(action, &QAction::triggered, this, [this, i] { selectTabWithIndex(i); });
        _actions[i] = action;
    }
    layout->addWidget(_toolBar);
    // The page in front is the only one in the layout, so that the window's
    // smallest size is that page's (a stack counts every page).
    _tabView = new QWidget(window.get());
    _tabView->setObjectName(QStringLiteral("tabView"));
    auto* pageLayout = new QVBoxLayout(_tabView);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    // Stretch 1 gives spare height to the page area, leaving the tool bar and button row at their
    // own heights.
    layout->addWidget(_tabView, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(8, 0, 8, 0);
    buttons->addStretch();
    // In the direct layout no Apply button is made, and applyButton() stays null.
    if (!_layout.applyDirectly) {
        _applyButton = new QPushButton(Zorq::loc(QStringLiteral("ApplyCaption")), window.get());
        connect(_applyButton, &QPushButton::clicked, this, &SettingsWindowController::applyAction);
        buttons->addWidget(_applyButton);
    }
    _okButton = new QPushButton(Zorq::loc(_layout.applyDirectly ? QStringLiteral("CloseButtonCaption")
                                                                : QStringLiteral("OKCaption")),
                                window.get());
    _okButton->setDefault(true);
    ControlUtils::clickDefaultOnEnter(window.get());
    connect(_okButton, &QPushButton::clicked, this, &SettingsWindowController::saveAction);
    buttons->addWidget(_okButton);
    layout->addLayout(buttons);

    window->setWindowTitle(Zorq::loc(QStringLiteral("ProgramSettingsCaption")));
    ControlUtils::closeOnEscape(window.get());  // which applies every page, as the close button does
    _host.prepareWindowBackground(window.get());
    // The pages must exist before setViewsToTabView, which uses each pane without a null check,
    // and before the size loop below reads their measured sizes.
    createSettingsViewControllers();
    setViewsToTabView();
    // Room for the largest page: the window does not jump from page to page.
    QSize pages;
    // expandedTo takes the larger width and height separately: 520 x 300 and 400 x 450 give 520 x
    // 450.
    for (const QSize& size : _settingsViewControllersInitialSizes)
        pages = pages.expandedTo(size);
    _tabView->setMinimumSize(pages);
    _actions[kGeneral]->setChecked(true);
    // _selectedIndex is still -1 on a first load, so this call is not dropped as a repeat and
    // really shows the page.
    selectTabWithIndex(kGeneral);
    // The window opens with the keyboard in the page's first control.
    if (QWidget* first = ControlUtils::firstControl(getViewControllerWithIndex(kGeneral)))
        first->setFocus(Qt::OtherFocusReason);
    // Runs the layout now, so the hints read for the resize already count the page just shown.
    layout->activate();
    window->resize(window->minimumSizeHint().expandedTo(window->sizeHint()));
    return window;
}

void SettingsWindowController::createSettingsViewControllers()
{
    // Created in this order; the Messages page is never given the apply mode.
    const Page order[] = {kGeneral, kAccounts, kContactList, kMessages, kAntiSpam, kNotifications};
    for (Page page : order) {
        // A page that already exists is kept, with its store and its measured size.
        if (_panes[page])
            continue;
        SettingsViewControllerBase* pane = nullptr;
        switch (page) {
        case kGeneral: pane = new GeneralSettingsViewController(_host); break;
        case kAccounts: pane = new AccountsSettingsViewController(_host); break;
        case kContactList: pane = new ContactListSettingsViewController(_host); break;
        case kMessages: pane = new MessagesListSettingsViewController(_host); break;
        case kNotifications: pane = new NotificationsSettingsViewController(_host); break;
        case kAntiSpam: pane = new AntispamSettingsViewController(_host); break;
        default: break;
        }
        // Setting the store reloads the controls, so it comes before the measuring, which then
        // sees the filled page. It also comes before the apply mode is passed on.
        pane->setDataHolder(&_host.dataHolder());
        if (page != kMessages)
            pane->setIsToApplyDirectly(_layout.applyDirectly);
        // Stored by page, not by position in order[]: AntiSpam is built fifth but its size goes to
        // index 5.
        _settingsViewControllersInitialSizes[page] = initialSize(*pane);
        _panes[page] = pane;
    }
}

// Parenting hands the pages to the page area, so they are deleted along with the window. It does
// not put them in the layout; selectTabWithIndex does that for one page at a time.
void SettingsWindowController::setViewsToTabView()
{
    for (SettingsViewControllerBase* pane : _panes) {
        pane->setParent(_tabView);
        pane->hide();
    }
}

// Returns the same kind of name that selectPage accepts, or an empty string while no page is
// selected.
QString SettingsWindowController::currentPage() const
{
    SettingsViewControllerBase* pane = getViewControllerWithIndex(_selectedIndex);
    return pane ? QString::fromLatin1(pane->metaObject()->className()) : QString();
}

void SettingsWindowController::selectPage(const QString& className)
{
    const QByteArray name = className.toLatin1();
    for (int i = 0; i < kPageCount; ++i) {
        // inherits also matches base classes, so the name SettingsViewControllerBase would select
        // General, the first page.
        if (_panes[i] && _panes[i]->inherits(name.constData())) {
            _actions[i]->setChecked(true);
            selectTabWithIndex(i);
            return;
        }
    }
}

void SettingsWindowController::selectNextOrPrevPage(bool next)
{
    const int current = std::max(_selectedIndex, 0);
    // Wraps at both ends: from 5 forward (5 + 1) % 6 = 0, from 0 back (0 + 6 - 1) % 6 = 5. Adding
    // kPageCount keeps the value from going negative.
    const int index = next ? (current + 1) % kPageCount : (current + kPageCount - 1) % kPageCount;
    _actions[index]->setChecked(true);
    selectTabWithIndex(index);
}

// Only the page in front changes; the window keeps its size.
void SettingsWindowController::selectTabWithIndex(int index)
{
    // A click on the page already in front ends here, without taking it out of the layout and
    // back.
    if (index < 0 || index >= kPageCount || index == _selectedIndex)
        return;
    _selectedIndex = index;
    _actions[index]->setChecked(true);
    QLayout* pages = _tabView->layout();
    for (SettingsViewControllerBase* pane : _panes) {
        // removeWidget neither hides a widget nor changes its parent, hence the hide() that
        // follows; for a pane outside the layout it does nothing.
        pages->removeWidget(pane);
        pane->hide();
    }
    pages->addWidget(_panes[index]);
    _panes[index]->show();
}

SettingsViewControllerBase* SettingsWindowController::getViewControllerWithIndex(int index) const
{
    // The index -1, held before the first selection, gives null as well.
    return index >= 0 && index < kPageCount ? _panes[index] : nullptr;
}

QSize SettingsWindowController::getValueSizeForViewWithIndex(int index) const
{
    if (index < 0 || index >= kPageCount || !_panes[index])
        return {};
    return _settingsViewControllersInitialSizes[index];
}

void SettingsWindowController::applyAction()
{
    // Hidden pages are saved too, in Page order; before the pages are created this does nothing.
    for (SettingsViewControllerBase* pane : _panes) {
        if (pane)
            pane->save();
    }
}

void SettingsWindowController::saveAction()
{
    applyAction();
    if (_window)
        _window->close();
}

// The result is true on every call, so a page's save cannot keep the window open.
bool SettingsWindowController::windowShouldClose()
{
    applyAction();
    return true;
}

#include "SettingsWindowController.moc"
