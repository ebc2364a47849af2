#include "IndependentChatManagerViewController.h"

#include "CoreLogic/DataModel/AgentContact.h"

#include <QEvent>
#include <QStackedWidget>
#include <QTabBar>
#include <QWidget>

namespace {

const char* const kFullIdProperty = "chatFullId";
const char* const kConnectionIdProperty = "chatAccountConnectionId";
const char* const kContactIdProperty = "chatContactId";

}  // namespace

IndependentChatManagerViewController::IndependentChatManagerViewController(QWidget& window)
    : _window(&window), _view(new QWidget(&window))
{
    _view->setObjectName(QStringLiteral("IndependentChatManagerView"));
    // Placed by hand, not by a layout: full screen shifts the strip and the
    // pages apart, and a resize must keep that shift.
    _tabView = new QTabBar(_view);
    _tablessTabView = new QStackedWidget(_view);
    _tabView->setGeometry(0, 0, _view->width(), kTabStripHeight);
    _tablessTabView->setGeometry(0, kTabStripHeight, _view->width(), qMax(0, _view->height() - kTabStripHeight));
    _view->installEventFilter(this);
    connect(_tabView, &QTabBar::currentChanged, _tablessTabView, &QStackedWidget::setCurrentIndex);
}

IndependentChatManagerViewController::~IndependentChatManagerViewController()
{
    if (_view)
        _view->removeEventFilter(this);
}

QWidget* IndependentChatManagerViewController::view() const
{
    return _view;
}

QWidget* IndependentChatManagerViewController::window() const
{
    return _window;
}

QWidget* IndependentChatManagerViewController::openChatForContact(const Zorq::AgentContact& contact, int activationType)
{
    const QString connectionId = contact.accountId();
    if (connectionId.isEmpty())
        return nullptr;
    const QString fullId = connectionId + u'|' + contact.getId();
    int index = indexOfChat(fullId);
    if (index < 0) {
        auto* page = new QWidget;
        page->setProperty(kFullIdProperty, fullId);
        page->setProperty(kConnectionIdProperty, connectionId);
        page->setProperty(kContactIdProperty, contact.getId());
        _tablessTabView->addWidget(page);
        index = _tabView->addTab(contact.nickname().isEmpty() ? contact.getId() : contact.nickname());
    }
    if (activationType == 1)
        _tabView->setCurrentIndex(index);
    return _tablessTabView->widget(index);
}

QStringList IndependentChatManagerViewController::openedChatsContactIds() const
{
    return openedChatsContactIds({});
}

QStringList IndependentChatManagerViewController::openedChatsContactIds(const QString& accountConnectionId) const
{
    QStringList ids;
    for (int i = 0; i < _tablessTabView->count(); ++i) {
        const QWidget* page = _tablessTabView->widget(i);
        if (accountConnectionId.isEmpty() || page->property(kConnectionIdProperty).toString() == accountConnectionId)
            ids << page->property(kContactIdProperty).toString();
    }
    return ids;
}

int IndependentChatManagerViewController::numberOfChats() const
{
    return _tablessTabView->count();
}

QString IndependentChatManagerViewController::accountConnectionIdOfDialog(const QWidget& dialog)
{
    return dialog.property(kConnectionIdProperty).toString();
}

QString IndependentChatManagerViewController::contactIdOfDialog(const QWidget& dialog)
{
    return dialog.property(kContactIdProperty).toString();
}

QWidget* IndependentChatManagerViewController::selectedDialog() const
{
    return _tablessTabView->currentWidget();
}

void IndependentChatManagerViewController::closeTabViewItemForDialog(QWidget* dialog, bool)
{
    QWidget* page = dialog ? dialog : selectedDialog();
    const int index = page ? _tablessTabView->indexOf(page) : -1;
    if (index < 0)
        return;
    _tabView->removeTab(index);
    _tablessTabView->removeWidget(page);
    delete page;
}

bool IndependentChatManagerViewController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _view && event->type() == QEvent::Resize)
        layoutViews();
    return false;
}

int IndependentChatManagerViewController::indexOfChat(const QString& fullId) const
{
    for (int i = 0; i < _tablessTabView->count(); ++i) {
        if (_tablessTabView->widget(i)->property(kFullIdProperty).toString() == fullId)
            return i;
    }
    return -1;
}

// Widths follow the view; the strip keeps its place and height, the pages
// their top edge, and both reach the view's bottom.
void IndependentChatManagerViewController::layoutViews()
{
    const int width = _view->width();
    _tabView->setGeometry(0, _tabView->y(), width, kTabStripHeight);
    const int top = _tablessTabView->y();
    _tablessTabView->setGeometry(0, top, width, qMax(0, _view->height() - top));
}
