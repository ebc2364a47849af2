// The keyboard inside the running application, typed into through the X
// server under a window manager: a table of the fields a user types in (the
// rename of a contact in the list, the contact filter, a chat's editor, a
// field of Preferences, the sheet of a profile being added, Find people, My
// statuses, the micro-post editor, a contact's profile, a chat in a window
// of its own among others) against every event the user does not cause,
// fired in turn while the user types. After each: the field has the keyboard
// and everything typed, its window is still the active one and the topmost
// of the application's windows (the ringing call's bar apart, which stays
// above all, and the birthday reminder, which with nothing else to announce
// it comes in front), and the next words land in the field. Nothing the user typed
// reaches the server until the user confirms it: then Enter sends the whole
// rename, or the whole message, once. A second table has the server change
// the very object of the field (remove, rename or move the contact, the
// account signed off or reconnected; the group renamed or removed; the
// conference closed or the account taken out of it; a person picked in the
// conference window removed, renamed or moved) while the user types in it.
#include "KeyboardSupport.h"

#include "ContactRows.h"

#include "Classes/Desktop/Calls/CallRunSupport.h"

#include "Classes/Desktop/ViewControllers/ChatDialog/ChatDialogViewController.h"
#include "Classes/Desktop/ViewControllers/ChatDialog/ChatTextEditor.h"
#include "Classes/Desktop/ViewControllers/ChatMessages/ChatDialogWebView.h"
#include "Classes/Desktop/ViewControllers/ChatMessages/ChatInfoPanelViewController.h"
#include "Classes/Desktop/ViewControllers/ChatMessages/ChatMessagesListViewController.h"
#include "Classes/Desktop/ViewControllers/ChatDialogHeaderViewController.h"
#include "Classes/Desktop/ViewControllers/ChatTabDialog.h"
#include "Classes/Desktop/ViewControllers/ContactInfo/ContactsSearchResultsWindowController.h"
#include "Classes/Desktop/ViewControllers/ContactListHeaderCellViewController.h"
#include "Classes/Desktop/ViewControllers/ContactListHeaderViewController.h"
#include "Classes/Desktop/ViewControllers/ContactListViewController.h"
#include "Classes/Desktop/ViewControllers/IndependentContactListViewController.h"
#include "Classes/Desktop/Views/BaloonView.h"
#include "Classes/Desktop/WindowControllers/AccountEvents.h"
#include "Classes/Desktop/WindowControllers/AccountWindowController.h"
#include "Classes/Desktop/WindowControllers/AccountWindows.h"
#include "Classes/Desktop/WindowControllers/ContactWindows.h"
#include "Classes/Desktop/WindowControllers/SettingsAccountWindowController.h"
#include "Classes/Desktop/WindowControllers/Settings/AccountsSettingsViewController.h"
#include "Classes/Desktop/WindowControllers/Settings/SettingsWindowController.h"
#include "Classes/Desktop/WindowControllers/Statuses/CustomStatusViewController.h"
#include "Classes/Desktop/WindowControllers/Statuses/CustomStatusesWindowController.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/CommunicationManager.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactGroup.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/DataModel/GUI/ContactListViewDataItem.h"
#include "CoreLogic/DataModel/MessageFlags.h"
#include "CoreLogic/DataModel/ZorqString.h"
#include "CoreLogic/QebCommunicationManager.h"
#include "ImClient/VeskMessageTypes.h"
#include "Platform/Bundle.h"
#include "Platform/StringFormat.h"

#include <QAbstractAnimation>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDialog>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QAbstractItemView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QKeyEvent>
#include <QPushButton>
#include <QScopeGuard>
#include <QTableView>
#include <QTextEdit>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string_view>

namespace {

using namespace kbtest;

const QString kOlga = QStringLiteral("olga@zorq.test");

struct TypingCase {
    const char* name;
    bool classicLayout;
    bool windowPerChat;
    enum Field {
        // Rename in the contact list's row of Anna.
        Rename,
        ContactFilter,
        // Anna's chat; in a window of its own, Olga's open behind it.
        ChatEditor,
        // The General page's idle minutes.
        PreferencesField,
        // The login of a profile being added, on the Accounts page's sheet.
        ProfileSheet,
        FindPeople,
        // The title of the first custom status.
        MyStatuses,
        MicroPost,
        // The first phone of Ivan's profile.
        ContactProfile,
        // Rename in the list's row of the group "Moved" (Olga's).
        GroupRename,
        // The chat of the conference kConference, open from a message of it.
        ConferenceChat,
        // The name of a new conference, Anna and Ivan picked as its members.
        ConferenceName,
        // The contacts' filter of kConference's member editor, Anna and Ivan
        // picked to join it.
        ConferenceMembers,
        // Rename in the header of Anna's chat, as its ▾ menu's Rename opens it.
        HeaderRename,
    } field;
};

// The field the user types in, found again wherever it is asked for (a
// field that went is null), with how its text reads.
struct Field {
    QPointer<QWidget> widget;
    // Digits only (the field takes no other character).
    bool digits = false;
    QString text() const
    {
        if (auto* line = qobject_cast<QLineEdit*>(widget.data()))
            return digits ? QString(line->text()).remove(u'+') : line->text();
        if (auto* edit = qobject_cast<QTextEdit*>(widget.data()))
            return edit->toPlainText();
        return widget ? QStringLiteral("<not a text field>") : QStringLiteral("<gone>");
    }
};

// The decoded packets of a type.
std::vector<QJsonObject> decoded(RealApplication& app, quint32 type)
{
    std::vector<QJsonObject> found;
    for (const QJsonObject& e : app.server().events(QStringLiteral("decoded"))) {
        if (e[QLatin1String("type")].toInteger() == type)
            found.push_back(e[QLatin1String("fields")].toObject());
    }
    return found;
}

// The messages the server decoded, typing notices left out: (to, text).
QList<QPair<QString, QString>> textsSent(RealApplication& app)
{
    QList<QPair<QString, QString>> sent;
    for (const QJsonObject& fields : decoded(app, Qeb::VESK_CS_MESSAGE)) {
        // A conference's requests (its members asked for) are no message either.
        if (!(fields[QLatin1String("flags")].toInteger() & Zorq::kMessageFlagTyping) &&
            fields[QLatin1String("multichat_type")].toInteger() == 0)
            sent.append({fields[QLatin1String("to")].toString(), fields[QLatin1String("text")].toString()});
    }
    return sent;
}

// The requests that name members: conferences made (true), or members
// added or removed (false).
std::vector<QJsonObject> memberRequests(RealApplication& app, bool made)
{
    std::vector<QJsonObject> found = decoded(app, made ? Qeb::VESK_CS_ADD_CONTACT : Qeb::VESK_CS_MESSAGE);
    std::erase_if(found, [](const QJsonObject& f) { return f[QLatin1String("members")].toArray().isEmpty(); });
    return found;
}

// The packets the server decoded that carry `text` in a field.
QStringList packetsCarrying(RealApplication& app, const QString& text)
{
    QStringList found;
    for (const QJsonObject& e : app.server().events(QStringLiteral("decoded"))) {
        const QString fields =
            QString::fromUtf8(QJsonDocument(e[QLatin1String("fields")].toObject()).toJson(QJsonDocument::Compact));
        if (fields.contains(text))
            found << QStringLiteral("0x%1 %2").arg(e[QLatin1String("type")].toInteger(), 0, 16).arg(fields);
    }
    return found;
}

// What a note of the key says after the name it starts with.
QString afterName(const char* key)
{
    const QString format = Zorq::loc(QString::fromLatin1(key));
    return format.mid(format.indexOf(QLatin1String("%@")) + 2);
}

// The typing notices the server decoded for the contact.
qsizetype typingNoticesTo(RealApplication& app, const QString& id)
{
    const std::vector<QJsonObject> messages = decoded(app, Qeb::VESK_CS_MESSAGE);
    return std::count_if(messages.begin(), messages.end(), [&](const QJsonObject& fields) {
        return (fields[QLatin1String("flags")].toInteger() & Zorq::kMessageFlagTyping) &&
               fields[QLatin1String("to")].toString() == id;
    });
}

// The keys pressed through the X server, each taken in, in turn, by the
// widget that had the keyboard, whether it acted on it or not: what the keys
// did is done. `expected` says whether a key event is the next one awaited
// (by its place among them): a key the X server repeats on its own (a release
// that comes late on a loaded machine) is not taken for the next.
bool takenIn(RealApplication& app, qsizetype count, const std::function<bool(const QKeyEvent&, qsizetype)>& expected,
             const std::function<bool()>& press)
{
    struct Counter final : QObject {
        const std::function<bool(const QKeyEvent&, qsizetype)>& expected;
        qsizetype taken = 0;
        explicit Counter(const std::function<bool(const QKeyEvent&, qsizetype)>& e) : expected(e) {}
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::KeyPress && watched == QApplication::focusWidget() &&
                expected(*static_cast<QKeyEvent*>(event), taken))
                ++taken;
            return false;
        }
    } counter(expected);
    qApp->installEventFilter(&counter);
    const bool taken = press() && app.waitFor([&] { return counter.taken >= count; });
    qApp->removeEventFilter(&counter);
    app.settle();
    return taken;
}

bool typedTakenIn(RealApplication& app, const QString& words)
{
    return takenIn(
        app, words.size(), [&](const QKeyEvent& key, qsizetype at) { return key.text() == words.mid(at, 1); },
        [&] {
            return xdotool(
                {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), QStringLiteral("--"), words});
        });
}

// `key` as xdotool names it, `qtKey` as the application reads it.
bool pressedTakenIn(RealApplication& app, const QString& key, Qt::Key qtKey)
{
    return takenIn(
        app, 1, [&](const QKeyEvent& event, qsizetype) { return event.key() == qtKey && !event.isAutoRepeat(); },
        [&] { return pressKeys(key); });
}

// What the user types into a field through the X server, and all typed so far.
struct Typist {
    RealApplication& app;
    const Field& field;
    QString typed;
    // Emptied as the user does it: all selected, then Backspace.
    bool empty()
    {
        typed.clear();
        return pressKeys(QStringLiteral("ctrl+a")) && pressKeys(QStringLiteral("BackSpace")) &&
               app.waitFor([&] { return field.text().isEmpty(); });
    }
    // True once the field shows everything typed, these words last.
    bool type(const QString& words)
    {
        typed += words;
        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), QStringLiteral("--"), words});
        return app.waitFor([&] { return field.text() == typed; });
    }
};

// Nothing the user typed (the marker's words), nor a change the user did
// not confirm, went to the server.
void expectNothingSent(RealApplication& app, const QString& marker)
{
    if (!marker.isEmpty()) {
        for (const QString& packet : packetsCarrying(app, marker))
            ADD_FAILURE() << "sent: " << packet.toStdString();
    }
    for (const auto& [to, said] : textsSent(app))
        ADD_FAILURE() << "sent to " << to.toStdString() << ": \"" << said.toStdString() << '"';
    EXPECT_TRUE(decoded(app, Qeb::VESK_CS_MODIFY_CONTACT).empty()) << "a contact was changed";
    for (const bool made : {true, false}) {
        for (const QJsonObject& request : memberRequests(app, made))
            ADD_FAILURE() << (made ? "a conference was made: " : "members were changed: ")
                          << QJsonDocument(request).toJson(QJsonDocument::Compact).toStdString();
    }
}

// The conference window's form: the account's contacts (list 0) and the
// future members (list 1).
struct ConferenceForm {
    QWidget* form;
    QAbstractItemView* outline(int list) const
    {
        const auto lists = form->findChildren<QWidget*>(QStringLiteral("ContactListView"));
        return lists.size() > list ? lists[list]->findChild<QAbstractItemView*>(QStringLiteral("ContactListOutline"))
                                   : nullptr;
    }
    // The member's row, invalid when the list shows none.
    QModelIndex member(const QString& id) const
    {
        QAbstractItemView* members = outline(1);
        return members ? listtest::findContactRow(*static_cast<const ContactOutlineItemModel*>(members->model()), id)
                       : QModelIndex();
    }
    bool hasMember(const QString& id) const { return member(id).isValid(); }
    QString memberName(const QString& id) const
    {
        const QModelIndex row = member(id);
        const ContactListViewDataItem* item =
            row.isValid() ? static_cast<const ContactOutlineItemModel*>(outline(1)->model())->itemForIndex(row)
                          : nullptr;
        return item && item->objectAsContact() ? item->objectAsContact()->nickname() : QString();
    }
    QLineEdit* filter() const
    {
        const auto lists = form->findChildren<QWidget*>(QStringLiteral("ContactListView"));
        return lists.isEmpty() ? nullptr : lists[0]->findChild<QLineEdit*>();
    }
    QLabel* note() const { return form->findChild<QLabel*>(QStringLiteral("conferenceChangeNote")); }
    QPushButton* begin() const { return form->findChild<QPushButton*>(QStringLiteral("beginConferenceButton")); }
};

// The application and the fields of the tables, for a table whose rows name
// a field (the window manager is the table's, UnderWindowManager).
class TypingFields {
protected:
    KelvorMacOSAppDelegate& d() { return app.delegate(); }
    ContactListViewController& list() { return *d().mainWindow().contactListViewController()->listController(); }
    AccountWindowController* accountWindow(const char* kind)
    {
        return d().windows().findWindowControllerForAccount(app.mainAccount()->accountConnectionId(),
                                                            QString::fromLatin1(kind));
    }
    ChatTabDialog* chatOf(const QString& id)
    {
        IndependentChatManagerViewController* host = chatsHost(d());
        return host ? host->dialogForFullId(TabBarItemContactData::fullIdOf(app.mainAccount()->accountConnectionId(), id))
                    : nullptr;
    }
    // The widget has the keyboard, its window the active one.
    bool focused(const QWidget* widget)
    {
        return app.waitFor([&] {
            return widget && QApplication::focusWidget() == widget && QApplication::activeWindow() == widget->window();
        });
    }
    // Clicked into as the user does, the widget has the keyboard. The click
    // is taken in before going on: one taken in later would move the keyboard
    // back here from the next field.
    bool clickInto(QWidget* widget)
    {
        if (!widget || !activate(app, widget->window()) || !clickThroughX(widget))
            return false;
        QGuiApplication::sync();
        QApplication::processEvents();
        return focused(widget);
    }
    // The chat in front with the keyboard in its editor.
    QWidget* chatEditor(const QString& contactId)
    {
        d().chats().openChatForContact(*app.contact(contactId), Desktop::ShowCause::UserAsked, false);
        Desktop::ChatDialogViewController* dialog = nullptr;
        app.waitFor([&] { return (dialog = calltest::dialogOf(chatOf(contactId))) && managed(dialog->window()); });
        // A page built as it comes forward is laid out a pass later: until
        // then the editor's place is a spot of the message view.
        const auto placed = [&] {
            const QWidget* editor = dialog->textView();
            const QWidget* under = QApplication::widgetAt(editor->mapToGlobal(editor->rect().center()));
            return under && (under == editor || editor->isAncestorOf(under));
        };
        return dialog && app.waitFor(placed) && clickInto(dialog->textView()) ? dialog->textView() : nullptr;
    }
    // Opens the row's field as the user does and puts the keyboard in it.
    Field open(TypingCase::Field field);

    kbtest::EventsOnTheirOwn comeOnTheirOwn;
    RealApplication app;
};

Field TypingFields::open(TypingCase::Field field)
{
    AccountConnection* account = app.mainAccount();
    switch (field) {
    case TypingCase::Rename: {
        // The list has taken the signed-out panel's place: rows stay where they are shown.
        app.waitFor([&] {
            const auto animations = d().mainWindow().contactListViewController()->findChildren<QAbstractAnimation*>();
            return std::none_of(animations.begin(), animations.end(),
                                [](const QAbstractAnimation* a) { return a->state() == QAbstractAnimation::Running; });
        });
        if (!activate(app, d().mainWindow().window()))
            return {};
        const QModelIndex row = listtest::findContactRow(*list().model(), kAnna);
        list().renameContactAction(list().model()->itemForIndex(row));
        QLineEdit* editor = nullptr;
        app.waitFor([&] { return (editor = list().listView()->viewport()->findChild<QLineEdit*>()) != nullptr; });
        return {focused(editor) ? editor : nullptr};
    }
    case TypingCase::ContactFilter: {
        QLineEdit* filter = list().searchField();
        return {clickInto(filter) ? filter : nullptr};
    }
    case TypingCase::ChatEditor:
        return {chatEditor(kAnna)};
    case TypingCase::PreferencesField:
    case TypingCase::ProfileSheet: {
        AccountWindowController* window = d().windows().openSettingsWindow();
        auto* controller = static_cast<SettingsAccountWindowController*>(window);
        if (!controller || !app.waitFor([&] { return managed(controller->window()); }))
            return {};
        SettingsWindowController& settings = controller->settings();
        if (field == TypingCase::ProfileSheet) {
            // The Accounts page's add button, then the first kind of profile:
            // its sheet comes over the window with the keyboard in the login
            // (and stays: the harness would dismiss it as Escape does).
            app.setDialogAnswer([](QWidget* dialog) { return dialog->objectName() == QLatin1String("profileWindow"); });
            settings.selectTabWithIndex(SettingsWindowController::kAccounts);
            auto* accounts = static_cast<AccountsSettingsViewController*>(
                settings.getViewControllerWithIndex(SettingsWindowController::kAccounts));
            auto* kinds = accounts->findChild<QListView*>(QStringLiteral("profilesTypesTableView"));
            const auto firstKind = [&] { return kinds->visualRect(kinds->model()->index(0, 0)); };
            if (!activate(app, controller->window()) || !clickThroughX(accounts->addProfileButton()) ||
                !app.waitFor([&] { return kinds->isVisible() && !firstKind().isEmpty(); }))
                return {};
            const QPoint first = kinds->viewport()->mapToGlobal(firstKind().center());
            if (!xdotool({QStringLiteral("mousemove"), QString::number(first.x()), QString::number(first.y())}) ||
                !xdotool({QStringLiteral("click"), QStringLiteral("1")}))
                return {};
            QDialog* sheet = accounts->profileWindow();
            auto* login = sheet->findChild<QLineEdit*>(QStringLiteral("profileLoginTextField"));
            return {app.waitFor([&] { return managed(sheet); }) && focused(login) ? login : nullptr};
        }
        settings.selectTabWithIndex(SettingsWindowController::kGeneral);
        QWidget* page = controller->window();
        auto* idle = page->findChild<QLineEdit*>(QStringLiteral("becomeAwayTimeTextField"));
        auto* on = page->findChild<QCheckBox*>(QStringLiteral("becomeAwayWithTimeButton"));
        if (!idle || !on || !activate(app, page))
            return {};
        if (!idle->isEnabled() && (!clickThroughX(on) || !app.waitFor([&] { return idle->isEnabled(); })))
            return {};
        return {clickInto(idle) ? idle : nullptr, true};
    }
    case TypingCase::FindPeople: {
        AccountWindowController* search = d().contactWindows().openSearchContactParamsWindowForAccount(account);
        if (!search || !app.waitFor([&] { return managed(search->window()); }))
            return {};
        auto* email = search->window()->findChild<QLineEdit*>(QStringLiteral("emailTextField"));
        return {clickInto(email) ? email : nullptr};
    }
    case TypingCase::MyStatuses: {
        AccountWindowController* window = d().windows().openCustomStatusWindowForAccount(account);
        if (!window || !app.waitFor([&] { return managed(window->window()); }))
            return {};
        auto* statuses = qobject_cast<CustomStatusesWindowController*>(window->window());
        if (!statuses || statuses->statusesViewControllers().empty())
            return {};
        CustomStatusViewController& first = *statuses->statusesViewControllers().back();
        auto* title = qobject_cast<QLineEdit*>(first.lastKeyView());
        if (title && !title->isEnabled() &&
            (!activate(app, statuses) || !clickThroughX(first.firstKeyView()) ||
             !app.waitFor([&] { return title->isEnabled(); })))
            return {};
        return {clickInto(title) ? title : nullptr};
    }
    case TypingCase::MicroPost: {
        // A click on the micro-post's box in the list's header.
        ContactListHeaderCellViewController& cell =
            *d().mainWindow().contactListViewController()->headerViewController()->mainCellController();
        if (!activate(app, d().mainWindow().window()) || !clickThroughX(cell.blogBaloonView()))
            return {};
        QTextEdit* post = nullptr;
        app.waitFor([&] {
            QWidget* editor = namedTopLevel(QStringLiteral("BlogEditorWindowController"));
            post = editor ? editor->findChild<QTextEdit*>(QStringLiteral("blogTextView")) : nullptr;
            return post && managed(editor) && focused(post);
        });
        return {post};
    }
    case TypingCase::ContactProfile: {
        AccountWindowController* window =
            d().contactWindows().openContactInfoWindowForAccountConnection(account, nullptr, *app.contact(kIvan));
        if (!window || !app.waitFor([&] { return managed(window->window()); }))
            return {};
        auto* phone = window->window()->findChild<QLineEdit*>(QStringLiteral("phoneInput1"));
        return {clickInto(phone) ? phone : nullptr, true};
    }
    case TypingCase::GroupRename: {
        if (!activate(app, d().mainWindow().window()))
            return {};
        const QModelIndex row = listtest::findRow(*list().model(), [](const ContactListViewDataItem& item) {
            const Zorq::AgentContactGroup* group = item.objectAsContactGroup();
            return group && group->name() == QLatin1String("Moved");
        });
        list().renameContactAction(list().model()->itemForIndex(row));
        QLineEdit* editor = nullptr;
        app.waitFor([&] { return (editor = list().listView()->viewport()->findChild<QLineEdit*>()) != nullptr; });
        return {focused(editor) ? editor : nullptr};
    }
    case TypingCase::ConferenceName:
    case TypingCase::ConferenceMembers: {
        QWidget* form = nullptr;
        if (field == TypingCase::ConferenceName) {
            AccountWindowController* window = d().contactWindows().openNewConferenceWindowForAccountConnection(account);
            if (!window || !app.waitFor([&] { return managed(window->window()); }))
                return {};
            form = window->window()->findChild<QWidget*>(QStringLiteral("NewConferenceWindowController"));
        } else {
            app.server().play(QStringLiteral("incoming:conf:%1:%2:hello all").arg(kConference, kIvan));
            if (!app.waitFor([&] { return app.contact(kConference) && chatOf(kConference); }))
                return {};
            // As the members' list of the conference's chat opens it: a sheet
            // on that window (which the harness is to leave open).
            app.setDialogAnswer(
                [](QWidget* dialog) { return dialog->objectName() == QLatin1String("NewConferenceWindowController"); });
            d().contactWindows().openConferenceMembersEditor(*app.contact(kConference), account,
                                                             d().mainWindow().window());
            app.waitFor([&] {
                return (form = namedTopLevel(QStringLiteral("NewConferenceWindowController"))) && managed(form);
            });
        }
        ConferenceForm conference{form};
        if (!form || !activate(app, form->window())) {
            ADD_FAILURE() << "the conference window did not come: " << (form ? "not active" : "none");
            return {};
        }
        // The user picks the members: a click on the person's row, then Add.
        QAbstractItemView* contacts = conference.outline(0);
        for (const QString& id : {kAnna, kIvan}) {
            const auto* model = static_cast<const ContactOutlineItemModel*>(contacts->model());
            const QModelIndex row = listtest::findContactRow(*model, id);
            contacts->scrollTo(row);
            // (Where the row is shown once the form has its place.)
            QPoint at;
            app.waitFor([&] {
                at = contacts->viewport()->mapToGlobal(contacts->visualRect(row).center());
                return QApplication::widgetAt(at) == contacts->viewport();
            });
            auto* add = form->findChild<QPushButton*>(QStringLiteral("addContactsButton"));
            if (!xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())}) ||
                !xdotool({QStringLiteral("click"), QStringLiteral("1")}) ||
                !app.waitFor([&] { return add->isEnabled(); }) || !clickThroughX(add) ||
                !app.waitFor([&] { return conference.hasMember(id); })) {
                ADD_FAILURE() << id.toStdString() << " could not be picked: Add is "
                              << (add->isEnabled() ? "enabled" : "disabled") << " with "
                              << contacts->selectionModel()->selectedIndexes().size() << " rows selected";
                return {};
            }
        }
        QWidget* typedIn =
            field == TypingCase::ConferenceName
                ? static_cast<QWidget*>(form->findChild<QLineEdit*>(QStringLiteral("conferenceNameTextField")))
                : conference.filter();
        return {clickInto(typedIn) ? typedIn : nullptr};
    }
    case TypingCase::HeaderRename: {
        ChatTabDialog* chat = chatOf(kAnna);
        if (!chat || !chat->header() || !activate(app, chat->header()->view()->window()))
            return {};
        chat->header()->renameContactAction();
        return {focused(chat->header()->nickEditField()) ? chat->header()->nickEditField() : nullptr};
    }
    case TypingCase::ConferenceChat:
        app.server().play(QStringLiteral("incoming:conf:%1:%2:hello all").arg(kConference, kIvan));
        if (!app.waitFor([&] { return app.contact(kConference) && chatOf(kConference); }))
            return {};
        return {chatEditor(kConference)};
    }
    return {};
}

class Typing : public UnderWindowManager<TypingCase>, protected TypingFields {};

// The user opens the row's field and types in it while every event comes in
// turn; see the top of the file.
TEST_P(Typing, EventsLeaveTheFieldItsKeysAndItsText)
{
    const TypingCase& c = GetParam();
    RealApplication::ServerSetup setup = peersIn(c.classicLayout, c.windowPerChat, {kOlga});
    // The application's connection after the drop.
    EventsOnTheirOwn::addTo(setup, {QStringLiteral("ack,clist:peers")});
    ASSERT_TRUE(app.start(setup)) << app.log().join(u'\n').toStdString();
    ASSERT_TRUE(app.waitFor([&] { return !d().events().waitForAllOfflineMessages(); }));
    ASSERT_TRUE(app.waitFor([&] { return managed(d().mainWindow().window()); }));
    // Anna's chat open (in a window of its own, Olga's too); then the user goes to the field.
    if (c.windowPerChat) {
        ASSERT_TRUE(chatEditor(kOlga));
    }
    ASSERT_TRUE(chatEditor(kAnna));
    const Field field = open(c.field);
    ASSERT_TRUE(field.widget) << "the field did not get the keyboard; it is in "
                              << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing")
                              << " of " << describeWindow(activeWindowId()).toStdString();
    QWidget* const window = field.widget->window();
    const QString windowId = QString::number(window->winId());

    // What the field held is the user's to replace.
    Typist user{app, field, {}};
    ASSERT_TRUE(user.empty()) << field.text().toStdString();
    const auto type = [&](const QString& words) { return user.type(words); };
    QString& typed = user.typed;
    // Words no packet carries by chance: what reaches the server of them was sent.
    const QString marker = field.digits ? QString() : QStringLiteral("Xylo");
    ASSERT_TRUE(type(field.digits ? QStringLiteral("7") : marker + QLatin1Char(' '))) << field.text().toStdString();

    const std::vector<EventOnItsOwn> events = comeOnTheirOwn.named(
        app, {QStringLiteral("a message in an open chat"), QStringLiteral("a message opening a chat"),
              QStringLiteral("a stranger's message"), QStringLiteral("a conference message"),
              QStringLiteral("an authorization request"), QStringLiteral("a ringing call"), QStringLiteral("a missed call"),
              QStringLiteral("a conference invitation"), QStringLiteral("the birthday reminder"),
              QStringLiteral("a file offer"), QStringLiteral("a list change"), QStringLiteral("a reconnect")});
    int round = 0;
    for (const EventOnItsOwn& event : events) {
        SCOPED_TRACE(event.name);
        ++round;
        const bool reminderBefore = namedTopLevel(QStringLiteral("BirthdayWindowController")) != nullptr;
        event.fire();
        ASSERT_TRUE(app.waitFor(event.arrived, 40000)) << "it did not come; " << comeOnTheirOwn.state(app).toStdString();
        ASSERT_TRUE(windowManagerCaughtUp(app));
        EXPECT_TRUE(field.widget && QApplication::focusWidget() == field.widget)
            << "the keyboard went to "
            << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
        EXPECT_EQ(activeWindowId().toStdString(), windowId.toStdString())
            << "the active window is " << describeWindow(activeWindowId()).toStdString();
        // The window typed in is above every other window of the application
        // but the birthday reminder: with no notification server and no tray
        // here, nothing else would tell the user of it, and it comes in front.
        const QStringList stacked = stackingOrder();
        for (QWidget* other : shownWindows()) {
            if (other->objectName() == QLatin1String("BirthdayWindowController")) {
                // (Once up, later windows may cover it again.)
                if (std::string_view(event.name) == "the birthday reminder" && !reminderBefore) {
                    EXPECT_GT(stacked.indexOf(QString::number(other->winId())), stacked.indexOf(windowId))
                        << "the birthday reminder is below the window typed in, unannounced";
                }
                continue;
            }
            if (other == window || other == comeOnTheirOwn.ringingWindow() || !stacked.contains(QString::number(other->winId())))
                continue;
            EXPECT_LT(stacked.indexOf(QString::number(other->winId())), stacked.indexOf(windowId))
                << describeWindow(QString::number(other->winId())).toStdString() << " is over the window typed in";
        }
        const QString words = field.digits ? QString::number(round % 9 + 1) : QStringLiteral("w%1 ").arg(round);
        EXPECT_TRUE(type(words)) << "the field has \"" << field.text().toStdString() << '"';
        // Whatever happened, the next event finds the user in the field again with all that was typed.
        if (!field.widget)
            FAIL() << "the field is gone";
        if (QApplication::focusWidget() != field.widget)
            clickInto(field.widget);
        typed = field.text();
    }

    // Nothing the user typed, nor a change the user did not confirm, went to the server.
    expectNothingSent(app, marker);
    EXPECT_TRUE(decoded(app, Qeb::VESK_CS_CHANGE_USER_BLOG_STATUS).empty()) << "a micro-post went out";

    // Confirmed, it goes whole, once.
    if (c.field == TypingCase::Rename) {
        ASSERT_TRUE(pressKeys(QStringLiteral("Return")));
        EXPECT_TRUE(app.waitFor([&] { return app.contact(kAnna)->nickname() == typed.trimmed(); }))
            << "Anna is \"" << app.contact(kAnna)->nickname().toStdString() << '"';
        EXPECT_EQ(decoded(app, Qeb::VESK_CS_MODIFY_CONTACT).size(), 1u);
    } else if (c.field == TypingCase::ChatEditor) {
        ASSERT_TRUE(pressKeys(QStringLiteral("Return")));
        EXPECT_TRUE(app.waitFor([&] { return !textsSent(app).isEmpty(); }));
        EXPECT_EQ(textsSent(app), (QList<QPair<QString, QString>>{{kAnna, typed.trimmed()}}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fields, Typing,
    testing::Values(TypingCase{"Rename", false, false, TypingCase::Rename},
                    TypingCase{"ClassicRename", true, false, TypingCase::Rename},
                    TypingCase{"ContactFilter", true, false, TypingCase::ContactFilter},
                    TypingCase{"ChatEditor", false, false, TypingCase::ChatEditor},
                    TypingCase{"ChatWindowOfItsOwn", true, true, TypingCase::ChatEditor},
                    TypingCase{"PreferencesField", true, false, TypingCase::PreferencesField},
                    TypingCase{"ProfileSheet", false, false, TypingCase::ProfileSheet},
                    TypingCase{"FindPeople", true, false, TypingCase::FindPeople},
                    TypingCase{"MyStatuses", false, false, TypingCase::MyStatuses},
                    TypingCase{"MicroPost", true, false, TypingCase::MicroPost},
                    TypingCase{"ContactProfile", false, false, TypingCase::ContactProfile}),
    [](const testing::TestParamInfo<TypingCase>& info) { return std::string(info.param.name); });

// ---- the server changing what the field is about ----

// A field the user types in, and what the server does meanwhile to the
// object the field is about (Anna; Ivan for his profile).
struct ServerChangeCase {
    const char* name;
    bool classicLayout;
    bool windowPerChat;
    TypingCase::Field field;
    enum Change {
        // The server's list comes without the contact.
        Removed,
        // ... with another nickname for it.
        Renamed,
        // ... with it in another group.
        Moved,
        // The user signs the account off, and later on again.
        SignedOff,
        // The connection drops and the account signs in again.
        Reconnected,
        // The conference closed, or the account taken out of it.
        ConferenceClosed,
        SelfRemoved,
        // The list without the contact reaches the client together with the
        // acknowledgement of the rename the user confirms meanwhile (sent
        // while she was still listed).
        RemovedAsConfirmed,
    } change;
    // The interface's language.
    const char* language = "en";
    // False: the user has put the keyboard in the field and typed nothing yet.
    bool typesFirst = true;
    // Anna has not yet authorized the account: her chat shows the bar asking
    // to request her authorization.
    bool annaWaits = false;
};

class ServerChange : public UnderWindowManager<ServerChangeCase>, protected TypingFields {
protected:
    qsizetype listsTaken() const
    {
        const QStringList& log = app.log();
        return std::count_if(log.begin(), log.end(),
                             [](const QString& line) { return line.contains(QLatin1String("contact list of")); });
    }
    qsizetype connections() { return app.server().events(QStringLiteral("connect")).size(); }
    bool online() { return app.mainAccount()->isConnected() && app.waitForListShown(1); }
};

// The user types in the field while the server changes its object. The
// words typed stay where they were typed, nothing reaches the server or
// another person unconfirmed, and a change that ends the field says so.
TEST_P(ServerChange, TheWordsStayWhereTheyWereTyped)
{
    const ServerChangeCase& c = GetParam();
    const QString target = c.field == TypingCase::ContactProfile ? kIvan : kAnna;
    const QString languageBefore = Platform::Bundle::mainBundle().language();
    Platform::Bundle::mainBundle().setLanguage(QString::fromLatin1(c.language));
    const auto restoreLanguage = qScopeGuard([&] { Platform::Bundle::mainBundle().setLanguage(languageBefore); });
    RealApplication::ServerSetup setup = peersIn(c.classicLayout, c.windowPerChat, {kOlga});
    // Olga in a group of her own, the one renamed.
    const bool group = c.field == TypingCase::GroupRename;
    if (group)
        setup.session = QStringLiteral("ack,regroup:") + kOlga;
    if (c.annaWaits)
        setup.session = QStringLiteral("ack,unauth:") + kAnna;
    ASSERT_TRUE(app.start(setup)) << app.log().join(u'\n').toStdString();
    ASSERT_TRUE(app.waitFor([&] { return !d().events().waitForAllOfflineMessages(); }));
    ASSERT_TRUE(app.waitFor([&] { return managed(d().mainWindow().window()); }));
    // Olga's chat behind Anna's: the one a closed chat would hand the keyboard to.
    if (c.field == TypingCase::ChatEditor || c.field == TypingCase::ConferenceChat) {
        ASSERT_TRUE(chatEditor(kOlga));
    }
    ASSERT_TRUE(chatEditor(kAnna));
    const Field field = open(c.field);
    ASSERT_TRUE(field.widget) << "the field did not get the keyboard";
    const QString windowId = QString::number(field.widget->window()->winId());
    // What the field held as it opened (a rename's name).
    const QString nameBefore = field.text();

    Typist user{app, field, {}};
    const auto type = [&](const QString& words) { return user.type(words); };
    const QString& typed = user.typed;
    const QString marker = field.digits ? QString() : QStringLiteral("Xylo");
    if (c.typesFirst) {
        ASSERT_TRUE(user.empty()) << field.text().toStdString();
    }
    ASSERT_TRUE(!c.typesFirst || type(field.digits ? QStringLiteral("7") : marker + QLatin1Char(' ')))
        << "the field has \"" << field.text().toStdString() << "\"; the keyboard is in " <<
        [] {
            QStringList path;
            for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget())
                path << QString::fromLatin1(w->metaObject()->className()) + u'/' + w->objectName();
            return path.join(QStringLiteral(" < ")).toStdString();
        }()
        << " of " << describeWindow(activeWindowId()).toStdString();

    // The bar asking to request Anna's authorization.
    const auto authorizationBar = [&]() -> const Desktop::ChatInfoPanelViewController* {
        const Desktop::ChatDialogViewController* chat = calltest::dialogOf(chatOf(kAnna));
        const auto* panel = chat && chat->messagesController() ? chat->messagesController()->infoPanel() : nullptr;
        return panel && panel->isVisible() ? panel : nullptr;
    };
    if (c.annaWaits) {
        ASSERT_TRUE(app.waitFor([&] { return authorizationBar() != nullptr; })) << "no bar asks for her authorization";
        EXPECT_EQ(authorizationBar()->panelType(), Desktop::ChatInfoPanelViewController::kWaitingAuth);
    }

    // The change.
    const qsizetype lists = listsTaken();
    const qsizetype connected = connections();
    const QString newName = QStringLiteral("Анна К.");
    CommunicationManager* client = app.mainAccount()->communicationManager();
    const qsizetype conferenceLines = historyCount(app, kConference);
    std::function<bool()> arrived;
    switch (c.change) {
    case ServerChangeCase::Removed:
        if (group) {
            app.server().play(QStringLiteral("gname:Moved="));
            arrived = [&] { return listsTaken() > lists; };
            break;
        }
        app.server().play(QStringLiteral("unlist:") + target);
        arrived = [&] { return listsTaken() > lists && !app.contact(target); };
        break;
    case ServerChangeCase::Renamed:
        if (group) {
            app.server().play(QStringLiteral("gname:Moved=Переехали"));
            arrived = [&] { return listsTaken() > lists; };
            break;
        }
        app.server().play(QStringLiteral("nick:%1=%2").arg(target, newName));
        arrived = [&] { return app.contact(target) && app.contact(target)->nickname() == newName; };
        break;
    case ServerChangeCase::ConferenceClosed:
    case ServerChangeCase::SelfRemoved:
        app.server().play(QStringLiteral("incoming:end:%1:%2")
                              .arg(kConference)
                              .arg(c.change == ServerChangeCase::ConferenceClosed ? 6 : 9));
        arrived = [&] { return historyCount(app, kConference) > conferenceLines; };
        break;
    case ServerChangeCase::Moved:
        app.server().play(QStringLiteral("regroup:") + target);
        arrived = [&] { return listsTaken() > lists; };
        break;
    case ServerChangeCase::SignedOff:
        client->stopCommunication(false);
        arrived = [&] { return !app.mainAccount()->isConnected(); };
        break;
    case ServerChangeCase::Reconnected:
        app.server().play(QStringLiteral("drop"));
        arrived = [&] { return connections() > connected && online(); };
        break;
    case ServerChangeCase::RemovedAsConfirmed: {
        // The server's list without her is held back until the rename's
        // acknowledgement follows it: the client reads both at once.
        const int steps = app.server().count(QStringLiteral("stdin_step"));
        app.server().play(QStringLiteral("hold"));
        app.server().play(QStringLiteral("unlist:") + target);
        ASSERT_TRUE(app.waitFor([&] { return app.server().count(QStringLiteral("stdin_step")) == steps + 2; }));
        ASSERT_TRUE(pressKeys(QStringLiteral("Return")));
        ASSERT_TRUE(app.waitFor([&] { return !decoded(app, Qeb::VESK_CS_MODIFY_CONTACT).empty(); }));
        ASSERT_TRUE(app.waitFor([&] { return client->pendingOperationCount() == 1; }))
            << client->pendingOperationCount() << " pending; Anna is " << (app.contact(kAnna) ? "listed" : "gone");
        app.server().play(QStringLiteral("release"));
        arrived = [&] { return listsTaken() > lists && client->pendingOperationCount() == 0; };
        break;
    }
    }
    ASSERT_TRUE(app.waitFor(arrived, 40000)) << "the change did not come";
    ASSERT_TRUE(windowManagerCaughtUp(app));

    // Gone from the list, nothing in her chat asks for her authorization;
    // otherwise the bar follows her.
    if (c.annaWaits) {
        const bool gone = c.change == ServerChangeCase::Removed;
        EXPECT_EQ(authorizationBar() == nullptr, gone) << "the bar asks for the authorization of someone not listed";
        if (!gone && authorizationBar()) {
            EXPECT_EQ(authorizationBar()->panelType(), Desktop::ChatInfoPanelViewController::kWaitingAuth);
            EXPECT_TRUE(authorizationBar()->captionText().contains(app.contact(kAnna)->nickname()))
                << authorizationBar()->captionText().toStdString();
        }
    }
    // The rename sent just before the server took her out of the list: its
    // acknowledgement puts nobody back, and her chat's ▾ menu offers nothing
    // of the list for her.
    if (c.change == ServerChangeCase::RemovedAsConfirmed) {
        EXPECT_EQ(decoded(app, Qeb::VESK_CS_MODIFY_CONTACT).size(), 1u);
        EXPECT_FALSE(app.contact(kAnna)) << "the acknowledgement put her back as \""
                                         << app.contact(kAnna)->nickname().toStdString() << '"';
        ChatTabDialog* chat = chatOf(kAnna);
        ASSERT_TRUE(chat && chat->header());
        EXPECT_FALSE(chat->header()->menuButton()->isEnabled());
        QMenu* menu = chat->header()->contactMenu();
        ASSERT_TRUE(menu);
        Q_EMIT menu->aboutToShow();
        for (const QAction* item : menu->actions()) {
            EXPECT_FALSE(item->isVisible() && !item->isSeparator())
                << "the menu offers \"" << item->text().toStdString() << '"';
        }
        EXPECT_FALSE(listtest::findContactRow(*list().model(), kAnna).isValid()) << "the list shows her again";
        return;
    }
    const bool renameOfRemoved = (c.field == TypingCase::Rename || group || c.field == TypingCase::HeaderRename) &&
                                 c.change == ServerChangeCase::Removed;
    Desktop::ChatDialogViewController* const annasChat = calltest::dialogOf(chatOf(kAnna));
    if (renameOfRemoved) {
        // The rename stays where it was typed, greyed, the keyboard in it,
        // and a note says it was not sent.
        const QPointer<QLineEdit> line = qobject_cast<QLineEdit*>(field.widget.data());
        EXPECT_TRUE(line && line->isVisible()) << "the rename was closed under the user";
        EXPECT_TRUE(line && line->isReadOnly());
        EXPECT_EQ(QApplication::focusWidget(), line.data());
        EXPECT_EQ(field.text(), typed);
        const QLabel* note = c.field == TypingCase::HeaderRename ? annasChat->leftListNote() : list().renameNote();
        const QString notSent =
            c.field == TypingCase::HeaderRename
                ? Zorq::loc(QStringLiteral("RenameInChatLeftListNote"))
                : Platform::StringWithFormat(
                      Zorq::loc(QString::fromLatin1(group ? "RenameGroupLeftListNote" : "RenameContactLeftListNote")),
                      nameBefore);
        EXPECT_TRUE(note->isVisible());
        EXPECT_TRUE(note->text().contains(notSent)) << note->text().toStdString();
        // The next keys, spaces and Enter among them, act nowhere: no filter,
        // no menu, no chat, nothing sent; the field and its note stay.
        const int chats = chatsHost(d())->numberOfChats();
        EXPECT_TRUE(typedTakenIn(app, QStringLiteral(" Xylo more ")));
        EXPECT_TRUE(pressedTakenIn(app, QStringLiteral("Return"), Qt::Key_Return));
        EXPECT_EQ(field.text(), typed);
        EXPECT_EQ(QApplication::focusWidget(), line.data());
        EXPECT_TRUE(line && line->isVisible());
        EXPECT_TRUE(note->isVisible());
        EXPECT_EQ(list().searchField()->text().toStdString(), "");
        if (QWidget* menu = QApplication::activePopupWidget()) {
            ADD_FAILURE() << "a menu opened: " << menu->metaObject()->className();
            menu->close();
        }
        EXPECT_EQ(chatsHost(d())->numberOfChats(), chats);
        EXPECT_EQ(activeWindowId().toStdString(), windowId.toStdString());
        // Escape closes it, the keyboard back where the rename took it from;
        // so does a click elsewhere (the group's row leaves it for the filter).
        if (group) {
            EXPECT_TRUE(clickInto(list().searchField()));
        } else {
            EXPECT_TRUE(pressedTakenIn(app, QStringLiteral("Escape"), Qt::Key_Escape));
        }
        EXPECT_TRUE(!field.widget || !field.widget->isVisible());
        // What the note asked is done (the chat's own note stays).
        EXPECT_FALSE(note->isVisible() && note->text().contains(notSent)) << note->text().toStdString();
        if (c.field == TypingCase::HeaderRename) {
            EXPECT_EQ(QApplication::focusWidget(), annasChat->textView());
        }
        expectNothingSent(app, marker);
        return;
    }
    EXPECT_EQ(QApplication::focusWidget(), field.widget.data())
        << "the keyboard went to "
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
    EXPECT_EQ(activeWindowId().toStdString(), windowId.toStdString())
        << "the active window is " << describeWindow(activeWindowId()).toStdString();
    // Ivan's profile, gone from the list: it says so (and that the phones
    // typed cannot be saved, once some were) and offers nothing that needs
    // the list, before and after the next keys.
    const auto* profileNote =
        field.widget ? field.widget->window()->findChild<QLabel*>(QStringLiteral("leftListNote")) : nullptr;
    const auto profileLeftList = [&](const char* key) {
        ASSERT_TRUE(field.widget);
        const auto* save = field.widget->window()->findChild<QPushButton*>(QStringLiteral("saveButton"));
        const QPushButton* remove =
            RealApplication::buttonTitled(*field.widget->window(), QStringLiteral("RemoveContactCaption"));
        ASSERT_TRUE(profileNote && save && remove);
        const bool removed = c.change == ServerChangeCase::Removed;
        EXPECT_EQ(profileNote->isVisible(), removed);
        if (removed) {
            EXPECT_TRUE(profileNote->text().endsWith(afterName(key))) << profileNote->text().toStdString();
        }
        EXPECT_EQ(save->isEnabled(), !removed && user.typed != QString());
        EXPECT_EQ(remove->isVisible(), !removed);
    };
    if (c.field == TypingCase::ContactProfile && !c.typesFirst) {
        profileLeftList("ProfileContactLeftListUntypedNote");
        ASSERT_TRUE(user.empty());
    }
    EXPECT_TRUE(type(field.digits ? QStringLiteral("1") : QStringLiteral("w1 ")))
        << "the field has \"" << field.text().toStdString() << '"';
    if (c.field == TypingCase::ContactProfile)
        profileLeftList("ProfileContactLeftListNote");
    if (c.field == TypingCase::ChatEditor) {
        // Anna's chat says whether she left the list, and what becomes of her replies.
        ASSERT_TRUE(annasChat) << "Anna's chat closed";
        EXPECT_EQ(annasChat->leftListNote()->isVisible(), c.change == ServerChangeCase::Removed);
        if (c.change == ServerChangeCase::Removed) {
            EXPECT_TRUE(annasChat->leftListNote()->text().endsWith(afterName("ChatContactLeftListHeldNote")))
                << annasChat->leftListNote()->text().toStdString();
        }
        EXPECT_EQ(annasChat->textView(), field.widget.data());
    }
    const bool conferenceForm = c.field == TypingCase::ConferenceName || c.field == TypingCase::ConferenceMembers;
    const ConferenceForm conference{field.widget ? field.widget->window() : nullptr};
    if (conferenceForm) {
        // The picked people follow the list; one gone from it leaves the
        // members, and the form says who; offline, it says the form waits.
        ASSERT_TRUE(field.widget);
        const bool removed = c.change == ServerChangeCase::Removed;
        EXPECT_TRUE(app.waitFor([&] { return conference.hasMember(kAnna) != removed; }))
            << "Anna is " << (removed ? "still" : "no longer") << " among the members";
        EXPECT_TRUE(conference.hasMember(kIvan));
        if (c.change == ServerChangeCase::Renamed) {
            EXPECT_EQ(conference.memberName(kAnna).toStdString(), newName.toStdString());
        }
        const bool noted = removed || c.change == ServerChangeCase::SignedOff;
        EXPECT_EQ(conference.note()->isVisible(), noted) << conference.note()->text().toStdString();
        if (removed) {
            EXPECT_TRUE(conference.note()->text().contains(QStringLiteral("anna")))
                << conference.note()->text().toStdString();
        }
        EXPECT_EQ(conference.begin()->isEnabled(), c.change != ServerChangeCase::SignedOff);
    }
    const bool conferenceEnded =
        c.change == ServerChangeCase::ConferenceClosed || c.change == ServerChangeCase::SelfRemoved;
    if (c.field == TypingCase::ConferenceChat) {
        // The conference's chat says it ended; what is typed there reaches
        // nobody, nor is anybody told the user types.
        Desktop::ChatDialogViewController* dialog = calltest::dialogOf(chatOf(kConference));
        ASSERT_TRUE(dialog) << "the conference's chat closed";
        EXPECT_EQ(dialog->textView(), field.widget.data());
        EXPECT_EQ(dialog->leftListNote()->isVisible(), conferenceEnded);
        if (conferenceEnded) {
            ASSERT_TRUE(serverCaughtUp(app));
            const qsizetype before = typingNoticesTo(app, kConference);
            const std::size_t added = decoded(app, Qeb::VESK_CS_ADD_CONTACT).size();
            const qsizetype listsBefore = listsTaken();
            ASSERT_TRUE(type(QStringLiteral("w2 w3 ")));
            ASSERT_TRUE(serverCaughtUp(app));
            EXPECT_EQ(typingNoticesTo(app, kConference), before)
                << "typing notices went to the conference after it ended";
            // Nor is it added to the list again, each answer asking once more.
            EXPECT_EQ(decoded(app, Qeb::VESK_CS_ADD_CONTACT).size(), added)
                << "the ended conference was added back " << listsTaken() - listsBefore << " times";
            EXPECT_FALSE(dialog->isTypingNoticeRunning()) << "its typing notices go on";
        }
        if (c.change == ServerChangeCase::SelfRemoved) {
            // Who did it is not known: the line says what happened to the user.
            EXPECT_TRUE(app.waitFor([&] {
                return app.pageText(*dialog).contains(
                    Platform::StringWithFormat(Zorq::loc(QStringLiteral("ChatConferenceClientWasRemovedBySomeoneText")),
                                               QStringLiteral("Команда")));
            }));
        }
        if (conferenceEnded) {
            EXPECT_EQ(dialog->leftListNote()->text(),
                      Platform::StringWithFormat(Zorq::loc(QStringLiteral("ChatConferenceEndedNote")),
                                                 QStringLiteral("Команда")));
            // As the user sees it, for the record: build/.../shots/server-change/.
            QDir().mkpath(QStringLiteral("shots/server-change"));
            dialog->window()->grab().save(QStringLiteral("shots/server-change/%1-%2.png")
                                              .arg(QString::fromLatin1(c.name), QString::fromLatin1(c.language)));
        }
    }

    // Nothing went out unconfirmed.
    expectNothingSent(app, marker);

    // Signed off, a rename confirmed waits in its editor, saying so.
    if ((c.field == TypingCase::Rename || group) && c.change == ServerChangeCase::SignedOff) {
        ASSERT_TRUE(pressKeysAndWait(QStringLiteral("Return")));
        EXPECT_TRUE(field.widget && field.widget->isVisible() && field.text() == typed)
            << "the rename was dropped: the field has \"" << field.text().toStdString() << '"';
        EXPECT_TRUE(list().renameNote()->isVisible());
        EXPECT_TRUE(decoded(app, Qeb::VESK_CS_MODIFY_CONTACT).empty()) << "a contact was changed offline";
    }
    // Signed off, Enter in the conference's name starts nothing, and the form stays as typed.
    if (c.field == TypingCase::ConferenceName && c.change == ServerChangeCase::SignedOff) {
        ASSERT_TRUE(pressKeysAndWait(QStringLiteral("Return")));
        EXPECT_TRUE(field.widget && field.widget->isVisible() && field.text() == typed);
        expectNothingSent(app, marker);
    }
    // Signed off, Save keeps the profile open with the phone typed, and sends nothing.
    QWidget* profile = c.field == TypingCase::ContactProfile && field.widget ? field.widget->window() : nullptr;
    if (profile && c.change == ServerChangeCase::SignedOff) {
        ASSERT_TRUE(pressKeysAndWait(QStringLiteral("Return")));
        EXPECT_TRUE(field.widget && field.widget->isVisible() && field.text().contains(typed))
            << "the phone was dropped: the field has \"" << field.text().toStdString() << '"';
        EXPECT_TRUE(decoded(app, Qeb::VESK_CS_MODIFY_CONTACT).empty()) << "a contact was changed offline";
    }
    // Signed off, Find people says it cannot search now; Enter sends nothing
    // and starts no busy bar, and the words stay.
    QWidget* const searchWindow = c.field == TypingCase::FindPeople && field.widget ? field.widget->window() : nullptr;
    const auto* searchNote =
        searchWindow ? searchWindow->findChild<QLabel*>(QStringLiteral("searchOfflineNote")) : nullptr;
    const auto* searchBusy = searchWindow ? searchWindow->findChild<QProgressBar*>() : nullptr;
    if (searchWindow && c.change == ServerChangeCase::SignedOff) {
        ASSERT_TRUE(searchBusy);
        EXPECT_TRUE(searchNote && searchNote->isVisible()) << "nothing says the search cannot be made now";
        ASSERT_TRUE(pressedTakenIn(app, QStringLiteral("Return"), Qt::Key_Return));
        EXPECT_FALSE(searchBusy->isVisible()) << "the busy bar runs for a search nobody sent";
        EXPECT_TRUE(searchNote && searchNote->isVisible());
        EXPECT_TRUE(field.widget && field.widget->isVisible() && field.text() == typed);
        expectNothingSent(app, marker);
    }
    if (c.change == ServerChangeCase::SignedOff) {
        client->startCommunication();
        ASSERT_TRUE(app.waitFor([&] { return online(); }, 40000)) << "the account did not sign on again";
        ASSERT_TRUE(windowManagerCaughtUp(app));
        EXPECT_EQ(QApplication::focusWidget(), field.widget.data());
        // Back online, nothing says the account is offline any more.
        if (c.field == TypingCase::Rename || group) {
            EXPECT_FALSE(list().renameNote()->isVisible()) << list().renameNote()->text().toStdString();
        }
        if (searchNote) {
            EXPECT_FALSE(searchNote->isVisible());
        }
    }

    // Confirmed, it goes whole, once, to whom it was typed for.
    if (c.field == TypingCase::Rename || c.field == TypingCase::HeaderRename) {
        ASSERT_TRUE(pressKeys(QStringLiteral("Return")));
        EXPECT_TRUE(app.waitFor([&] {
            return app.contact(kAnna) && app.contact(kAnna)->nickname() == typed.trimmed();
        })) << "Anna is \""
            << (app.contact(kAnna) ? app.contact(kAnna)->nickname().toStdString() : "gone") << '"';
        EXPECT_EQ(decoded(app, Qeb::VESK_CS_MODIFY_CONTACT).size(), 1u);
    } else if (group) {
        ASSERT_TRUE(pressKeys(QStringLiteral("Return")));
        const auto movedGroup = [&] { return app.mainAccount()->contactList()->findGroup(QStringLiteral("1")); };
        EXPECT_TRUE(app.waitFor([&] { return movedGroup() && movedGroup()->name() == typed.trimmed(); }))
            << "the group is \"" << (movedGroup() ? movedGroup()->name().toStdString() : "gone") << '"';
        EXPECT_EQ(decoded(app, Qeb::VESK_CS_MODIFY_CONTACT).size(), 1u);
    } else if (conferenceForm) {
        // Enter in the name, or Begin, asks the server once, for the members still picked.
        EXPECT_FALSE(conference.note()->isVisible() && c.change == ServerChangeCase::SignedOff)
            << "back online, the form still says it waits";
        if (c.field == TypingCase::ConferenceName)
            ASSERT_TRUE(pressKeys(QStringLiteral("Return")));
        else
            ASSERT_TRUE(clickThroughX(conference.begin()));
        const bool request = c.field == TypingCase::ConferenceName;
        EXPECT_TRUE(app.waitFor([&] { return !memberRequests(app, request).empty(); }));
        app.waitFor([] { return false; }, 300);  // (a second request would come at once)
        const std::vector<QJsonObject> sent = memberRequests(app, request);
        ASSERT_EQ(sent.size(), 1u);
        const QString packet = QString::fromUtf8(QJsonDocument(sent.front()).toJson(QJsonDocument::Compact));
        if (c.field == TypingCase::ConferenceName) {
            EXPECT_EQ(sent.front()[QLatin1String("name")].toString(), typed.trimmed()) << packet.toStdString();
        }
        const QJsonArray members = sent.front()[QLatin1String("members")].toArray();
        EXPECT_TRUE(members.contains(kIvan)) << packet.toStdString();
        EXPECT_EQ(members.contains(kAnna), c.change != ServerChangeCase::Removed) << packet.toStdString();
    } else if (c.field == TypingCase::ConferenceChat && conferenceEnded) {
        // Enter sends nothing to a conference that has ended, and the words stay.
        ASSERT_TRUE(pressKeysAndWait(QStringLiteral("Return")));
        EXPECT_EQ(field.text(), typed);
        expectNothingSent(app, marker);
    } else if (profile && c.change != ServerChangeCase::Removed) {
        // Save stores the phone typed with Ivan, once.
        ASSERT_TRUE(field.widget);
        ASSERT_TRUE(pressKeys(QStringLiteral("Return")));
        const auto phones = [&] { return app.contact(kIvan) ? app.contact(kIvan)->phones() : QStringList(); };
        EXPECT_TRUE(app.waitFor([&] { return !phones().filter(typed).isEmpty(); }))
            << "Ivan's phones are \"" << phones().join(u',').toStdString() << '"';
        EXPECT_EQ(decoded(app, Qeb::VESK_CS_MODIFY_CONTACT).size(), 1u);
    } else if (profile) {
        // Ivan gone, Escape puts the profile away without asking to save the
        // phone typed, which cannot be saved; nothing goes to the server.
        const QPointer<QWidget> shown(profile);
        ASSERT_TRUE(pressKeysAndWait(QStringLiteral("Escape")));
        EXPECT_TRUE(app.waitFor([&] { return !shown || !shown->isVisible(); })) << "the profile stays open";
        expectNothingSent(app, marker);
    } else if (searchWindow) {
        // Enter searches, once, for what was typed.
        ASSERT_TRUE(pressKeys(QStringLiteral("Return")));
        EXPECT_TRUE(app.waitFor([&] { return !packetsCarrying(app, marker).isEmpty(); }));
        EXPECT_EQ(packetsCarrying(app, marker).size(), 1);
    } else if (c.field == TypingCase::ChatEditor) {
        ASSERT_TRUE(pressKeys(QStringLiteral("Return")));
        EXPECT_TRUE(app.waitFor([&] { return !textsSent(app).isEmpty(); }));
        EXPECT_EQ(textsSent(app), (QList<QPair<QString, QString>>{{kAnna, typed.trimmed()}}));
        // What was sent shows in the chat it was sent from, whatever the list says.
        QString page;
        EXPECT_TRUE(app.waitFor([&] { return (page = app.pageText(*annasChat)).contains(typed.trimmed()); }))
            << "the page shows: " << page.toStdString();
        if (c.change == ServerChangeCase::Removed) {
            // Her reply is held back as a stranger's: one note says so, and
            // the messages keep their room.
            Desktop::ChatMessagesListViewController* messages = annasChat->messagesController();
            const int roomBefore = messages->messagesView()->height();
            const qsizetype lines = historyCount(app, kAnna);
            app.server().play(QStringLiteral("incoming:from:0:%1:got it").arg(kAnna));
            ASSERT_TRUE(app.waitFor([&] { return historyCount(app, kAnna) > lines; }));
            ASSERT_TRUE(app.waitFor([&] { return messages->infoPanel() && messages->infoPanel()->isVisible(); }));
            EXPECT_FALSE(annasChat->leftListNote()->isVisible()) << annasChat->leftListNote()->text().toStdString();
            app.settle();
            EXPECT_GE(messages->messagesView()->height() + messages->infoPanel()->height(), roomBefore);
            QDir().mkpath(QStringLiteral("shots/server-change"));
            annasChat->window()->grab().save(QStringLiteral("shots/server-change/%1-%2-reply.png")
                                                 .arg(QString::fromLatin1(c.name), QString::fromLatin1(c.language)));
            EXPECT_EQ(QApplication::focusWidget(), annasChat->textView());
            // Find people finds her: held here only as a stranger, Add on
            // her row offers to add her, not the chat of someone listed.
            AccountWindowController* search =
                d().contactWindows().openSearchContactParamsWindowForAccount(app.mainAccount());
            ASSERT_TRUE(search && app.waitFor([&] { return managed(search->window()); }));
            auto* email = search->window()->findChild<QLineEdit*>(QStringLiteral("emailTextField"));
            QPushButton* find = RealApplication::buttonTitled(*search->window(), QStringLiteral("FindButtonCaption"));
            ASSERT_TRUE(email && find);
            email->setText(kAnna);
            ASSERT_TRUE(find->isEnabled() && clickThroughX(find));
            QWidget* results = nullptr;
            ASSERT_TRUE(app.waitFor([&] {
                return (results = namedTopLevel(QStringLiteral("ContactsSearchResultsWindowController"))) &&
                       managed(results);
            }));
            auto* table = results->findChild<QTableView*>(QStringLiteral("searchResultsTable"));
            ASSERT_TRUE(table && table->model()->rowCount() == 1);
            ASSERT_TRUE(activate(app, results) && windowManagerCaughtUp(app));
            const QPoint add = table->viewport()->mapToGlobal(
                table->visualRect(table->model()->index(0, ContactsSearchResultsWindowController::kAction)).center());
            ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QString::number(add.x()), QString::number(add.y())}) &&
                        xdotool({QStringLiteral("click"), QStringLiteral("1")}));
            QWidget* answer = nullptr;
            ASSERT_TRUE(app.waitFor([&] {
                return (answer = topLevel([](QWidget* w) {
                            return w->isVisible() &&
                                   (w->objectName() == QLatin1String("ContactAdditionRequestWindowController") ||
                                    w->objectName() == QLatin1String("ManagerOfAdditionTheContactAlert"));
                        })) != nullptr;
            }));
            const auto* alert = qobject_cast<QMessageBox*>(answer);
            EXPECT_EQ(answer->objectName().toStdString(), "ContactAdditionRequestWindowController")
                << "Add answers: " << (alert ? alert->text().toStdString() : "");
            answer->close();
        }
    }
}

using Change = ServerChangeCase;
INSTANTIATE_TEST_SUITE_P(
    Fields, ServerChange,
    testing::Values(
        ServerChangeCase{"ChatEditorContactRemoved", false, false, TypingCase::ChatEditor, Change::Removed},
        ServerChangeCase{"ClassicChatContactRemoved", true, false, TypingCase::ChatEditor, Change::Removed},
        ServerChangeCase{"ChatWindowOfItsOwnContactRemoved", true, true, TypingCase::ChatEditor, Change::Removed},
        ServerChangeCase{"ChatEditorContactRenamed", false, false, TypingCase::ChatEditor, Change::Renamed},
        ServerChangeCase{"ChatEditorContactMoved", false, false, TypingCase::ChatEditor, Change::Moved},
        ServerChangeCase{"ChatEditorSignedOff", false, false, TypingCase::ChatEditor, Change::SignedOff},
        ServerChangeCase{"ChatEditorReconnected", true, true, TypingCase::ChatEditor, Change::Reconnected},
        ServerChangeCase{"RenameContactRemoved", false, false, TypingCase::Rename, Change::Removed},
        ServerChangeCase{"ClassicRenameContactRemoved", true, false, TypingCase::Rename, Change::Removed},
        ServerChangeCase{"RenameContactRenamed", false, false, TypingCase::Rename, Change::Renamed},
        ServerChangeCase{"RenameContactMoved", true, false, TypingCase::Rename, Change::Moved},
        ServerChangeCase{"RenameSignedOff", false, false, TypingCase::Rename, Change::SignedOff},
        ServerChangeCase{"RenameReconnected", false, false, TypingCase::Rename, Change::Reconnected},
        ServerChangeCase{"ContactFilterContactRemoved", true, false, TypingCase::ContactFilter, Change::Removed},
        ServerChangeCase{"ContactFilterSignedOff", true, false, TypingCase::ContactFilter, Change::SignedOff},
        ServerChangeCase{"ContactFilterContactRenamed", false, false, TypingCase::ContactFilter, Change::Renamed},
        ServerChangeCase{"ContactFilterContactMoved", true, false, TypingCase::ContactFilter, Change::Moved},
        ServerChangeCase{"ContactFilterReconnected", false, false, TypingCase::ContactFilter, Change::Reconnected,
                         "ru"},
        ServerChangeCase{"ContactProfileContactRemoved", false, false, TypingCase::ContactProfile, Change::Removed},
        ServerChangeCase{"ContactProfileContactRenamed", false, false, TypingCase::ContactProfile, Change::Renamed},
        ServerChangeCase{"ContactProfileContactMoved", true, false, TypingCase::ContactProfile, Change::Moved},
        ServerChangeCase{"ContactProfileSignedOff", false, false, TypingCase::ContactProfile, Change::SignedOff},
        ServerChangeCase{"ContactProfileReconnected", true, false, TypingCase::ContactProfile, Change::Reconnected},
        ServerChangeCase{"GroupRenameGroupRemoved", false, false, TypingCase::GroupRename, Change::Removed},
        ServerChangeCase{"GroupRenameGroupRenamed", true, false, TypingCase::GroupRename, Change::Renamed},
        ServerChangeCase{"GroupRenameSignedOff", false, false, TypingCase::GroupRename, Change::SignedOff},
        ServerChangeCase{"GroupRenameReconnected", true, false, TypingCase::GroupRename, Change::Reconnected},
        ServerChangeCase{"SearchSignedOff", true, false, TypingCase::FindPeople, Change::SignedOff},
        ServerChangeCase{"SearchReconnected", false, false, TypingCase::FindPeople, Change::Reconnected},
        ServerChangeCase{"ConferenceChatClosed", true, true, TypingCase::ConferenceChat, Change::ConferenceClosed},
        ServerChangeCase{"ConferenceChatSelfRemoved", true, true, TypingCase::ConferenceChat, Change::SelfRemoved,
                         "ru"},
        ServerChangeCase{"ConferenceNameContactRemoved", false, false, TypingCase::ConferenceName, Change::Removed},
        ServerChangeCase{"ConferenceNameContactRenamed", true, false, TypingCase::ConferenceName, Change::Renamed},
        ServerChangeCase{"ConferenceNameContactMoved", true, false, TypingCase::ConferenceName, Change::Moved},
        ServerChangeCase{"ConferenceNameSignedOff", true, false, TypingCase::ConferenceName, Change::SignedOff, "ru"},
        ServerChangeCase{"ConferenceNameReconnected", false, false, TypingCase::ConferenceName, Change::Reconnected},
        ServerChangeCase{"ConferenceMembersContactRemoved", false, false, TypingCase::ConferenceMembers,
                         Change::Removed, "ru"},
        ServerChangeCase{"ConferenceMembersContactRenamed", true, false, TypingCase::ConferenceMembers,
                         Change::Renamed},
        ServerChangeCase{"ConferenceMembersContactMoved", true, false, TypingCase::ConferenceMembers, Change::Moved},
        ServerChangeCase{"ConferenceMembersSignedOff", false, false, TypingCase::ConferenceMembers, Change::SignedOff},
        ServerChangeCase{"ConferenceMembersReconnected", true, false, TypingCase::ConferenceMembers,
                         Change::Reconnected},
        ServerChangeCase{"SingleWindowConferenceChatClosed", false, false, TypingCase::ConferenceChat,
                         Change::ConferenceClosed},
        ServerChangeCase{"SingleWindowConferenceChatSelfRemoved", false, false, TypingCase::ConferenceChat,
                         Change::SelfRemoved, "ru"},
        ServerChangeCase{"TabbedConferenceChatClosed", true, false, TypingCase::ConferenceChat,
                         Change::ConferenceClosed, "ru"},
        ServerChangeCase{"TabbedConferenceChatSelfRemoved", true, false, TypingCase::ConferenceChat,
                         Change::SelfRemoved},
        ServerChangeCase{"HeaderRenameContactRemoved", false, false, TypingCase::HeaderRename, Change::Removed},
        ServerChangeCase{"ClassicHeaderRenameContactRemoved", true, false, TypingCase::HeaderRename, Change::Removed,
                         "ru"},
        ServerChangeCase{"HeaderRenameContactRenamed", true, true, TypingCase::HeaderRename, Change::Renamed},
        ServerChangeCase{"ContactProfileUntypedContactRemoved", true, false, TypingCase::ContactProfile,
                         Change::Removed, "en", false},
        ServerChangeCase{"RussianChatEditorContactRemoved", false, false, TypingCase::ChatEditor, Change::Removed,
                         "ru"},
        ServerChangeCase{"SearchSignedOffRussian", false, false, TypingCase::FindPeople, Change::SignedOff, "ru"},
        ServerChangeCase{"ChatEditorWaitingContactRemoved", false, false, TypingCase::ChatEditor, Change::Removed, "en",
                         true, true},
        ServerChangeCase{"ChatWindowOfItsOwnWaitingContactRemoved", true, true, TypingCase::ChatEditor, Change::Removed,
                         "ru", true, true},
        ServerChangeCase{"ChatEditorWaitingContactRenamed", true, false, TypingCase::ChatEditor, Change::Renamed, "en",
                         true, true},
        ServerChangeCase{"HeaderRenameContactRemovedAsConfirmed", false, false, TypingCase::HeaderRename,
                         Change::RemovedAsConfirmed},
        ServerChangeCase{"RenameContactRemovedAsConfirmed", true, false, TypingCase::Rename,
                         Change::RemovedAsConfirmed}),
    [](const testing::TestParamInfo<ServerChangeCase>& info) { return std::string(info.param.name); });

}  // namespace
