#pragma once
// The panel the contact-list pane shows while nobody is signed in: a link
// that signs in (the application's own "zorq" link), and links to the
// registration, support and help pages, which open in the browser.
#include "Classes/Desktop/Views/HyperLinkLabel.h"
#include "Platform/QObjectOwner.h"

#include <QPointer>

class DesktopShell;
class QLabel;

class ContactListNonAuthorizedViewController final : public HyperLinkLabelDelegate {
public:
    explicit ContactListNonAuthorizedViewController(DesktopShell& shell, QWidget* parent = nullptr);
    ~ContactListNonAuthorizedViewController() override;
    ContactListNonAuthorizedViewController(const ContactListNonAuthorizedViewController&) = delete;
    ContactListNonAuthorizedViewController& operator=(const ContactListNonAuthorizedViewController&) = delete;

    QWidget* view() const;
    HyperLinkLabel* loginLabel() const { return _loginLabel; }
    HyperLinkLabel* registerLabel() const { return _registerLabel; }
    HyperLinkLabel* supportLabel() const { return _supportLabel; }
    HyperLinkLabel* helpLabel() const { return _helpLabel; }

    // The sign-in link begins work; the others are left to the browser.
    bool didHyperlinkClick(HyperLinkLabel* label, const QUrl& url) override;

private:
    DesktopShell& _shell;
    QObjectOwner<QWidget> _view;
    HyperLinkLabel* _loginLabel = nullptr;
    HyperLinkLabel* _registerLabel = nullptr;
    HyperLinkLabel* _supportLabel = nullptr;
    HyperLinkLabel* _helpLabel = nullptr;
    QLabel* _enterStatusLabel = nullptr;
};

// The pane's container: it only holds and sizes its subviews.
class ContactListView final : public QWidget {
    Q_OBJECT
public:
    explicit ContactListView(QWidget* parent = nullptr);
};
