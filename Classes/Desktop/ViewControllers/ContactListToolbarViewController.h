#pragma once
// The main window's toolbar over the contact list: three switches (sounds,
// avatars, online contacts only) as one segmented control, a More button with
// the settings menu, and the search field. The switches act through the More
// menu's processor, so the segments, the menu and the list stay in step
// through the preference notices.
#include "CoreLogic/PropertyNoticeAdaptor.h"
#include "Classes/Desktop/ViewControllers/PaneContext.h"
#include "Platform/QObjectOwner.h"

#include <QObject>
#include <QPointer>

#include <memory>

class ApplicationManager;
class QLineEdit;
class QMenu;
class QToolBar;
class QToolButton;
class QWidget;
class SettingsMenuProcessor;

class ContactListToolbarViewController final : public QObject, public PropertyNoticeAdaptor {
    Q_OBJECT
public:
    enum Segment : int { kSoundsSegment = 0, kAvatarsSegment = 1, kOnlineOnlySegment = 2 };

    // `window` (not owned) gets the toolbar when it is a main window.
    ContactListToolbarViewController(const Desktop::PaneContext& context, QWidget* window, QObject* parent = nullptr);
    ~ContactListToolbarViewController() override;

    void awakeFromNib();
    // The item's widget: "segItem", "moreItem" or "searchItem"; null for any other identifier.
    QWidget* itemForItemIdentifier(const QString& identifier) const;
    void segmentClickAction(int segment);
    void prepareMoreMenuItems();
    void updateSoundsSegmentImage();
    void updateAvatarsSegmentImage();
    void updateOnlineOnlySegmentImage();
    void enableControls(bool enable);

    QToolBar* toolbar() const;
    QToolButton* segment(int index) const;
    // The bundle image a segment shows.
    QString segmentImageName(int index) const;
    QToolButton* moreButton() const { return _moreButton; }
    QLineEdit* searchField() const { return _searchField; }
    SettingsMenuProcessor* menuProcessor() const { return _menuProcessor.get(); }
    QMenu* moreMenu() const { return _moreMenu.get(); }

    void onPreferenceChanged(AgentDataHolder& store, AgentDataHolder::Property property,
                             PreferenceValue value) override;

private:
    void buildView();
    void setSegmentImage(int index, bool on, const char* onImage, const char* offImage);

    Desktop::PaneContext _context;
    ApplicationManager& _app;
    QPointer<QWidget> _window;
    QObjectOwner<QToolBar> _toolbar;
    QWidget* _mainSegControl = nullptr;
    QToolButton* _segments[3] = {};
    QString _segmentImages[3];
    QToolButton* _moreButton = nullptr;
    QLineEdit* _searchField = nullptr;
    std::unique_ptr<QMenu> _moreMenu;
    std::unique_ptr<SettingsMenuProcessor> _menuProcessor;
    bool _registered = false;
};
