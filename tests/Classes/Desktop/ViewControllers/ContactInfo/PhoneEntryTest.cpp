// The phone fields as a user fills them: typed and pasted texts, the final
// check, the entries they report and the change reports.
#include "Classes/Desktop/ViewControllers/ContactInfo/ContactPhonesInputViewController.h"
#include "Classes/Desktop/ViewControllers/ContactInfo/PhoneFormatter.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using Entries = ContactPhonesInputViewController::PhoneEntries;

class SpyDelegate final : public ContactPhonesInputViewControllerDelegate {
public:
    void contactPhonesInputViewControllerPhoneDidChange(ContactPhonesInputViewController*) override { ++changes; }
    int changes = 0;
};

// The fields once their formatter is attached.
struct Fields {
    Fields()
    {
        // The formatter is attached only some time after the view is shown. Text typed before that
        // would go in unformatted.
        controller.view()->show();
        EXPECT_TRUE(zztest::waitFor([&] { return controller.hasFormatter(); }, 2000));
    }
    QLineEdit* first() const { return controller.fieldsArray()[0]; }
    ContactPhonesInputViewController controller;
};

TEST(PhoneEntry, TypedAndPastedTextsBecomePlusAndDigits)
{
    struct Case {
        const char* input;
        bool paste;
        const char* shown;
    };
    // A leading 8 is replaced by +7, so "89161234567" shows "+79161234567", also when a "+" stands
    // before the 8. Another first digit only gets the "+", as "5" gives "+5". Spaces, brackets and
    // dashes are dropped, and a "+" with no digit after it does not stay.
    const Case cases[] = {
        {"8", false, "+7"},
        {"5", false, "+5"},
        {"+", false, ""},
        {"+7 (912) 345-67-89", true, "+79123456789"},
        {"+7912a", false, "+7912"},     // the letter is refused
        {"+7912a45", false, "+791245"}, // and typing goes on after it
        {"+8 916 123", true, "+7916123"},
        {"89161234567", true, "+79161234567"},
        {"ab", true, ""},               // nothing of it is a phone: the "+" it left is checked again
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        Fields fields;
        if (c.paste) {
            // A paste hands the field the whole text at once, while keyClicks() below sends one
            // character after another, each meeting the text already corrected.
            QApplication::clipboard()->setText(QString::fromUtf8(c.input));
            QTest::keyClick(fields.first(), Qt::Key_V, Qt::ControlModifier);
        } else {
            QTest::keyClicks(fields.first(), QString::fromUtf8(c.input));
        }
        EXPECT_EQ(fields.first()->text(), QString::fromUtf8(c.shown));
        // Replacing the text can leave the cursor in the middle, and the next digit would then
        // land in the wrong place.
        EXPECT_EQ(fields.first()->cursorPosition(), fields.first()->text().size());
    }
}

TEST(PhoneEntry, FinalCheckAcceptsOnlyPlusAndDigits)
{
    // nullopt means refused. Unlike typing, this check corrects nothing: "7" fails for want of the
    // "+", while a lone "+" and an empty text pass unchanged.
    const std::pair<const char*, std::optional<QString>> cases[] = {
        {"", QStringLiteral("")}, {"+", QStringLiteral("+")}, {"+123", QStringLiteral("+123")},
        {"+12a", std::nullopt}, {"7", std::nullopt}, {"12", std::nullopt}};
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(PhoneFormatter::objectValueForString(QString::fromUtf8(text)), expected);
    }
}

TEST(PhoneEntry, EntriesAndChangeDetection)
{
    // Before the formatter settles a lone "+" can stand in a field: it is an empty slot.
    {
        // The view is not shown here, so the "+" is still in the field when the entries are read.
        ContactPhonesInputViewController controller;
        controller.setPhonesArray({QStringLiteral("+"), QStringLiteral("+7916"), std::nullopt});
        EXPECT_EQ(controller.phonesArray(), (Entries{std::nullopt, QStringLiteral("+7916"), std::nullopt}));
    }
    struct Case {
        const char* name;
        Entries set;
        const char* typed;  // into the first field after clearing it; null leaves it
        bool changed;
    };
    const QString a = QStringLiteral("+7916");
    const Case cases[] = {
        {"unchanged", {a, std::nullopt, std::nullopt}, nullptr, false},
        {"empty slot gets a number", {std::nullopt, std::nullopt, std::nullopt}, "+7916", true},
        {"another number", {a, std::nullopt, std::nullopt}, "+7917", true},
        {"the same number typed again", {a, std::nullopt, std::nullopt}, "+7916", false},
        {"cleared", {a, std::nullopt, std::nullopt}, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fields fields;
        // These entries are what isPhonesChanged() compares with later. It compares values, so
        // retyping "+7916" over "+7916" is no change.
        fields.controller.setPhonesArray(c.set);
        // Null skips the field altogether, while "" still clears it and then types nothing.
        if (c.typed) {
            fields.first()->selectAll();
            QTest::keyClick(fields.first(), Qt::Key_Delete);
            QTest::keyClicks(fields.first(), QString::fromUtf8(c.typed));
        }
        EXPECT_EQ(fields.controller.isPhonesChanged(), c.changed);
    }
    ContactPhonesInputViewController neverSet;
    // With no entries ever set, untouched fields do not count as edited.
    EXPECT_FALSE(neverSet.isPhonesChanged());
}

TEST(PhoneEntry, OnlyTheUsersEditsAreReported)
{
    Fields fields;
    SpyDelegate spy;
    fields.controller.setDelegate(&spy);
    // The delegate is already attached, so a report caused by setting the numbers would be counted
    // below.
    fields.controller.setPhonesArray({QStringLiteral("+79161234567"), std::nullopt, QStringLiteral("+7")});
    EXPECT_EQ(fields.first()->text(), QStringLiteral("+79161234567"));
    EXPECT_EQ(spy.changes, 0);
    QTest::keyClick(fields.controller.fieldsArray()[1], Qt::Key_5);
    // One key gives one report, even though the formatter also puts a "+" before the 5.
    EXPECT_EQ(spy.changes, 1);
    EXPECT_TRUE(fields.controller.isPhonesChanged());
}

}  // namespace
