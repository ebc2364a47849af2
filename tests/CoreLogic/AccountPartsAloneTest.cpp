// The account's parts with decisions, each built alone from hand-made Uses:
// what it asks of the others and what it reports, in order, as one log.
#include "AccountTestSupport.h"

#include "CoreLogic/AccountContacts.h"
#include "CoreLogic/AccountCounters.h"
#include "CoreLogic/AccountHistory.h"
#include "CoreLogic/AccountJournal.h"
#include "CoreLogic/AccountOwnContact.h"
#include "CoreLogic/AccountProfiles.h"
#include "CoreLogic/AccountTyping.h"
#include "CoreLogic/AccountViewSettings.h"
#include "CoreLogic/ChatArchiveFile.h"
#include "CoreLogic/DataModel/AgentChatMessage.h"
#include "CoreLogic/DataModel/AgentContactGroup.h"
#include "CoreLogic/DataModel/AgentContactInfo.h"
#include "CoreLogic/DataModel/AgentContactStatus.h"
#include "CoreLogic/DataModel/CustomOnlineStatusItemInfo.h"
#include "CoreLogic/DataModel/DateFunctions.h"

#include "Platform/Plist.h"
#include "Platform/WholeFile.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <functional>

namespace {

using namespace accounttest;
using Zorq::AgentContact;

const QString kBob = QStringLiteral("bob@mail.example");
const QString kCarol = QStringLiteral("carol@mail.example");

// What a part asks of the others and reports, as short lines in order; the
// reports read as the account's listeners record them.
struct Log {
    RecordingDelegate reports;
    // A reference to the listener's own list: what a part asks and what it reports land in one
    // sequence, so a case can check their order across both. A copied Log would still write into
    // the first one's list.
    QStringList& lines = reports.events;

    std::function<void(int32_t, const void*)> notify()
    {
        // A part built alone has no account, so the listener gets a null one and works from the
        // property and the value.
        return [this](int32_t property, const void* value) { reports.onPropertyChanged(nullptr, property, value); };
    }
    // The functions made here keep a pointer to the Log but their own copy of the text. The Log
    // must therefore outlive the part that holds them, and must not move.
    std::function<void(const QString&)> line(const QString& what)
    {
        return [this, what](const QString& id) { lines << what + u' ' + id; };
    }
    std::function<void()> line0(const QString& what)
    {
        return [this, what] { lines << what; };
    }
    std::function<void(const AgentContact&)> contactLine(const QString& what)
    {
        return [this, what](const AgentContact& c) { lines << what + u' ' + c.getId(); };
    }
};

// ---- contacts ----

// The property the account's listeners hear a contact's report as.
AccountProperty propertyOf(AccountContacts::ContactReport report)
{
    using Report = AccountContacts::ContactReport;
    // Whatever is not named above ends as kAccountPropContact, so a new kind of report needs its
    // own branch to be told apart in the log.
    return report == Report::Status          ? kAccountPropContactStatus
           : report == Report::SelectedPhone ? kAccountPropContactSelectedPhone
           : report == Report::Location      ? kAccountPropContactLocation
                                             : kAccountPropContact;
}

AccountProperty propertyOf(AccountCounters::UnreadReport report)
{
    using Report = AccountCounters::UnreadReport;
    // As above, the last branch takes what is left, here the unread micro-posts.
    return report == Report::Chat   ? kAccountPropUnreadChat
           : report == Report::Auth ? kAccountPropUnreadAuth
                                    : kAccountPropUnreadBlog;
}

// Runs the contacts part with each of its uses answered by a fixed value or a log line. The tests
// go through many cases on one part and call start() before each, so that a case does not depend
// on the one before.
class ContactsAlone : public ::testing::Test {
protected:
    // Bob online and Carol offline, the list file not yet written.
    void start()
    {
        const Zorq::AgentContactList list = makeList({bob, carol});
        part.setContactList(&list);
        // Setting the list above stores it and reports it. The file and the log are emptied
        // afterwards, so written() and the lines tell of the case's own change and not of the
        // preparation.
        QFile::remove(dir.filePath("clist.plist"));
        log.lines.clear();
    }
    bool written() const { return QFile::exists(dir.filePath("clist.plist")); }
    // A contact as the server sends it again, changed.
    static AgentContact update(AgentContact c, bool online, uint32_t flags = 0)
    {
        // Code 1 is online and 0 offline. The flags are replaced as a whole, so an update without
        // them also takes away what the contact had.
        c.setStatus(AgentContactStatus::standardStatusForZorqCode(online ? 1 : 0, 0));
        c.setFlags(flags);
        return c;
    }

    const AgentContact bob = makeContact(kBob, true);
    const AgentContact carol = makeContact(kCarol);

    QTemporaryDir dir;
    FakeClock clock;
    Log log;
    AgentContact self = makeContact("user@mail.example", true);
    // Must stay the last member: its initializer calls log.line() and the like at once, and its
    // functions use dir, log and self later. Members are built in this order and destroyed in
    // reverse, so all of them are there for as long as the part is.
    AccountContacts part{{
        .connectionId = "1_0",
        .hasLogin = [] { return true; },
        .loginFile = [this](const QString& name) { return dir.filePath(name); },
        .lastChatMessageTime = [](const QString&) { return Platform::Date(); },
        .allowedNotifications = [](const QString&) { return 0xFFFFFFFFu; },
        .setAllowedNotifications = [this](const QString& id, uint32_t) { log.lines << "counters allow " + id; },
        .removeFromCounters = log.line("counters remove"),
        .startProfileRefresh = log.line0("profiles start"),
        .stopProfileRefresh = log.line0("profiles stop"),
        .stopTyping = log.line("typing stop"),
        .stopAllTyping = log.line0("typing stop all"),
        .selfContact = [this] { return &self; },
        .clearSelfContactBlog = log.line0("own blog clear"),
        .clearHistory = log.line("history clear"),
        .removeViewItemSetting = log.line("view remove"),
        .contactCameOnline = log.contactLine("came online"),
        .contactStatusChanged = log.contactLine("status shown"),
        .listChanged = [this](const Zorq::AgentContactList& list) { log.notify()(kAccountPropContactList, &list); },
        .listReplaced =
            [this](const Zorq::AgentContactList& list) {
                // A replaced list is logged with the same property as a changed one; the extra
                // line after it tells the two apart.
                log.notify()(kAccountPropContactList, &list);
                log.lines << "posted ZorqContactListChanged";
            },
        .contactChanged = [this](const AgentContact& c,
                                 AccountContacts::ContactReport report) { log.notify()(propertyOf(report), &c); },
        .groupChanged = [this](const Zorq::AgentContactGroup& g) { log.notify()(kAccountPropGroup, &g); },
    }};
};

TEST_F(ContactsAlone, AContactUpdateAsksTheOtherPartsAndReports)
{
    // One update and all that must follow from it: the lines in the order of the calls, and
    // whether the list file was written.
    struct Case {
        const char* what;
        AgentContact update;
        bool keepHistory;
        QStringList log;
        bool written;  // presence is not stored
    };
    // Still online like bob, so the nickname is the one difference, and the list has to be stored
    // for it.
    AgentContact renamed = bob;
    renamed.setNickname("Robert");
    // What changes decides who is asked. Bob going offline ends his typing and is shown, but the
    // list is not stored, as presence alone changed. Ignoring him reports the contact and then the
    // list, and removing him the list without the contact. His history is cleared just in the last
    // case, before his counters go.
    const Case cases[] = {
        {"a new contact", makeContact("dave@mail.example"), true, {"profiles start", "prop:19"}, true},
        {"bob goes offline",
         update(bob, false),
         true,
         {"profiles start", "status shown " + kBob, "typing stop " + kBob, "prop:23:" + kBob},
         false},
        {"carol comes online",
         update(carol, true),
         true,
         {"profiles start", "came online " + kCarol, "prop:23:" + kCarol},
         false},
        {"bob as he was", update(bob, true), true, {"profiles start", "prop:23:" + kBob}, false},
        {"bob renamed", renamed, true, {"profiles start", "prop:23:" + kBob}, true},
        {"bob ignored",
         update(bob, true, Zorq::kContactFlagIgnored),
         true,
         {"profiles start", "prop:23:" + kBob, "prop:19"},
         true},
        {"bob removed, his history kept",
         update(bob, true, Zorq::kContactFlagRemoved),
         true,
         {"profiles start", "prop:19", "counters remove " + kBob},
         true},
        {"bob removed with his history",
         update(bob, true, Zorq::kContactFlagRemoved),
         false,
         {"profiles start", "prop:19", "history clear " + kBob, "counters remove " + kBob},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start();
        // Set again for each case and after start(), because updateContact() turns it back to
        // true. A value set once before the loop would hold for the first update alone.
        part.setDontClearUserChatHistoryOnDeletion(c.keepHistory);
        part.updateContact(c.update);
        EXPECT_EQ(log.lines, c.log);
        EXPECT_EQ(written(), c.written);
        EXPECT_TRUE(part.dontClearUserChatHistoryOnDeletion()) << "back to keeping after each update";
    }
}

TEST_F(ContactsAlone, ListAndGroupChangesAskTheOtherPartsAndReport)
{
    Zorq::AgentContactGroup friends;
    friends.setAccountId("1_0");
    // This group is already in the list that start() sets, so sending it again is a change of a
    // known group, and sending it with the removed flag takes it out. The id "7" below is not in
    // the list and makes a new group.
    friends.setId("0");
    Zorq::AgentContactGroup removed = friends;
    removed.setFlags(Zorq::kGroupFlagRemoved);
    Zorq::AgentContactGroup added = friends;
    added.setId("7");
    added.setName("Work");
    struct Case {
        const char* what;
        std::function<void(AccountContacts&)> change;
        QStringList log;
    };
    // A known group is reported by itself and then with the list, a new one with the list alone. A
    // removed group loses its view setting first. Emptying the list counts as a replacement, hence
    // the posted line, and stops the profile refresh, as nobody is left to refresh.
    const Case cases[] = {
        {"the list emptied",
         [](AccountContacts& p) { p.setContactList(nullptr); },
         {"prop:19", "posted ZorqContactListChanged", "profiles stop"}},
        {"a group added", [&](AccountContacts& p) { p.updateContactGroup(added); }, {"prop:19"}},
        {"a group renamed", [&](AccountContacts& p) { p.updateContactGroup(friends); }, {"prop:29", "prop:19"}},
        {"a group removed", [&](AccountContacts& p) { p.updateContactGroup(removed); }, {"view remove 0", "prop:19"}},
        {"everyone offline", [](AccountContacts& p) { p.resetContactsOnlineStatus(); }, {"typing stop all", "prop:19"}},
        {"bob's status",
         [](AccountContacts& p) {
             // Bob was online, so going offline ends his typing here too. A status alone is
             // reported as property 21, while the whole contact update in the test above gives 23
             // and also starts the profile refresh.
             p.setContactStatus(kBob, AgentContactStatus::standardStatusForZorqCode(0, 0), {}, {}, {});
         },
         {"typing stop " + kBob, "prop:21:" + kBob}},
        {"a stranger's status",
         [](AccountContacts& p) {
             // Dave is not in the list, so his status is dropped without a report, and he is not
             // added for it.
             p.setContactStatus("dave@mail.example", AgentContactStatus::standardStatusForZorqCode(0, 0), {}, {}, {});
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start();
        c.change(part);
        EXPECT_EQ(log.lines, c.log);
    }
}

// ---- counters ----

TEST(CountersAlone, UnreadCountsAreReportedAndTotalledForListedContactsOnly)
{
    QTemporaryDir dir;
    FakeClock clock;
    Log log;
    // The part gets a pointer to this list through its use, so the list is declared before the
    // part and outlives it.
    const Zorq::AgentContactList list = makeList({makeContact(kBob), makeContact(kCarol)});
    AccountCounters part({
        .loginFile = [&](const QString& name) { return dir.filePath(name); },
        .contactList = [&] { return &list; },
        .unreadChanged = [&](const AgentContact& c,
                             AccountCounters::UnreadReport report) { log.notify()(propertyOf(report), &c); },
    });
    // The numbers are what is written for the contact, and the log is what the three update calls
    // then report, in the order chat, auth, blog.
    struct Case {
        const char* what;
        QString id;
        int64_t chat, blog, auth;
        QStringList log;  // of reporting all three
    };
    // Carol's zeros are reported like any other count, so a listener also hears when nothing is
    // left unread. The stranger's fives are written but not reported.
    const Case cases[] = {
        {"bob", kBob, 3, 1, 2, {"prop:26:" + kBob, "prop:27:" + kBob, "prop:28:" + kBob}},
        {"carol, nothing unread", kCarol, 0, 0, 0, {"prop:26:" + kCarol, "prop:27:" + kCarol, "prop:28:" + kCarol}},
        {"a stranger", "dave@mail.example", 5, 5, 5, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // write() sets a counter through a pointer to its member. The log is cleared after the
        // three writes, so that the lines checked come from the update calls alone.
        part.write(c.id, &ContactCounters::unreadChat, c.chat);
        part.write(c.id, &ContactCounters::unreadBlog, c.blog);
        part.write(c.id, &ContactCounters::unreadAuth, c.auth);
        log.lines.clear();
        part.updateContactUnreadChatMessages(c.id);
        part.updateContactUnreadAuthRequests(c.id);
        part.updateContactUnreadBlogMessages(c.id);
        EXPECT_EQ(log.lines, c.log);
    }
    // Only bob and carol count, not the stranger.
    EXPECT_EQ(part.totals().unreadChat, 3);
    // With the stranger's fives the sums would be 8 chat, 6 micro-posts and 7 requests instead of
    // 3, 1 and 2.
    EXPECT_EQ(part.totals().unreadBlog, 1);
    EXPECT_EQ(part.totals().unreadAuth, 2);
    // These count contacts, not messages: bob's three unread messages make one contact, and carol
    // with none is left out.
    EXPECT_EQ(part.totals().contactsWithUnreadChat, 1);
    EXPECT_EQ(part.totals().contactsWithUnreadBlog, 1);
    EXPECT_EQ(part.totals().contactsWithUnreadAuth, 1);
    EXPECT_TRUE(part.flush());
    EXPECT_TRUE(QFile::exists(dir.filePath("unread.bin")));
}

// ---- profiles ----

TEST(ProfilesAlone, AReplyGivesListedContactsTheirProfileAndRaisesDueReminders)
{
    FakeClock clock;
    Log log;
    // Builds a profile as a reply brings it, fresh at the clock's present time. The birthday is
    // given as days from today, and -1 leaves it out.
    const auto profile = [&](const QString& id, std::shared_ptr<AgentContactStatus> status, int birthdayInDays = -1) {
        Zorq::AgentContactInfo p;
        p.setAccountId("1_0");
        p.setEmail(id);
        p.setUpdateTime(clock.now());
        p.setStatus(std::move(status));
        if (birthdayInDays >= 0) {
            // The day is counted from the clock's local date and then moved to 1990, so a reminder
            // has to go by month and day and leave the year aside. The clock must not bring it to
            // 29 February, a day 1990 does not have.
            const QDate day = Zorq::LocalCalendarDay(clock.now()).addDays(birthdayInDays);
            p.setBirthday(Platform::Date::fromDateTime(
                QDateTime(QDate(1990, day.month(), day.day()), QTime(0, 0), QTimeZone::utc())));
        }
        return p;
    };
    const auto online = AgentContactStatus::standardStatusForZorqCode(1, 0);
    const auto away = AgentContactStatus::standardStatusForZorqCode(2, 0);
    struct Case {
        const char* what;
        Zorq::AgentContactInfo reply;
        // Days since the last reminder for this contact; 0 means that one was already given today.
        int32_t remindedDaysAgo;
        QStringList log;
    };
    // The window is three days, so a birthday in two days is inside it and one in four is not. A
    // reminder given today holds back another. The status is set just when it differs from the one
    // bob has; a missing one changes nothing. A reply about a stranger is still announced, but
    // touches neither the list nor its file.
    const Case cases[] = {
        {"bob, as he is", profile(kBob, online), 1, {"prop:23:" + kBob, "saved", "prop:24"}},
        {"bob, no status", profile(kBob, nullptr), 1, {"prop:23:" + kBob, "saved", "prop:24"}},
        {"bob, away", profile(kBob, away), 1, {"status " + kBob, "prop:23:" + kBob, "saved", "prop:24"}},
        {"bob's birthday in two days",
         profile(kBob, online, 2),
         1,
         {"counters reminded " + kBob, "prop:23:" + kBob, "birthday " + kBob, "saved", "prop:24"}},
        {"bob's birthday, reminded today", profile(kBob, online, 2), 0, {"prop:23:" + kBob, "saved", "prop:24"}},
        {"bob's birthday past the window", profile(kBob, online, 4), 1, {"prop:23:" + kBob, "saved", "prop:24"}},
        {"a stranger", profile("dave@mail.example", online, 2), 1, {"prop:24"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew for each case, because the away case changes bob's status in it and the next
        // one would otherwise start from away.
        Zorq::AgentContactList list = makeList({makeContact(kBob, true)});
        AccountProfiles part({
            .contactList = [&] { return &list; },
            .currentList = [&] { return &list; },
            .setContactStatus =
                [&](const QString& id, const std::shared_ptr<AgentContactStatus>& status, const QString&,
                    const QString&, const QString&) {
                    log.lines << "status " + id;
                    // The part only asks for the status to be set, so the change has to be made
                    // here for the list to show it. The contact is used unchecked: the one case
                    // that asks is about bob, who is listed.
                    list.findContact(id)->setStatus(status);
                },
            .saveContactList = log.line0("saved"),
            .lastBirthDayNtfDaysAgo = [&](const QString&) { return c.remindedDaysAgo; },
            .setLastBirthDayNtfDate = [&](const QString& id,
                                          const Platform::Date&) { log.lines << "counters reminded " + id; },
            .allowedNotifications = [] { return 0xFFFFFFFFu; },
            .birthDayNotificationDays = [] { return 3; },
            .notifyOnBirthDay = log.contactLine("birthday"),
            .isOnline = [] { return true; },
            .requestContactInfo = log.contactLine("asked"),
            .contactChanged = [&](const AgentContact& c) { log.notify()(kAccountPropContact, &c); },
            .profilesChanged =
                [&](const Zorq::AgentContactInfos& profiles) { log.notify()(kAccountPropContactInfos, &profiles); },
        });
        // Whatever building the part may log is left out; the lines checked come from the reply.
        log.lines.clear();
        Zorq::AgentContactInfos infos;
        infos.append(new Zorq::AgentContactInfo(c.reply));
        part.setContactInfos(&infos);
        EXPECT_EQ(log.lines, c.log);
    }
}

// ---- history ----

TEST(HistoryAlone, ALoadedHistoryIsTrimmedToItsSizeButKeepsTheUnreadAndAClearIsReported)
{
    QTemporaryDir dir;
    FakeClock clock;
    Log log;
    const AgentContact self = makeContact("user@mail.example", true);
    const AgentContact bob = makeContact(kBob, true);
    const Zorq::AgentContactList list = makeList({bob});
    // Both numbers are read by the part through references, so the loop can change what it is told
    // without building it again.
    int32_t size = 0;
    int64_t unread = 0;
    AccountHistory part({
        .loginFolder = [&] { return dir.path(); },
        .contactFile = [&](const QString& id, const char* extension) { return dir.filePath(id + extension); },
        .selfContact = [&] { return &self; },
        .contactList = [&] { return &list; },
        .historySize = [&] { return size; },
        .isOnline = [] { return false; },
        .unreadCount = [&](const QString&) { return unread; },
        .historyCleared =
            [&](Zorq::AgentChatMessagesList* cached) { log.lines << (cached ? "cleared, cached" : "cleared"); },
        .messageRemoved = [&](const QString& id, const Zorq::AgentChatMessage&) { log.lines << "removed " + id; },
        // No journal: the histories are written directly.
        .store = [](const QString&, const QByteArray&, bool, bool) {},
        .historyDue = [](const QString&) {},
        .settleContact = [](const QString&) {},
        .openJournal = [] {},
    });
    struct Case {
        int32_t size;
        int64_t unread;
        qsizetype left;
    };
    // Of 150 stored messages as many stay as the larger of the two numbers allows: 100 kept with
    // 60 unread leaves 100, while 120 unread raises that to 120. A size of 200 cannot leave more
    // than the 150 there are.
    for (const Case c : {Case{100, 0, 100}, Case{100, 60, 100}, Case{100, 120, 120}, Case{200, 0, 150}}) {
        SCOPED_TRACE(testing::Message() << c.size << " kept, " << c.unread << " unread");
        // Large enough for the whole history while it is filled and stored, so that the trimming
        // is seen at the load below and not earlier.
        size = 150;
        Zorq::AgentChatMessagesList* history = part.getUserChatHistory(kBob);
        for (int i = 0; i < 150; ++i) {
            auto message = std::make_unique<Zorq::AgentChatMessage>();
            message->setContact(&bob);
            message->contacts().add(new AgentContact(self));
            message->setTime(clock.now());
            message->setText(QString::number(i));
            // The hex number gives each message its own id, and the clock's advance its own time,
            // so no two of them can pass for the same message.
            message->setId(QString::number(i, 16));
            part.putChatMessageToList(*history, std::move(message));
            clock.advance(120);
        }
        ASSERT_TRUE(part.saveChatMessagesHistory(kBob, *history));
        // Lets the loaded history go, so that the next getUserChatHistory() has to read the file
        // just saved. The new size is set after this and meets a history fresh from the file.
        part.releaseUserChatHistory(kBob);
        size = c.size;
        unread = c.unread;
        EXPECT_EQ(part.getUserChatHistory(kBob)->count(), c.left);
        log.lines.clear();
        part.clearUserChatHistory(kBob);
        // The history was loaded for the count above, so the clear is told together with it. The
        // release that follows leaves the next case without a loaded one.
        EXPECT_EQ(log.lines, QStringList{"cleared, cached"});
        part.releaseUserChatHistory(kBob);
    }
    log.lines.clear();
    // Nothing is loaded now, as the loop released it, so the report comes with a null list.
    part.clearUserChatHistory(kBob);
    EXPECT_EQ(log.lines, QStringList{"cleared"});
}

// ---- journal ----

// A journal over a folder of its own; the history part is stood in for: a
// contact's loaded history is what `loaded` holds for it, and the journal's
// holds and releases of it go to the log.
struct JournalRun {
    // The folder is copied into the functions, but the loaded histories are used by reference and
    // the log by pointer. Both must be declared before the run and outlive it.
    explicit JournalRun(const QString& folder, Log& log, const QMap<QString, QByteArray>& loaded)
        : part({
              .loginFolder = [folder] { return folder; },
              .contactFile = [folder](const QString& id,
                                      const char* extension) { return folder + u'/' + id + extension; },
              .historyFileBytes = [&loaded](const QString& id) { return loaded.value(id); },
              .holdHistory = log.line("hold"),
              .releaseHistory = log.line("release"),
          })
    {
    }
    AccountJournal part;
};

// A stored message's record as the history part makes it.
QByteArray record(const QString& text)
{
    return Platform::Plist::writeBinary(Platform::PlistDictionary{{QStringLiteral("text"), text}});
}

// The contacts' files as the folds left them: "bob.plist" when its history
// file holds what the loaded history was, and the archive's record count.
QStringList filesOf(const QString& folder, const QMap<QString, QByteArray>& loaded)
{
    // Lists bob before carol and the history before the archive, whatever order the folds wrote
    // them in, so the result can be compared with a fixed list.
    QStringList files;
    for (const QString& id : {kBob, kCarol}) {
        if (QFile history(folder + u'/' + id + ".plist"); history.open(QIODevice::ReadOnly))
            files << (history.readAll() == loaded.value(id) ? id + ".plist" : id + ".plist, not as loaded");
        int records = 0;
        // Counted by walking the archive's records. An archive that is not there gives none and no
        // line, which lets the check before the fold expect an empty list.
        ChatArchive::forEachRecordInFile(folder + u'/' + id + ".zorq", [&](qint64, QByteArrayView) { ++records; });
        if (records)
            files << id + ".zorq: " + QString::number(records);
    }
    return files;
}

TEST(JournalAlone, WhatIsStoredReachesTheFilesInAFoldAndItsHistoryStaysLoadedUntilThen)
{
    FakeClock clock;
    // Both logs start from the beginning: the settled one repeats the stored lines, as the log is
    // not cleared between the two checks.
    struct Case {
        const char* what;
        std::function<void(AccountJournal&, Log&)> store;
        QStringList stored;   // the log once stored
        QStringList settled;  // the log once settled
        QStringList files;
    };
    // Makes the callback for a group's end, which is told whether the group's records were stored.
    const auto groupEnded = [](Log& log) {
        return [&log](bool ok) { log.lines << (ok ? "group stored" : "group lost"); };
    };
    // The two flags of store() are for the history and for the archive. A contact is held when a
    // record concerns its history, and once however many there are: bob's "a" and "c" in the group
    // give one hold and two archive records. Carol's "b" is not meant for the archive, so she gets
    // a history file alone.
    const Case cases[] = {
        {"for the history and the archive",
         [](AccountJournal& j, Log&) { j.store(kBob, record("a"), true, true); },
         {"hold " + kBob},
         {"hold " + kBob, "release " + kBob},
         {kBob + ".plist", kBob + ".zorq: 1"}},
        {"for the archive alone: no history held",
         [](AccountJournal& j, Log&) { j.store(kBob, record("a"), false, true); },
         {},
         {},
         {kBob + ".zorq: 1"}},
        {"a group over two contacts: one hold each, the group's end told once all is durable",
         [&](AccountJournal& j, Log& log) {
             // The groups are nested: the inner one ends while the outer is still open, so neither
             // callback may run yet. The log once stored has just the two holds; both "group
             // stored" lines come later, before the releases.
             j.beginMessageGroup();
             j.store(kBob, record("a"), true, true);
             j.beginMessageGroup();
             j.store(kCarol, record("b"), true, false);
             j.endMessageGroup(groupEnded(log));
             j.store(kBob, record("c"), true, true);
             j.endMessageGroup(groupEnded(log));
         },
         {"hold " + kBob, "hold " + kCarol},
         {"hold " + kBob, "hold " + kCarol, "group stored", "group stored", "release " + kBob, "release " + kCarol},
         {kBob + ".plist", kBob + ".zorq: 2", kCarol + ".plist"}},
        {"a history whose direct write failed",
         [](AccountJournal& j, Log&) {
             // Nothing is stored in this case, so the journal is opened by hand. The history alone
             // is marked as due, and the fold then writes it without a record behind it.
             j.open();
             j.historyDue(kCarol);
         },
         {"hold " + kCarol},
         {"hold " + kCarol, "release " + kCarol},
         {kCarol + ".plist"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        Log log;
        // Plain text is enough, because the fold is to write the loaded history's bytes as they
        // are, and filesOf() compares bytes.
        const QMap<QString, QByteArray> loaded{{kBob, "bob's history"}, {kCarol, "carol's history"}};
        JournalRun run(dir.path(), log, loaded);
        c.store(run.part, log);
        EXPECT_EQ(log.lines, c.stored);
        EXPECT_TRUE(filesOf(dir.path(), loaded).isEmpty()) << "nothing in the files before the fold";
        // Folds what is stored into the contacts' files. The histories may be released only after
        // that, since their bytes are what the fold writes.
        EXPECT_TRUE(run.part.settle());
        EXPECT_EQ(log.lines, c.settled);
        EXPECT_EQ(filesOf(dir.path(), loaded), c.files);
        run.part.close();
    }
}

// What the journal says it has seen is what the next run sees: a key noted
// inside a group counts with the group's batch, so a run cut short before the
// group ended has the message delivered again.
TEST(JournalAlone, ReceivedAndLeftMessagesAreKnownInTheNextRunOnceTheirBatchIsDurable)
{
    FakeClock clock;
    struct Case {
        const char* what;
        std::function<void(AccountJournal&)> note;
        // True closes the journal in order; false waits for what is stored and then drops the run
        // without close().
        bool closed;                  // else the run is cut short
        bool received, leftOnServer;  // as the next run knows key 7
    };
    // A key noted outside a group is known after the cut, as it does not wait for a group's end.
    // In the last case the group is still open at the cut, so the key must be unknown. Received
    // and left on the server are kept apart: noting one does not set the other.
    const Case cases[] = {
        {"received", [](AccountJournal& j) { j.noteMessageReceived(7); }, true, true, false},
        {"left on the server", [](AccountJournal& j) { j.noteLeftOnServer(7); }, true, false, true},
        {"received, the run cut short", [](AccountJournal& j) { j.noteMessageReceived(7); }, false, true, false},
        {"received in a group that ended, the run cut short",
         [](AccountJournal& j) {
             j.beginMessageGroup();
             j.noteMessageReceived(7);
             j.endMessageGroup();
             // A failed assertion here leaves the lambda and not the test: the loop goes on, and
             // the expectations on the next run are still checked.
             ASSERT_TRUE(j.waitForStoredMessages(30));
         },
         false, true, false},
        {"received in a group the cut ended",
         [](AccountJournal& j) {
             j.beginMessageGroup();
             j.noteMessageReceived(7);
         },
         false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        Log log;
        const QMap<QString, QByteArray> loaded;
        {
            // The braces end this run before the next opens the same folder, so what the next one
            // knows comes from the files. Without the close() below, leaving them is the cut.
            JournalRun run(dir.path(), log, loaded);
            c.note(run.part);
            if (c.closed)
                run.part.close();
            else
                EXPECT_TRUE(run.part.waitForStoredMessages(30));
        }
        JournalRun next(dir.path(), log, loaded);
        EXPECT_EQ(next.part.wasMessageReceived(7), c.received);
        EXPECT_EQ(next.part.wasLeftOnServer(7), c.leftOnServer);
        next.part.close();
    }
}

// ---- own contact ----

TEST(OwnContactAlone, EachChangeIsWrittenAsItMustBeAndReportedByKind)
{
    FakeClock clock;
    Log log;
    QTemporaryDir dir;
    // What the part has written, by file name, so that it can read it back. It starts empty, as
    // for an account that has stored nothing yet.
    std::map<QString, Platform::PlistDictionary> files;
    // Read by the part at each call through a reference, so the test can go online at the end
    // without building the part again.
    bool online = false;
    const auto statusOf = [](int32_t code) { return AgentContactStatus::standardStatusForZorqCode(code, 0); };
    const std::shared_ptr<AgentContactStatus> away = statusOf(2);
    AccountOwnContact part({
        .communicationType = 1,
        .connectionId = "2_1",
        .readConnectionFile = [&](const QString& name) -> std::optional<Platform::PlistDictionary> {
            const auto it = files.find(name);
            // A file not written yet gives no value rather than an empty dictionary, which is how
            // the part can tell it from one it has stored.
            return it == files.end() ? std::nullopt : std::optional(it->second);
        },
        .writeConnectionFile =
            [&](const Platform::PlistDictionary& d, const QString& name) {
                // Kept in the map for the reads and also written to the folder, so that the part
                // finds the same state through the path it gets from connectionFile.
                files[name] = d;
                log.lines << "write " + name;
                return Platform::writeWholeFile(dir.filePath(name), Platform::Plist::writeBinary(d));
            },
        .connectionFile = [&](const QString& name) { return dir.filePath(name); },
        .userAccount = [] { return QStringLiteral("user@mail.example"); },
        .statusForZorqCode = statusOf,
        .statusForUri = [&](const QString&) { return away; },
        .standardStatusIndex = [](const std::shared_ptr<AgentContactStatus>&) { return 3; },
        .isOnline = [&] { return online; },
        .clientStatus = [&] { return statusOf(1); },
        .ownContactChanged =
            [&](const AgentContact& self, AccountOwnContact::OwnReport report) {
                using Report = AccountOwnContact::OwnReport;
                log.lines << QStringLiteral("own %1 %2")
                                 .arg(report == Report::Status     ? "status"
                                      : report == Report::Nickname ? "nickname"
                                                                   : "micro-post",
                                      self.getId());
            },
        .customStatusesChanged =
            [&](const AccountOwnContact::CustomStatusList& list) {
                log.lines << "custom statuses " + QString::number(list.size());
            },
    });
    // The first call makes the own contact. What it writes and reports is not checked here, as the
    // log is cleared before each case.
    EXPECT_EQ(part.selfContact()->getId(), "user@mail.example");
    EXPECT_EQ(part.selfContact()->accountId(), "2_1");
    EXPECT_FALSE(part.wasCustomOnlineStatusesChanged());
    EXPECT_EQ(part.customOnlineStatuses().size(), 5) << "the defaults until the user edits them";
    CustomOnlineStatusItemInfo edited;
    edited.setEnabled(true);
    edited.setUri("status_chat");
    struct Case {
        const char* what;
        std::function<void()> change;
        QStringList log;
    };
    const QString self = "user@mail.example";
    // The cases run in order on one part, and the checks after the loop rely on what they leave:
    // the away status and the single edited custom status. Status and nickname are written before
    // they are reported; the micro-post and the track are reported without a write.
    const Case cases[] = {
        {"status",
         [&] { part.setSelfContactOnlineStatus(away, {}, -1); },
         {"write contact.plist", "own status " + self}},
        {"nickname", [&] { part.setSelfContactNick("Me"); }, {"write contact.plist", "own nickname " + self}},
        {"micro-post, not stored",
         [&] { part.setSelfContactBlogId("1", std::nullopt, "hi"); },
         {"own micro-post " + self}},
        {"music track, as the micro-post",
         [&] { part.setSelfContactMusicTrackName("song"); },
         {"own micro-post " + self}},
        {"custom statuses",
         [&] { part.setCustomOnlineStatuses({edited}); },
         {"write statuses.plist", "custom statuses 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.lines.clear();
        c.change();
        EXPECT_EQ(log.lines, c.log);
    }
    EXPECT_EQ(part.selfContactOnlineStatus()->zorqcode(), 2) << "offline: the stored status";
    online = true;
    // The stored status is still away, code 2; the fake client gives code 1, so the number shows
    // which of the two was taken.
    EXPECT_EQ(part.selfContactOnlineStatus()->zorqcode(), 1) << "online: the client's";
    EXPECT_TRUE(part.wasCustomOnlineStatusesChanged());
    // The stored list of one takes the place of the five defaults and is not added to them.
    EXPECT_EQ(part.customOnlineStatuses().size(), 1);
}

// ---- typing ----

TEST(TypingAlone, NoticesAreTakenForListedPeopleOnlyAndEndOnAStopTheExpiryOrTheirLeaving)
{
    // The part is not handed this clock, yet advancing it below is what makes the part's checks
    // run, so the expiry needs no real waiting.
    FakeClock clock;
    Log log;
    AgentContact conference = makeContact("c1@conference.example");
    // The flag makes the contact a conference, where the one who types is a member named beside
    // it.
    conference.setFlags(Zorq::kContactFlagConference);
    // Held by pointer so that a case can put another list in its place; the part asks for the
    // current one through the use below.
    auto list =
        std::make_unique<Zorq::AgentContactList>(makeList({makeContact(kBob), makeContact(kCarol), conference}));
    AccountTyping part({
        .contactList = [&] { return list.get(); },
        .started =
            [&](const AgentContact& c, const AgentContact* member) {
                // The member is null when a person types to us directly; in a conference it is the
                // one who types.
                log.lines << "started " + c.getId() + (member ? " by " + member->getId() : "");
            },
        .stopped =
            [&](const AgentContact& c, const AgentContact* member) {
                log.lines << "stopped " + c.getId() + (member ? " by " + member->getId() : "");
            },
    });
    const QString conf = conference.getId();
    struct Case {
        const char* what;
        std::function<void()> act;
        QStringList log;
    };
    // The cases run in order and build on each other: bob's second notice comes while the first is
    // running, and by carol's silence he has stopped, so hers is the one left to expire. That case
    // advances by the expiry and one check interval more, because a notice is dropped at a check
    // and not at the moment it runs out.
    const Case cases[] = {
        {"bob types", [&] { part.startContactIsTypingMessageNotification(kBob); }, {"started " + kBob}},
        {"bob again: the notice renewed",
         [&] { part.startContactIsTypingMessageNotification(kBob); },
         {"started " + kBob}},
        {"a stranger types", [&] { part.startContactIsTypingMessageNotification("dave@mail.example"); }, {}},
        {"carol types in the conference",
         [&] { part.startContactIsTypingMessageNotification(conf, kCarol); },
         {"started " + conf + " by " + kCarol}},
        {"a stranger types in the conference",
         [&] { part.startContactIsTypingMessageNotification(conf, "dave@mail.example"); },
         {}},
        {"bob stops", [&] { part.stopContactIsTypingMessageNotification(kBob); }, {"stopped " + kBob}},
        {"carol falls silent",
         [&] { clock.advance(AccountTyping::kTypingExpiry + AccountTyping::kTypingCheckInterval); },
         {"stopped " + conf + " by " + kCarol}},
        {"bob types and leaves the list: stopped at the next check, as he was when heard",
         [&] {
             part.startContactIsTypingMessageNotification(kBob);
             // This destroys the list bob was heard from. The report must still name him, so the
             // part cannot rely on the contacts of the old list. One check interval, without the
             // expiry, is enough for it to notice that he left.
             list = std::make_unique<Zorq::AgentContactList>(makeList({makeContact(kCarol), conference}));
             clock.advance(AccountTyping::kTypingCheckInterval);
             EXPECT_FALSE(part.isContactTypingMessage(kBob));
         },
         {"started " + kBob, "stopped " + kBob}},
        {"carol types in the conference, both leave the list, and a stop comes: reported for them",
         [&] {
             part.startContactIsTypingMessageNotification(conf, kCarol);
             // Carol and the conference leave, and bob comes back; the next case needs him listed
             // to take his notice.
             list = std::make_unique<Zorq::AgentContactList>(makeList({makeContact(kBob)}));
             // Neither is listed any more, but the notice is still running, so the stop is
             // reported. Being listed matters for a start, not for ending what was begun.
             part.stopContactIsTypingMessageNotification(conf, kCarol);
             // With the last notice gone the part gives a null list, not an empty one.
             EXPECT_EQ(part.typingContacts(), nullptr);
         },
         {"started " + conf + " by " + kCarol, "stopped " + conf + " by " + kCarol}},
        {"bob types, leaves, everybody stops: reported for him too",
         [&] {
             part.startContactIsTypingMessageNotification(kBob);
             // Puts carol back for the last case and leaves bob out, so the stop for him in the
             // next case finds neither a contact nor a running notice.
             list = std::make_unique<Zorq::AgentContactList>(makeList({makeContact(kCarol), conference}));
             part.stopContactIsTypingNotifications();
         },
         {"started " + kBob, "stopped " + kBob}},
        {"then a stop for bob, long gone: nothing to report",
         [&] { part.stopContactIsTypingMessageNotification(kBob); },
         {}},
        {"carol types, then everybody stops",
         [&] {
             part.startContactIsTypingMessageNotification(kCarol);
             part.stopContactIsTypingNotifications();
         },
         {"started " + kCarol, "stopped " + kCarol}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.lines.clear();
        c.act();
        // Each case is compared with its own lines, while the notices it leaves running carry over
        // to the next.
        EXPECT_EQ(log.lines, c.log);
    }
    EXPECT_EQ(part.typingContacts(), nullptr) << "nobody types";
}

// ---- view settings ----

TEST(ViewSettingsAlone, TheSettingsGoToTheFolderOfTheLoginTheyWereMadeUnder)
{
    QTemporaryDir dir;
    QString login = "a";
    QDir(dir.path()).mkpath("a");
    QDir(dir.path()).mkpath("b");
    // The path is made from the login at the moment the part asks, so changing the variable is the
    // whole login change as seen from here.
    AccountViewSettings part({.loginFile = [&](const QString& name) { return dir.filePath(login + u'/' + name); }});
    Zorq::AgentContactGroup friends;
    friends.setId("3");
    const auto written = [&](const char* folder) {
        return QFile::exists(dir.filePath(QString(folder) + "/viewItems.bin"));
    };

    // Two kinds of setting, one kept under the group's id "3" and one under bob's; both go to the
    // same file.
    part.setContactGroupViewItemCollapsedState(friends, true);
    part.setChatDialogConferencePanelCollapsedState(kBob, true);
    EXPECT_FALSE(written("a")) << "written at the flush";
    // Flushed while the login is still "a": the path is asked for when writing, so a flush after
    // the change would go to the other folder.
    EXPECT_TRUE(part.flush());
    EXPECT_TRUE(written("a"));

    // A login change: the part lets go and reads the new login's file.
    login = "b";
    // Drops what is held in memory, so the expectations below are answered from the folder of "b",
    // where nothing has been stored.
    part.unload();
    EXPECT_FALSE(part.isContactGroupViewItemCollapsed(friends));
    EXPECT_FALSE(part.isChatDialogConferencePanelCollapsed(kBob));
    // Made under "b" for an id that only "a" has stored, to show that a removal stays in its own
    // login's file.
    part.removeViewItemSetting("3");
    EXPECT_TRUE(part.flush());
    login = "a";
    part.unload();
    EXPECT_TRUE(part.isContactGroupViewItemCollapsed(friends)) << "the other login's removal did not reach it";
    EXPECT_TRUE(part.isChatDialogConferencePanelCollapsed(kBob));
    // The same call takes a group's id and a contact's id, so the collapsed group and the
    // conference panel are both removed by it.
    part.removeViewItemSetting("3");
    part.removeViewItemSetting(kBob);
    EXPECT_TRUE(part.flush());
    // Without this the last two checks could be answered from memory; after it they show that the
    // removals reached the file.
    part.unload();
    EXPECT_FALSE(part.isContactGroupViewItemCollapsed(friends));
    EXPECT_FALSE(part.isChatDialogConferencePanelCollapsed(kBob));
}

}  // namespace
