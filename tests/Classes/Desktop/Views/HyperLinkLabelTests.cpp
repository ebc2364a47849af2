// Link labels: who handles a click, when a press counts, cursor and hover look.
#include "Classes/Desktop/Views/HyperLinkLabel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QTest>

#include <optional>

namespace {

// Clicks and hovers a real label and checks who receives the URL, which presses are dropped, and
// how cursor, underline, colour and width follow the settings. The fixture swaps the label class's
// static URL opener for a lambda that records into opened and methods, and empties it again after
// the test. A click goes to the delegate first when one is set, and its answer decides whether the
// opener sees the URL. The table-driven tests reuse one label for their cases, so a case has to
// set again what an earlier one may have changed.
struct RecordingDelegate final : HyperLinkLabelDelegate {
    bool answer = false;
    QList<QUrl> clicks;
    bool didHyperlinkClick(HyperLinkLabel*, const QUrl& url) override
    {
        clicks << url;
        return answer;
    }
};

class HyperLinkLabelTest : public ::testing::Test {
public:
    void SetUp() override
    {
        HyperLinkLabel::setUrlOpener([this](const QUrl& url, int32_t method, const QString& connectionId) {
            opened << url;
            methods << method;
            EXPECT_TRUE(connectionId.isEmpty());
        });
        window.resize(300, 100);
        label->setHyperLinkUrl(url);
        label->move(10, 10);
    }
    // The opener is static and captures the fixture, so it has to go before the fixture does; a
    // later click could otherwise call into a destroyed object.
    void TearDown() override { HyperLinkLabel::setUrlOpener({}); }

    void enter() { QEnterEvent e(QPointF(2, 2), QPointF(2, 2), QPointF(12, 12)); QApplication::sendEvent(label, &e); }
    void leave() { QEvent e(QEvent::Leave); QApplication::sendEvent(label, &e); }

    const QUrl url{QStringLiteral("https://example.test/profile")};
    QWidget window;
    // Owned by window as its child, so nothing deletes it here. window has to stay declared above
    // it, because the parent must be constructed before it is passed.
    HyperLinkLabel* label = new HyperLinkLabel(QStringLiteral("profile link"), &window);
    RecordingDelegate delegate;
    QList<QUrl> opened;
    QList<int32_t> methods;
};

TEST_F(HyperLinkLabelTest, DelegateAnswerDecidesWhetherTheApplicationOpensTheUrl)
{
    struct Case {
        const char* name;
        std::optional<bool> delegateAnswer; // none: no delegate
        int delegateCalls;
        bool opens;
    };
    const Case cases[] = {
        {"no delegate", std::nullopt, 0, true},
        {"delegate handles it", true, 1, false},
        {"delegate declines", false, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        delegate.clicks.clear();
        opened.clear();
        methods.clear();
        if (c.delegateAnswer) {
            delegate.answer = *c.delegateAnswer;
            label->setLinkDelegate(&delegate);
        } else {
            label->setLinkDelegate(nullptr);
        }
        QTest::mouseClick(label, Qt::LeftButton, {}, label->rect().center());
        EXPECT_EQ(delegate.clicks.size(), c.delegateCalls);
        // True from the delegate means the click was handled and nothing opens; false, or no
        // delegate at all, lets the URL through to the opener.
        EXPECT_EQ(opened, c.opens ? QList<QUrl>{url} : QList<QUrl>{});
        if (c.opens) {
            EXPECT_EQ(methods, QList<int32_t>{HyperLinkLabel::kOpenUrlDirectly});
        }
    }
}

TEST_F(HyperLinkLabelTest, PressesThatDoNotCountOpenNothing)
{
    struct Case {
        const char* name;
        std::function<void(HyperLinkLabel*)> prepare;
        std::function<void(HyperLinkLabelTest*)> act;
    };
    const auto clickInside = [](HyperLinkLabelTest* t) {
        QTest::mouseClick(t->label, Qt::LeftButton, {}, t->label->rect().center());
    };
    const Case cases[] = {
        {"released outside", [](HyperLinkLabel*) {},
         [](HyperLinkLabelTest* t) {
             QTest::mousePress(t->label, Qt::LeftButton, {}, t->label->rect().center());
             // The label still gets the release, but 20 pixels past its right edge, so the press
             // must not count.
             QTest::mouseRelease(t->label, Qt::LeftButton, {}, QPoint(t->label->width() + 20, 2));
         }},
        {"pointer left between press and release", [](HyperLinkLabel*) {},
         [](HyperLinkLabelTest* t) {
             QTest::mousePress(t->label, Qt::LeftButton, {}, t->label->rect().center());
             // The release lands on the label again, so its position alone looks like a good
             // click; the leave in between is what has to cancel the press.
             t->leave();
             QTest::mouseRelease(t->label, Qt::LeftButton, {}, t->label->rect().center());
         }},
        {"no URL", [](HyperLinkLabel* l) { l->setHyperLinkUrl(QUrl()); }, clickInside},
        {"disabled", [](HyperLinkLabel* l) { l->setEnabled(false); }, clickInside},
        // The test window is never activated, so it is not the key window.
        {"inactive window without trackAlways", [](HyperLinkLabel* l) { l->setTrackAlways(false); }, clickInside},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        label->setHyperLinkUrl(url);
        label->setEnabled(true);
        label->setTrackAlways(true);
        c.prepare(label);
        ASSERT_FALSE(window.isActiveWindow());
        c.act(this);
        // opened is not cleared between cases, so one stray URL also fails the cases after it;
        // look at the first trace reported.
        EXPECT_TRUE(opened.isEmpty());
    }
}

TEST_F(HyperLinkLabelTest, ClickWorksInInactiveWindowWhenTrackingAlways)
{
    ASSERT_FALSE(window.isActiveWindow());
    // Nothing sets trackAlways here, so the test also fixes that a new label has it on.
    QTest::mouseClick(label, Qt::LeftButton, {}, label->rect().center());
    EXPECT_EQ(opened, QList<QUrl>{url});
}

TEST_F(HyperLinkLabelTest, HandCursorOnlyWhileActive)
{
    EXPECT_EQ(label->cursor().shape(), Qt::PointingHandCursor);
    label->setEnabled(false);
    EXPECT_NE(label->cursor().shape(), Qt::PointingHandCursor);
    label->setEnabled(true);
    label->setHyperLinkUrl(QUrl());
    EXPECT_NE(label->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_FALSE(label->font().underline());
}

TEST_F(HyperLinkLabelTest, HoverHighlightsAndLeaveRestores)
{
    const QColor normal = label->palette().color(QPalette::WindowText);
    // With the permanent underline off, an underline seen after enter can come from the hover
    // alone.
    label->setUnderlineLabel(false);
    label->setHighlightLabelOnMouseEnter(true);
    label->setHighlightColor(Qt::red);
    EXPECT_FALSE(label->font().underline());

    enter();
    EXPECT_TRUE(label->font().underline());
    EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(Qt::red));
    leave();
    EXPECT_FALSE(label->font().underline());
    EXPECT_EQ(label->palette().color(QPalette::WindowText), normal);

    // Without highlighting, hovering changes nothing.
    label->setHighlightLabelOnMouseEnter(false);
    enter();
    EXPECT_FALSE(label->font().underline());
}

TEST_F(HyperLinkLabelTest, LinkLookFollowsUnderlineAndWidthFollowsText)
{
    EXPECT_TRUE(label->font().underline());
    label->setUnderlineLabel(false);
    EXPECT_FALSE(label->font().underline());

    const int shortWidth = label->width();
    label->setStringValue(QStringLiteral("a much longer profile link text"));
    EXPECT_GT(label->width(), shortWidth);
    label->setAutoSize(false);
    const int fixed = label->width();
    // A shorter text would shrink an auto-sized label, so an unchanged width shows that the
    // setting took effect.
    label->setStringValue(QStringLiteral("x"));
    EXPECT_EQ(label->width(), fixed);
}

} // namespace
