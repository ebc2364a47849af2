/*
 * Runs the contact list's toolbar: three checkable segments for sounds, avatars and online-only, a
 * button with the display menu, and a search field. The constructor only creates the widgets;
 * awakeFromNib must follow to create the menu processor, place the toolbar in the window and
 * register for preference changes. A segment click is carried out as the menu item with the same
 * tag. The segments hold no setting of their own: after a click or a preference change they are
 * redrawn from the sound manager and the data holder.
 */
#include "ContactListToolbarViewController.h"

#include "SettingsMenuProcessor.h"

#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/ApplicationManager.h"
#include "CoreLogic/SoundManager.h"
#include "Platform/Bundle.h"
#include "Platform/Localized.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>


namespace {

// The settings tag each segment stands for, and its tooltip.
struct SegmentInfo {
    int tag;
    const char* tooltipKey;
};
// The position here is also the index into _segments and the number given to segmentClickAction,
// so the order must agree with kSoundsSegment, kAvatarsSegment and kOnlineOnlySegment, which
// choose the button to redraw.
constexpr SegmentInfo kSegments[3] = {
    {SettingsMenuProcessor::kSounds, "NotificationsSettingsSoundOnOffTitle"},
    {SettingsMenuProcessor::kAvatars, "SettingContactListShowAwatarsTitle"},
    {SettingsMenuProcessor::kOnlineOnly, "SettingContactListShowOnlineTitle"},
};


}  // namespace

ContactListToolbarViewController::ContactListToolbarViewController(const Desktop::PaneContext& context,
                                                                   QWidget* window, QObject* parent)
    : QObject(parent), _context(context), _app(context.application), _window(window)
{
    buildView();
}

ContactListToolbarViewController::~ContactListToolbarViewController()
{
    // _registered is set only by awakeFromNib, so a toolbar that never got that far has nothing to
    // remove.
    if (_registered)
        _app.dataHolder().removeDelegate(this);
    // Both must go while _moreMenu still exists: the processor was given its raw pointer, and the
    // button inside the toolbar has it set as its menu.
    _menuProcessor.reset();
    _toolbar.reset();
}

void ContactListToolbarViewController::buildView()
{
    _toolbar.reset(new QToolBar);
    _toolbar->setObjectName(QStringLiteral("ContactListToolbar"));
    _toolbar->setMovable(false);

    _mainSegControl = new QWidget(_toolbar);
    auto* segments = new QHBoxLayout(_mainSegControl);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    for (int i = 0; i < 3; ++i) {
        _segments[i] = new QToolButton(_mainSegControl);
        _segments[i]->setCheckable(true);
        _segments[i]->setAutoRaise(false);
        // clicked comes from a user's click and not from setChecked, so redrawing the segments in
        // setSegmentImage doesn't run the action again. The index is captured by value because the
        // loop variable is gone by then.
        connect(_segments[i], &QToolButton::clicked, this, [this, i] { segmentClickAction(i); });
        segments->addWidget(_segments[i]);
    }

    // QToolButton::setMenu doesn't take ownership, so the menu is held here. It is filled now
    // because awakeFromNib hands it to the processor.
    _moreMenu = std::make_unique<QMenu>();
    SettingsMenuProcessor::fillDisplayMenu(*_moreMenu);
    _moreButton = new QToolButton(_toolbar);
    _moreButton->setPopupMode(QToolButton::InstantPopup);
    _moreButton->setMenu(_moreMenu.get());
    _moreButton->setAutoRaise(true);  // the border shows only under the pointer

    _searchField = new QLineEdit(_toolbar);
    _searchField->setClearButtonEnabled(true);
    _searchField->setMaximumWidth(QWIDGETSIZE_MAX);  // grows without limit in width
    _searchField->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ContactListToolbarViewController::awakeFromNib()
{
    _menuProcessor = std::make_unique<SettingsMenuProcessor>(_context, _moreMenu.get(), _window);
    _menuProcessor->prepareMenu();
    _moreButton->setToolTip(Platform::LocalizedString(QStringLiteral("SettingContactListMoreTitle")));
    _moreButton->setText(_moreButton->toolTip());
    // Sets the application's default font at each opening, so the menu doesn't keep an earlier
    // one.
    connect(_moreMenu.get(), &QMenu::aboutToShow, this, [this] { _moreMenu->setFont(QFont()); });

    // The order of the names is the order on the toolbar, and each must be known to
    // itemForItemIdentifier, which gives null for others.
    for (const char* identifier : {"segItem", "moreItem", "searchItem"})
        _toolbar->addWidget(itemForItemIdentifier(QString::fromLatin1(identifier)));
    // If the window is gone or is not a QMainWindow, the toolbar is still complete but is not
    // placed anywhere.
    if (auto* main = qobject_cast<QMainWindow*>(_window.data()))
        main->addToolBar(Qt::TopToolBarArea, _toolbar);

    for (int i = 0; i < 3; ++i)
        _segments[i]->setToolTip(Platform::LocalizedString(QString::fromLatin1(kSegments[i].tooltipKey)));
    prepareMoreMenuItems();
    if (!_registered) {
        _app.dataHolder().addDelegate(this);
        _registered = true;
    }
}

QWidget* ContactListToolbarViewController::itemForItemIdentifier(const QString& identifier) const
{
    if (identifier == QLatin1String("segItem"))
        return _mainSegControl;
    if (identifier == QLatin1String("moreItem"))
        return _moreButton;
    if (identifier == QLatin1String("searchItem"))
        return _searchField;
    return nullptr;
}

QToolButton* ContactListToolbarViewController::segment(int index) const
{
    // An index outside 0 to 2 gives null, so callers must check the result.
    return index >= 0 && index < 3 ? _segments[index] : nullptr;
}

QString ContactListToolbarViewController::segmentImageName(int index) const
{
    return index >= 0 && index < 3 ? _segmentImages[index] : QString();
}

void ContactListToolbarViewController::segmentClickAction(int segment)
{
    // Before awakeFromNib there is no processor, and a click changes no setting.
    if (segment < 0 || segment > 2 || !_menuProcessor)
        return;
    // Segment 1, for example, looks up the item tagged kAvatars. Going through the menu item keeps
    // one path for both ways of changing a setting.
    if (QAction* item = _menuProcessor->itemWithTag(kSegments[segment].tag))
        _menuProcessor->processMenuItemSelection(item);
    // A click checks the button by itself; the image and mark follow the switch.
    prepareMoreMenuItems();
}

void ContactListToolbarViewController::prepareMoreMenuItems()
{
    updateSoundsSegmentImage();
    updateAvatarsSegmentImage();
    updateOnlineOnlySegmentImage();
}

void ContactListToolbarViewController::setSegmentImage(int index, bool on, const char* onImage, const char* offImage)
{
    const QString name = QString::fromLatin1(on ? onImage : offImage);
    // The name is kept even when the image file isn't found, in which case the button gets an
    // empty icon.
    _segmentImages[index] = name;
    _segments[index]->setChecked(on);
    const QString path = Platform::Bundle::mainBundle().pathForImageResource(name, QStringLiteral("Images"));
    _segments[index]->setIcon(path.isEmpty() ? QIcon() : QIcon(path));
}

void ContactListToolbarViewController::updateSoundsSegmentImage()
{
    const SoundManager* sounds = _app.soundManager();
    // Without a sound manager the segment shows sounds as off.
    setSegmentImage(kSoundsSegment, sounds && sounds->enableSounds(), "SoundOnMac.png", "SoundOffMac.png");
}

void ContactListToolbarViewController::updateAvatarsSegmentImage()
{
    setSegmentImage(kAvatarsSegment, _app.dataHolder().showAvatars(), "AvatarsOnMac.png", "AvatarsOffMac.png");
}

void ContactListToolbarViewController::updateOnlineOnlySegmentImage()
{
    setSegmentImage(kOnlineOnlySegment, _app.dataHolder().showOnlineContactsOnly(), "StatusOnlineSmallMac.png",
                    "StatusOfflineSmallMac.png");
}

void ContactListToolbarViewController::enableControls(bool enable)
{
    // Disabling the container also disables the three segment buttons inside it, as Qt does for
    // child widgets.
    _mainSegControl->setEnabled(enable);
    _moreButton->setEnabled(enable);
    _searchField->setEnabled(enable);
}

void ContactListToolbarViewController::onPreferenceChanged(AgentDataHolder& store, AgentDataHolder::Property,
                                                           PreferenceValue)
{
    // Notices from another store are ignored. Which property changed isn't examined: all three
    // segments are read again, which costs little and leaves none out of step.
    if (&store == &_app.dataHolder())
        prepareMoreMenuItems();
}

QToolBar* ContactListToolbarViewController::toolbar() const
{
    return _toolbar;
}
