#pragma once
// The contact window still to come: the people search. Until it lands it is a
// plain window showing the record it got. (The other contact windows are in
// ContactInfo/.)
#include <QPointer>
#include <QString>
#include <QStringList>

class AccountConnection;
class QLabel;
class QWidget;

namespace Zorq {
class AgentContact;
}  // namespace Zorq

// A window with one text: what the stand-in was given.
class ContactRecordWindow {
public:
    virtual ~ContactRecordWindow();
    QWidget* window() const;
    // The text the window shows.
    QString shownText() const;
    void showWindow();

protected:
    explicit ContactRecordWindow(const QString& name);
    // Shows one line per given field.
    void setShownLines(const QStringList& lines);
    // The fields of a contact a stand-in shows.
    static QStringList contactLines(const Zorq::AgentContact& contact);

private:
    QPointer<QWidget> _window;
    QLabel* _label = nullptr;
};

class SearchContactParamsWindowController final : public ContactRecordWindow {
public:
    SearchContactParamsWindowController();
    // The accounts offered as search tabs.
    void setAccountConnections(const QList<AccountConnection*>& accounts);
    const QList<AccountConnection*>& accountConnections() const { return _accounts; }

private:
    QList<AccountConnection*> _accounts;
};
