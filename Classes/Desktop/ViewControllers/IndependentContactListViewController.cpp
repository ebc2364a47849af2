#include "IndependentContactListViewController.h"

#include <QWidget>

IndependentContactListViewController::IndependentContactListViewController(QWidget& window)
    : _window(&window), _view(new QWidget(&window))
{
    _view->setObjectName(QStringLiteral("IndependentContactListView"));
}

IndependentContactListViewController::~IndependentContactListViewController() = default;

QWidget* IndependentContactListViewController::view() const
{
    return _view;
}

QWidget* IndependentContactListViewController::window() const
{
    return _window;
}

void IndependentContactListViewController::initMembers()
{
}

void IndependentContactListViewController::initOnApplicationStart()
{
    if (_started)
        return;
    _started = true;
    initMembers();
}

void IndependentContactListViewController::resetOnMainAccountChange()
{
}
