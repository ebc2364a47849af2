/*
 * Makes top-level windows that show a few text fields, one per line, in a label whose text the
 * mouse can select. The base class builds the window and its label; a subclass passes the name,
 * used as both object name and title, and hands over the lines.
 */
#include "ContactManagementWindows.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/DataModel/AgentContact.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

ContactRecordWindow::ContactRecordWindow(const QString& name) : _window(new QWidget(nullptr, Qt::Window))
{
    _window->setObjectName(name);
    _window->setWindowTitle(name);
    // Closing only hides the window, so showWindow() can bring it back.
    _window->setAttribute(Qt::WA_DeleteOnClose, false);
    _label = new QLabel(_window);
    _label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* layout = new QVBoxLayout(_window);
    layout->addWidget(_label);
}

ContactRecordWindow::~ContactRecordWindow()
{
    delete _window.data();
}

QWidget* ContactRecordWindow::window() const
{
    return _window;
}

QString ContactRecordWindow::shownText() const
{
    return _label->text();
}

void ContactRecordWindow::showWindow()
{
    _window->show();
    _window->raise();
}

void ContactRecordWindow::setShownLines(const QStringList& lines)
{
    _label->setText(lines.join(QLatin1Char('\n')));
}

QStringList ContactRecordWindow::contactLines(const Zorq::AgentContact& contact)
{
    return {contact.nickname(), contact.getId(), contact.accountId()};
}

SearchContactParamsWindowController::SearchContactParamsWindowController()
    : ContactRecordWindow(QStringLiteral("SearchContactParamsWindowController"))
{
}

void SearchContactParamsWindowController::setAccountConnections(const QList<AccountConnection*>& accounts)
{
    // Only the pointers are kept; nothing here deletes the accounts. An empty list blanks the
    // text.
    _accounts = accounts;
    QStringList lines;
    for (const AccountConnection* account : accounts)
        lines << account->accountConnectionId();
    setShownLines(lines);
}
