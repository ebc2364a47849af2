/*
 * Builds the signed-out panel as one column, a sentence followed by four links, and handles the
 * sign-in link itself. That link alone gets this object as its delegate, so its click comes to
 * didHyperlinkClick, which starts work in the shell. The other three carry page addresses from
 * WebPagesSettings, two of them chosen by the current language.
 */
#include "ContactListNonAuthorizedViewController.h"

#include "Classes/Desktop/Views/DesktopShell.h"
#include "Classes/Desktop/Views/WebPages.h"

#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/DataModel/ZorqString.h"

#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString kOwnScheme = QStringLiteral("zorq");

// Beyond this the panel's sentence wraps.
constexpr int kWrapWidth = 260;

}  // namespace

ContactListNonAuthorizedViewController::ContactListNonAuthorizedViewController(DesktopShell& shell, QWidget* parent)
    : _shell(shell), _view(new QWidget(parent))
{
    _view->setObjectName(QStringLiteral("ContactListNonAuthorizedView"));
    auto* layout = new QVBoxLayout(_view);
    layout->setAlignment(Qt::AlignHCenter);
    _enterStatusLabel = new QLabel(Zorq::loc(QStringLiteral("EnterStatusLabelCaption")), _view);
    _enterStatusLabel->setAlignment(Qt::AlignCenter);
    _enterStatusLabel->setWordWrap(true);
    // A centred layout gives a wrapping label its narrowest width: a short
    // sentence would break in two. It wraps only when it is really long.
    _enterStatusLabel->setMinimumWidth(
        std::min(_enterStatusLabel->fontMetrics().horizontalAdvance(_enterStatusLabel->text()) + 8, kWrapWidth));
    layout->addWidget(_enterStatusLabel);
    // Adds the labels in call order, which is their order on the panel; _view is their parent and
    // deletes them.
    const auto link = [this, layout](const char* key, const QUrl& url) {
        auto* label = new HyperLinkLabel(Zorq::loc(QLatin1String(key)), _view);
        label->setHyperLinkUrl(url);
        layout->addWidget(label, 0, Qt::AlignHCenter);
        return label;
    };
    const WebPagesSettings& pages = WebPagesSettings::current();
    const QString language = AgentDataHolder::currentLanguage();
    _loginLabel = link("LoginLabelCaption", QUrl(kOwnScheme + QStringLiteral("://login")));
    _loginLabel->setLinkDelegate(this);
    _registerLabel = link("RegisterLabelCaption", pages.signUp());
    _supportLabel = link("SupportLabelCaption", pages.support(language));
    _helpLabel = link("HelpLabelCaption", pages.help(language));
}

ContactListNonAuthorizedViewController::~ContactListNonAuthorizedViewController()
{
    // The view goes while this object is still whole, because the sign-in label refers to it as
    // its link delegate.
    _view.reset();
}

QWidget* ContactListNonAuthorizedViewController::view() const
{
    return _view;
}

bool ContactListNonAuthorizedViewController::didHyperlinkClick(HyperLinkLabel*, const QUrl& url)
{
    // Only the scheme is compared, so the rest of the address plays no part; false reports the
    // click as not handled here.
    if (url.scheme().compare(kOwnScheme, Qt::CaseInsensitive) != 0)
        return false;
    _shell.beginWork();
    return true;
}

ContactListView::ContactListView(QWidget* parent) : QWidget(parent)
{
    // The name lets style sheets and findChild pick out this container.
    setObjectName(QStringLiteral("ContactListView"));
}
