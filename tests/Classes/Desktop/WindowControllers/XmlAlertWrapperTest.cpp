// Friends'-action alerts read from the fixtures in alerts/ (each passes xmllint).
#include "Classes/Desktop/WindowControllers/XmlAlertWrapper.h"

#include "AccountTestSupport.h"

#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "support/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

using accounttest::makeContact;
using accounttest::makeList;

// One fixture and what must be read from it. The defaults let an invalid case name just its file,
// and let a valid one leave out an icon or a mobile link it does not expect.
struct AlertCase {
    const char* file;
    bool valid;
    const char* title = "";
    const char* text = "";
    const char* icon = "";
    bool mobile = false;
};

// GoogleTest finds this overload through the argument's type and then names the fixture in its
// messages, where it would otherwise dump the bytes of the struct.
void PrintTo(const AlertCase& c, std::ostream* os)
{
    *os << c.file;
}

class XmlAlertTest : public testing::TestWithParam<AlertCase> {
protected:
    // Valid alerts resolve to anna, and the expected titles begin with her nickname. The other two
    // are in the list but must be refused, one for a cleared notification bit and one for a flag.
    XmlAlertTest()
    {
        Zorq::AgentContact anna = makeContact(QStringLiteral("anna@zorq.test"));
        anna.setNickname(QStringLiteral("Anna"));
        Zorq::AgentContact boris = makeContact(QStringLiteral("boris@zorq.test"));
        boris.removeAllowedNotifications(XmlAlertWrapper::kFriendsActionBit);  // cleared from the contact menu
        Zorq::AgentContact vera = makeContact(QStringLiteral("vera@zorq.test"));
        vera.setFlags(vera.flags() | 0x1);  // marked removed
        list = makeList({anna, boris, vera});
    }

    static QByteArray fixture(const char* name)
    {
        QFile file(zztest::sourceDir() + QStringLiteral("/tests/Classes/Desktop/WindowControllers/alerts/") +
                   QString::fromLatin1(name));
        // A function that returns a value cannot use ASSERT_TRUE. A missing fixture is reported
        // here and then read as empty data.
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
        return file.readAll();
    }

    Zorq::AgentContactList list;
};

TEST_P(XmlAlertTest, ReadsThePiecesOrStaysInvalid)
{
    const AlertCase c = GetParam();
    const XmlAlertWrapper alert(fixture(c.file), list);
    // Fatal on a mismatch, because the getters below are compared only for a valid alert.
    ASSERT_EQ(alert.isValid(), c.valid);
    if (!c.valid)
        return;
    // Compares addresses: the alert must point at the contact inside the list, so the list has to
    // outlive it.
    EXPECT_EQ(alert.contact(), list.findContact(QStringLiteral("anna@zorq.test")));
    EXPECT_EQ(alert.alertTitle(), QString::fromUtf8(c.title));
    EXPECT_EQ(alert.alertText(), QString::fromUtf8(c.text));
    EXPECT_EQ(alert.iconUrl().toString(), QString::fromUtf8(c.icon));
    EXPECT_EQ(alert.isMobileLink(), c.mobile);
    EXPECT_TRUE(alert.clickUrl().startsWith(QStringLiteral("https://druvo.zorq.zu/anna")));
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, XmlAlertTest,
    testing::Values(AlertCase{"upper_case_root.xml", true, "Anna: added a photo", "Look at this"},
                    // Link captions win over plain text; an empty caption gives its address.
                    AlertCase{"text_and_links.xml", true, "Anna: shared",
                              "First\nhttps://druvo.zorq.zu/2\nVideo", "", true},
                    AlertCase{"avatar_named.xml", true, "Anna: ", "hi"},
                    AlertCase{"static_icon.xml", true, "Anna: ", "hi", "https://img.zorq.zu/a.png"},
                    AlertCase{"static_only.xml", true, "Anna: ", "hi"},
                    AlertCase{"blocked_contact.xml", false}, AlertCase{"removed_contact.xml", false},
                    AlertCase{"unknown_contact.xml", false}, AlertCase{"no_follow_url.xml", false},
                    AlertCase{"no_text.xml", false}, AlertCase{"other_root.xml", false}),
    [](const testing::TestParamInfo<AlertCase>& info) {
        std::string name = info.param.file;
        // Cuts off ".xml" and then the underscores, as GoogleTest wants plain alphanumeric names:
        // "no_text.xml" becomes "notext". Fixture names need a four-character ending and must stay
        // distinct after this.
        name.resize(name.size() - 4);
        std::erase(name, '_');
        return name;
    });

TEST(XmlAlertWrapper, DataThatIsNotXmlIsInvalid)
{
    const Zorq::AgentContactList list = makeList({makeContact(QStringLiteral("anna@zorq.test"))});
    // Empty data, an unclosed text element and bytes that are not UTF-8. The second names a known
    // contact and has a follow_url and a text, so the broken markup is its only reason to fail.
    for (const char* data : {"", "<alert contact=\"anna@zorq.test\" follow_url=\"x\"><text>hi</alert>", "\xff\xfe<"})
        EXPECT_FALSE(XmlAlertWrapper(QByteArray(data), list).isValid()) << data;
}

}  // namespace
