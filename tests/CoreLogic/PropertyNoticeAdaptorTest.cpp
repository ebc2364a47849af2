// The adaptor between the untyped property notices and the typed listener
// calls: which call each sender and number reaches, with what value.
#include "AccountTestSupport.h"

#include "CoreLogic/PropertyNoticeAdaptor.h"

namespace {

using namespace accounttest;
using PropertyNoticeAdaptorTest = AccountFixture;

// Every typed call as one short line.
class RecordingAdaptor final : public PropertyNoticeAdaptor {
public:
    // In the order of arrival, so comparing the whole list also catches a call too many or one out
    // of turn.
    QStringList calls;

protected:
    void onContactChanged(AccountConnection& account, const Zorq::AgentContact& contact,
                          AccountProperty property) override
    {
        // The two strings are filled in by a single arg call, so a percent sign followed by a
        // digit in the first would not be taken for a placeholder.
        calls << QStringLiteral("contact %1 %2 %3").arg(account.accountConnectionId(), contact.getId()).arg(property);
    }
    void onContactListChanged(AccountConnection& account, const Zorq::AgentContactList& list) override
    {
        calls << QStringLiteral("list %1 %2").arg(account.accountConnectionId()).arg(list.users().count());
    }
    void onPreferenceChanged(AgentDataHolder&, AgentDataHolder::Property property, PreferenceValue value) override
    {
        // Stays "none" when the value holds neither a flag nor a number, which keeps a call
        // without a value apart from no call at all.
        QString what = QStringLiteral("none");
        if (value.flag())
            what = QStringLiteral("flag %1").arg(*value.flag());
        else if (value.number())
            what = QStringLiteral("number %1").arg(*value.number());
        calls << QStringLiteral("preference %1 %2").arg(property).arg(what);
    }
    void onAccountChanged(AccountConnection& account, const AccountNotice& notice) override
    {
        // A notice without text is written as "-", so it differs from one that carries an empty
        // text.
        calls << QStringLiteral("account %1 %2 %3")
                     .arg(account.accountConnectionId())
                     .arg(notice.property())
                     .arg(notice.text() ? *notice.text() : QStringLiteral("-"));
    }
};

// Goes through 0 to 62 instead of testing the six alone, so a number wrongly added to the set is
// found as well. 37 is not in it, though the next test shows that a location notice also ends in
// onContactChanged.
TEST(PropertyNoticeAdaptor, SixNumbersAreContactChanges)
{
    QList<int32_t> contactNumbers;
    for (int32_t n = 0; n <= 62; ++n) {
        if (IsContactChange(AccountProperty(n)))
            contactNumbers << n;
    }
    EXPECT_EQ(contactNumbers, (QList<int32_t>{21, 22, 23, 26, 27, 28}));
}

TEST_F(PropertyNoticeAdaptorTest, AccountNoticesReachTheirTypedCall)
{
    auto account = makeAccount();
    const Zorq::AgentContact ann = makeContact(QStringLiteral("ann@mail.example"));
    const Zorq::AgentContactList list = makeList({ann});
    const QString key = QStringLiteral("session-key");
    struct Case {
        int32_t property;
        // The pointer carries no type, so the property number alone decides how it is read: a
        // contact, a contact list or a string has to stand behind it to match.
        const void* value;
        QString call;  // empty: no call
    };
    // A missing value is handled by kind: the key notice still arrives, with "-" for its text,
    // while the contact and list notices are dropped.
    const Case cases[] = {
        {kAccountPropContactStatus, &ann, "contact 1_0 ann@mail.example 21"},
        {kAccountPropContactSelectedPhone, &ann, "contact 1_0 ann@mail.example 22"},
        {kAccountPropContact, &ann, "contact 1_0 ann@mail.example 23"},
        {kAccountPropUnreadChat, &ann, "contact 1_0 ann@mail.example 26"},
        {kAccountPropUnreadAuth, &ann, "contact 1_0 ann@mail.example 27"},
        {kAccountPropUnreadBlog, &ann, "contact 1_0 ann@mail.example 28"},
        {kAccountPropContactLocation, &ann, "contact 1_0 ann@mail.example 37"},
        {kAccountPropContactList, &list, "list 1_0 1"},
        {kAccountPropSelfStatus, account->selfContact(), "account 1_0 2 -"},
        {kAccountPropAuthKey, &key, "account 1_0 32 session-key"},
        {kAccountPropAuthKey, nullptr, "account 1_0 32 -"},
        // A contact or list notice without its value is dropped.
        {kAccountPropContact, nullptr, ""},
        {kAccountPropContactList, nullptr, ""},
    };
    for (const Case& c : cases) {
        // A new recorder for each row, so the comparison sees the calls of that row alone.
        RecordingAdaptor recorder;
        recorder.onPropertyChanged(account.get(), c.property, c.value);
        EXPECT_EQ(recorder.calls, c.call.isEmpty() ? QStringList() : QStringList{c.call}) << c.property;
    }
}

TEST_F(PropertyNoticeAdaptorTest, StoreNoticesCarryAFlagANumberOrNothing)
{
    AgentDataHolder& store = app.dataHolder();
    RecordingAdaptor recorder;
    // The first three notices come from the store's own setters through this registration; the
    // last two are passed to the adaptor by hand.
    store.addDelegate(&recorder);
    store.setUseStandaloneChatDialogs(true);     // read from the defaults: written before the notice
    store.setAwayOnSystemIdleTimeInterval(25);   // a number option
    store.setChatDialogHotKey(3);                // an unsigned number option
    const int merged = 0;                        // the composite list stands behind it: not handed on
    recorder.onPropertyChanged(&store, AgentDataHolder::kPropMergedContactList, &merged);
    recorder.onPropertyChanged(&store, AgentDataHolder::kPropShowAvatars, nullptr);
    // The store keeps the recorder's address and outlives this test's local objects, so the
    // recorder has to be taken out before it is destroyed.
    store.removeDelegate(&recorder);
    // 20 was sent with a value and 9 without one, yet both arrive as "none": the call is still
    // made, only the value is left out.
    EXPECT_EQ(recorder.calls, (QStringList{"preference 45 flag 1", "preference 42 number 25",
                                           "preference 56 number 3", "preference 20 none", "preference 9 none"}));
}

// The sender is a bare address, so the adaptor has to find it among the objects it knows before
// using it as an account or a store.
TEST_F(PropertyNoticeAdaptorTest, UnknownOrGoneSendersReachNothing)
{
    RecordingAdaptor recorder;
    const Zorq::AgentContact ann = makeContact(QStringLiteral("ann@mail.example"));
    int stranger = 0;
    recorder.onPropertyChanged(&stranger, kAccountPropContact, &ann);
    recorder.onPropertyChanged(nullptr, kAccountPropContact, &ann);

    auto account = makeAccount();
    // Only the address is kept. After the reset it points to no account, and reading through it
    // would be undefined behaviour.
    void* gone = account.get();
    account.reset();
    recorder.onPropertyChanged(gone, kAccountPropContact, &ann);
    EXPECT_TRUE(recorder.calls.isEmpty()) << recorder.calls.join(u'|').toStdString();
}

TEST_F(PropertyNoticeAdaptorTest, AnAccountsOwnNoticesArriveTyped)
{
    auto account = makeAccount();
    RecordingAdaptor recorder;
    account->addDelegate(&recorder);
    account->setUserName(QStringLiteral("user"));
    const Zorq::AgentContactList list = makeList({makeContact(QStringLiteral("bob@mail.example"))});
    account->setContactList(&list);
    // The recorder is declared after the account and so destroyed first; left registered, it would
    // be a dangling pointer inside the account.
    account->removeDelegate(&recorder);
    // Only looks for the line, as setting a name and a list may bring other notices too.
    EXPECT_TRUE(recorder.calls.contains("account 1_0 0 user")) << recorder.calls.join(u'|').toStdString();
    // Takes the last list call, because several may come and only the final one has to show the
    // single contact.
    EXPECT_EQ(recorder.calls.filter(QStringLiteral("list ")).last(), "list 1_0 1");
}

}  // namespace
