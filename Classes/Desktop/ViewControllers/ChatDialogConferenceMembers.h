#pragma once
// A conference chat dialog's members: the member view made at composition and
// shown in a popover that drops from the header's members button. The
// header's button state is the truth and the popover follows it; closing the
// popover any way (a click elsewhere, full screen) puts the button back.
// Main thread only.
#include "Classes/Desktop/ViewControllers/PaneContext.h"
#include "Platform/QObjectOwner.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>

class ApplicationManager;
class ChatDialogHeaderViewController;
class ConferenceMembersRequestorViewController;

namespace Zorq {
class AgentContact;
}

// A popup holding one view; closes on a click outside it, and a click on the
// anchor button only closes it (the click does not reach the button again).
class ConferenceMembersPopover final : public QWidget {
    Q_OBJECT
public:
    ConferenceMembersPopover(QWidget* content, QWidget* anchor);
    ~ConferenceMembersPopover() override;

    QWidget* anchor() const { return _anchor; }
    // Below the anchor, centred on it, kept on the anchor's screen (above it when there is no room below).
    void showRelativeToAnchor();

signals:
    void popoverDidClose();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QPointer<QWidget> _content;
    QPointer<QWidget> _anchor;
    bool _closed = false;
};

class ChatDialogConferenceMembers final : public QObject {
    Q_OBJECT
public:
    // The header tells this object when the members are to be shown; `dialogView` is the dialog's page.
    ChatDialogConferenceMembers(const Desktop::PaneContext& context, ChatDialogHeaderViewController& header,
                                QWidget& dialogView);
    ~ChatDialogConferenceMembers() override;

    // At composition, for a conference: the member view, sized to the dialog.
    void createConferenceContactsView(const Zorq::AgentContact& conference);
    ConferenceMembersRequestorViewController* conferenceContactsController() const { return _controller.get(); }

    // From the header only; opens or closes the popover as its button says.
    void showConferenceMembers(ChatDialogHeaderViewController* sender);
    ConferenceMembersPopover* conferenceMembersPopover() const { return _popover; }
    void popoverDidClose();
    void windowWillEnterFullScreen();
    void windowWillExitFullScreen();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void closePopover();

    Desktop::PaneContext _context;
    ApplicationManager& _app;
    ChatDialogHeaderViewController& _header;
    QPointer<QWidget> _dialogView;
    std::unique_ptr<ConferenceMembersRequestorViewController> _controller;
    QObjectOwner<ConferenceMembersPopover> _popover;
    QPointer<QWidget> _watchedWindow;
};
