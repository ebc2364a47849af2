// The chat dialog in a test host window against the own-protocol test server,
// as a user meets it: two smiles picked, bold and italic text typed, Enter
// sends; the server decodes the advanced smile tags and a rich text that
// pandoc and unrtf read back with its styles; an error status from the server
// shows as a service line in the page. A screenshot of the host is written to
// the build folder (chat_dialog_check.png). An SMS goes to the phone chosen in
// the pop-up, transliterated when asked (chat_dialog_sms_check.png).
#include "ChatDialogTestSupport.h"
#include "QebTestSupport.h"
#include "support/TestSupport.h"

#include "Classes/Desktop/ViewControllers/ChatDialog/ChatDialogViewController.h"
#include "Classes/Desktop/ViewControllers/ChatDialog/ChatTextEditor.h"
#include "Classes/Desktop/ViewControllers/ChatDialog/SmileSelectorsManagerViewController.h"
#include "Classes/Desktop/ViewControllers/ChatMessages/ChatDialogWebView.h"
#include "CoreLogic/AccountTyping.h"
#include "CoreLogic/DataModel/AgentContactInfo.h"
#include "CoreLogic/DataModel/ContactFields.h"
#include "CoreLogic/DataModel/MessageFlags.h"
#include "CoreLogic/DataModel/TextFunctions.h"
#include "CoreLogic/DataModel/ZorqString.h"
#include "CoreLogic/QebCommunicationManager.h"
#include "CoreLogic/QebCommunicationManagerSettings.h"
#include "ImClient/AgentConnection.h"
#include "ImClient/AgentMessage.h"
#include "ImClient/VeskMessageTypes.h"
#include "ImClient/VeskServer.h"
#include "Platform/StringFormat.h"
#include "support/PageAnswer.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QKeyEvent>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWebEnginePage>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

using Desktop::ChatDialogViewController;

QString evaluate(Desktop::ChatDialogWebView& view, const QString& expression)
{
    return zztest::pageAnswer(*view.page(), expression, 10000);
}

// What a converter prints for the RTF on its standard input (or a file).
QString convert(const QString& program, const QStringList& args, const QByteArray& rtf, bool viaFile = false)
{
    QTemporaryDir dir;
    QStringList arguments = args;
    if (viaFile) {
        QFile file(dir.filePath(QStringLiteral("message.rtf")));
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write(rtf);
        file.close();
        arguments << file.fileName();
    }
    QProcess process;
    zztest::endWithTest(process);
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return QStringLiteral("<%1 did not start>").arg(program);
    if (!viaFile)
        process.write(rtf);
    process.closeWriteChannel();
    process.waitForFinished(30000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Typed key by key (the test's key clicks take ASCII only).
void typeText(QWidget* editor, const QString& text)
{
    for (const QChar c : text) {
        QKeyEvent event(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(editor, &event);
    }
}

class ChatDialogServerCheck : public ::testing::Test {
protected:
    ChatDialogServerCheck()
    {
        QebCommunicationManager::registerClientType();
        Qeb::AgentConnection::setSequenceCounter(0);
        Qeb::AgentConnection::resetHeaderTemplate();
        Qeb::AgentMessageFactory::instance().setLastSequence(0);
        SetSharedApplicationManager(&app);
    }
    ~ChatDialogServerCheck() override
    {
        app.accounts.clear();
        account.reset();
        SetSharedApplicationManager(nullptr);
        CommunicationManager::registerFactory(CommunicationManager::kQebCommunicationType, {});
        QebCommunicationManager::setDefaultSettings({});
    }

    // The type of a request the server decoded, in order.
    // The messages the server decoded: the typing notices, or the others.
    std::vector<QJsonObject> decodedMessages(bool typingNotices = false) const
    {
        std::vector<QJsonObject> out;
        for (const QJsonObject& e : server.events(QStringLiteral("decoded"))) {
            if (e[QLatin1String("type")].toInteger() != Qeb::VESK_CS_MESSAGE)
                continue;
            const QJsonObject fields = e[QLatin1String("fields")].toObject();
            if (bool(fields[u"flags"].toInteger() & Zorq::kMessageFlagTyping) == typingNotices)
                out.push_back(fields);
        }
        return out;
    }

    // Signs the account in to the server (its contact list "outgoing") and waits for Anna.
    Zorq::AgentContact signIn()
    {
        EXPECT_TRUE(server.start({QStringLiteral("--session"), QStringLiteral("ack,clist:outgoing")}));
        QebCommunicationManager::setDefaultSettings(
            qebtest::testSettings(server.redirectPort(0), server.redirectPort(1)));
        account = std::make_unique<AccountConnection>(&app, 0, QStringLiteral("acc"), QStringLiteral("1_0"),
                                                      tmp.path() + QStringLiteral("/Accounts/acc"), true);
        account->setUserName(QStringLiteral("user"));
        account->setUserDomain(QStringLiteral("zorq.test"));
        account->setForcedUserPassword(QStringLiteral("secret"));
        app.mainClient = account->communicationManager();
        app.accounts << account.get();
        AgentDataHolder::shared().setChatDialogHotKey(1);
        AgentDataHolder::shared().setShowSmiles(true);
        AgentDataHolder::shared().setLoadChatHistoryToDialog(true);
        account->communicationManager()->startCommunication();
        EXPECT_TRUE(
            zztest::waitFor([&] { return account->contactList()->findContact(u"anna@zorq.test"_s); }, 10000));
        const Zorq::AgentContact* anna = account->contactList()->findContact(u"anna@zorq.test"_s);
        return anna ? *anna : Zorq::AgentContact();
    }
    // The dialog in a shown host window, its history loaded.
    ChatDialogViewController* openInHost(QWidget& host, const Zorq::AgentContact& contact)
    {
        host.setWindowTitle(QStringLiteral("Chat with Anna"));
        auto* layout = new QVBoxLayout(&host);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* dialog = new ChatDialogViewController(context(), QStringLiteral("1_0"), contact, &host);
        layout->addWidget(dialog->view());
        host.resize(640, 520);
        host.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&host));
        EXPECT_TRUE(zztest::waitFor([&] { return dialog->messagesController()->historyWasLoaded(); }, 60000));
        return dialog;
    }

    QTemporaryDir tmp;
    accounttest::TestApplicationManager app{tmp.path()};
    imctest::VeskServer server;
    Desktop::ChatDialogContext context()
    {
        return {app, AgentDataHolder::shared(), services, messages, smiles, VOIPSession::sharedInstance(),
                callWindows.context};
    }

    DesktopShell shell;
    ContactMenuServices menus;
    dialogtest::RecordingDialogServices services{shell, menus};
    Desktop::ChatMessagesServices messages;
    SmilePicker smiles;
    calltest::TestCallWindows callWindows;
    std::unique_ptr<AccountConnection> account;
};

TEST_F(ChatDialogServerCheck, PickTypeSendAndSeeTheServersError)
{
    const Zorq::AgentContact anna = signIn();
    ASSERT_FALSE(HasFailure());
    QWidget host;
    ChatDialogViewController* dialog = openInHost(host, anna);
    ASSERT_FALSE(HasFailure());

    // Two smiles from the picker, as its menu shows it.
    QMenu* smileMenu = dialog->smileButton()->menu();
    ASSERT_TRUE(smileMenu);
    emit smileMenu->aboutToShow();
    SmileSelectorsManagerViewController* picker = smiles.picker(AgentDataHolder::shared());
    SmileItemSelectorView* page = picker->page(picker->selectedIndex());
    page->resize(picker->size());
    page->setUpViews();
    const QList<QLabel*> cells = page->cells();
    ASSERT_GE(cells.size(), 2);
    for (QLabel* cell : {cells.at(0), cells.at(1)}) {
        QTest::mouseMove(page, cell->geometry().center());
        QMouseEvent move(QEvent::MouseMove, QPointF(cell->geometry().center()), page->mapToGlobal(cell->geometry().center()),
                         Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(page, &move);
        QTest::mouseRelease(page, Qt::LeftButton, Qt::NoModifier, cell->geometry().center());
    }
    ChatTextEditor* editor = dialog->textView();
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("\uFFFC\uFFFC"));

    dialog->boldButton()->click();
    QTest::keyClicks(editor, QStringLiteral(" bold"));
    dialog->italicButton()->click();
    QTest::keyClicks(editor, QStringLiteral(" and italic"));
    ASSERT_TRUE(dialog->sendMessageButton()->isEnabled());
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_TRUE(zztest::waitFor([&] { return decodedMessages().size() >= 1; }, 10000));
    // The first keystroke told the peer that the user is typing, once.
    ASSERT_EQ(decodedMessages(true).size(), 1u);
    EXPECT_EQ(decodedMessages(true).front()[u"flags"].toInteger(), 0x404);
    const QJsonObject sent = decodedMessages().front();
    const QString text = sent[u"text"].toString();
    EXPECT_EQ(text.count(QStringLiteral("<SMILE>id=")), 2) << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral(" bold and italic"))) << text.toStdString();
    const QByteArray rtf = sent[u"rtf"].toString().toLatin1();
    ASSERT_FALSE(rtf.isEmpty());

    // Outside readers: the text with its tags, bold and italic, and the closing line break.
    const QString plain = convert(QStringLiteral("pandoc"), {QStringLiteral("-f"), QStringLiteral("rtf"),
                                                            QStringLiteral("-t"), QStringLiteral("plain")}, rtf);
    EXPECT_TRUE(plain.contains(QStringLiteral("bold and italic"))) << plain.toStdString();
    EXPECT_TRUE(plain.contains(QStringLiteral("id=smile"))) << plain.toStdString();
    EXPECT_TRUE(plain.endsWith(QLatin1Char('\n')));
    const QString markdown = convert(QStringLiteral("pandoc"), {QStringLiteral("-f"), QStringLiteral("rtf"),
                                                               QStringLiteral("-t"), QStringLiteral("markdown")}, rtf);
    // " bold" is bold, " and italic" bold and italic: "** bold* and italic***".
    EXPECT_TRUE(markdown.contains(QStringLiteral("** bold* and italic***"))) << markdown.toStdString();
    const QString html = convert(QStringLiteral("unrtf"), {QStringLiteral("--html")}, rtf, true);
    EXPECT_TRUE(html.contains(QStringLiteral("<b>"))) << html.toStdString();
    EXPECT_TRUE(html.contains(QStringLiteral("<i>"))) << html.toStdString();
    EXPECT_TRUE(html.contains(QStringLiteral("italic"))) << html.toStdString();
    EXPECT_FALSE(dialog->hasUnsentText());

    // The server refuses the next one: the page shows the service line.
    QTest::keyClicks(editor, QStringLiteral("status:0x8001"));
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_TRUE(zztest::waitFor([&] { return decodedMessages().size() >= 2; }, 10000));
    const QString error = Zorq::loc(QStringLiteral("SvrErrorSendingChatNoSuchUser"));
    Desktop::ChatDialogWebView& view = *dialog->messagesController()->messagesView();
    EXPECT_TRUE(zztest::waitFor(
        [&] {
            return evaluate(view, QStringLiteral("document.getElementById('zorqChatItems').textContent")).contains(error);
        },
        15000))
        << evaluate(view, QStringLiteral("document.getElementById('zorqChatItems').textContent")).toStdString();
    EXPECT_TRUE(services.calls.isEmpty()) << services.calls.join(u'|').toStdString();
    // The picked smiles show as the bundle's images.
    EXPECT_TRUE(zztest::waitFor(
        [&] {
            return evaluate(view, QStringLiteral("Array.from(document.images).filter(i => i.naturalWidth > 0).length")) ==
                   QStringLiteral("2");
        },
        10000))
        << evaluate(view, QStringLiteral("Array.from(document.images).map(i => i.src + ' ' + i.naturalWidth).join()"))
               .toStdString();

    // Anna types: that she types follows the pencil, which the page serves from the bundle.
    account->typing().startContactIsTypingMessageNotification(anna.getId());
    dialog->updateTypingNotifications();
    const QString placeholder = QStringLiteral("document.getElementById('zorqPlaceholder')");
    const auto typing = [](const QString& name) {
        return Platform::StringWithFormat(Zorq::loc(QStringLiteral("ChatTypingOneCaption")), name);
    };
    EXPECT_TRUE(zztest::waitFor(
        [&] {
            return evaluate(view, placeholder + QStringLiteral(".textContent")).trimmed() == typing(anna.nickname()) &&
                   evaluate(view, placeholder + QStringLiteral(".querySelector('img').naturalWidth")).toInt() > 0;
        },
        10000))
        << evaluate(view, placeholder + QStringLiteral(".innerHTML")).toStdString();
    // A hostile nickname shows as text and runs nothing.
    const QString hostile = QStringLiteral("<img src=x onerror=\"document.title='hit'\">'); document.title='hit2'; ('");
    dialog->messagesController()->setToPlaceholderText(ChatDialogViewController::typingLineFor({hostile}));
    EXPECT_TRUE(zztest::waitFor(
        [&] { return evaluate(view, placeholder + QStringLiteral(".textContent")).trimmed() == typing(hostile); }, 10000))
        << evaluate(view, placeholder + QStringLiteral(".innerHTML")).toStdString();
    QTest::qWait(200);
    EXPECT_FALSE(evaluate(view, QStringLiteral("document.title")).startsWith(QStringLiteral("hit")));
    EXPECT_EQ(evaluate(view, placeholder + QStringLiteral(".querySelectorAll('img').length")), QStringLiteral("1"));

    // Own and incoming plain text show at one size on the page.
    const QString mine = QStringLiteral("plain mine");
    const QString hers = QStringLiteral("plain hers");
    QTest::keyClicks(editor, mine);
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_TRUE(zztest::waitFor([&] { return decodedMessages().size() >= 3; }, 10000));
    account->addUserChatMessageToHistory(anna.getId(), accounttest::incomingMessage(*account, anna, hers));
    // The innermost element holding just the text: its computed size.
    const auto fontSize = [&](const QString& text) {
        return evaluate(view, QStringLiteral("(function(t){var found=null;"
                                             "document.querySelectorAll('#zorqChatItems *').forEach(function(e){"
                                             "if(e.textContent.trim()===t)found=e;});"
                                             "return found?getComputedStyle(found).fontSize:'';})('%1')")
                                  .arg(text));
    };
    EXPECT_TRUE(zztest::waitFor([&] { return !fontSize(mine).isEmpty() && !fontSize(hers).isEmpty(); }, 15000))
        << evaluate(view, QStringLiteral("document.getElementById('zorqChatItems').innerHTML")).toStdString();
    EXPECT_EQ(fontSize(mine), fontSize(hers));
    EXPECT_TRUE(fontSize(mine).endsWith(QStringLiteral("px"))) << fontSize(mine).toStdString();

    QTest::qWait(300);
    const QString shot = QStringLiteral(ZZ_BINARY_DIR) + QStringLiteral("/chat_dialog_check.png");
    EXPECT_TRUE(host.grab().save(shot));
}

TEST_F(ChatDialogServerCheck, SmsGoesToTheChosenPhoneTransliterated)
{
    Zorq::AgentContact anna = signIn();
    ASSERT_FALSE(HasFailure());
    // Anna has a phone of her own and one in her profile, the profile's selected.
    Zorq::AgentContact* listed = account->contactList()->findContact(anna.getId());
    listed->setPhones({QStringLiteral("79161234567")});
    Zorq::AgentContactInfo profile;
    profile.setPhones({QStringLiteral("79169876543")});
    profile.setSelectedPhoneIndex(0);
    listed->setContactInfo(&profile);
    anna = *listed;
    AgentDataHolder::shared().setAutoTranslitSms(false);
    QWidget host;
    ChatDialogViewController* dialog = openInHost(host, anna);
    ASSERT_FALSE(HasFailure());
    const auto smsRequests = [&] {
        std::vector<QJsonObject> out;
        for (const QJsonObject& e : server.events(QStringLiteral("decoded")))
            if (e[QLatin1String("type")].toInteger() == Qeb::VESK_CS_SMS)
                out.push_back(e[QLatin1String("fields")].toObject());
        return out;
    };
    ChatTextEditor* editor = dialog->textView();
    Desktop::ChatDialogWebView& view = *dialog->messagesController()->messagesView();
    const QString items = QStringLiteral("document.getElementById('zorqChatItems').textContent");

    // SMS mode, her own phone from the pop-up, Latin letters on: sent on the SMS button.
    QTest::mouseClick(dialog->modeSegControl()->button(1), Qt::LeftButton);
    ASSERT_TRUE(dialog->isSmsMode());
    QAction* own = nullptr;
    for (QAction* item : dialog->phoneNumberButton()->menu()->actions())
        if (item->data().isValid() && item->data().toInt() == 0)
            own = item;
    ASSERT_TRUE(own);
    own->trigger();
    EXPECT_TRUE(own->isChecked());
    EXPECT_EQ(dialog->phoneNumberButton()->text(), FormatPhoneNumber(QStringLiteral("79161234567")));
    QTest::mouseClick(dialog->smsAutotranslitButton(), Qt::LeftButton);
    ASSERT_TRUE(AgentDataHolder::shared().autoTranslitSms());
    const QString russian = QStringLiteral("Привет, Анна");
    typeText(editor, russian);
    ASSERT_EQ(editor->toPlainText(), russian);
    ASSERT_TRUE(dialog->sendSmsButton()->isEnabled());
    QTest::mouseClick(dialog->sendSmsButton(), Qt::LeftButton);
    ASSERT_TRUE(zztest::waitFor([&] { return smsRequests().size() >= 1; }, 10000));
    EXPECT_EQ(smsRequests().front()[u"phone"].toString(), QStringLiteral("+79161234567"));
    EXPECT_EQ(smsRequests().front()[u"text"].toString(), TransliterateCyrillic(russian));
    // Back in text mode; the page shows what went out.
    EXPECT_FALSE(dialog->isSmsMode());
    EXPECT_FALSE(dialog->hasUnsentText());
    EXPECT_TRUE(zztest::waitFor([&] { return evaluate(view, items).contains(TransliterateCyrillic(russian)); }, 15000))
        << evaluate(view, items).toStdString();

    // "Stay" ticked, Latin letters off: the next one goes as typed and the dialog stays.
    QTest::mouseClick(dialog->modeSegControl()->button(1), Qt::LeftButton);
    QTest::mouseClick(dialog->smsAutotranslitButton(), Qt::LeftButton);
    ASSERT_FALSE(AgentDataHolder::shared().autoTranslitSms());
    typeText(editor, QStringLiteral("Ещё раз"));
    QTest::mouseClick(dialog->stayInSmsModeButton(), Qt::LeftButton);
    ASSERT_TRUE(dialog->stayInSmsModeButton()->isChecked());
    QTest::qWait(300);
    // The dialog in SMS mode, as the user sees it before sending.
    const QString shot = QStringLiteral(ZZ_BINARY_DIR) + QStringLiteral("/chat_dialog_sms_check.png");
    EXPECT_TRUE(host.grab().save(shot));
    QTest::mouseClick(dialog->sendSmsButton(), Qt::LeftButton);
    ASSERT_TRUE(zztest::waitFor([&] { return smsRequests().size() >= 2; }, 10000));
    EXPECT_EQ(smsRequests().at(1)[u"phone"].toString(), QStringLiteral("+79161234567"));
    EXPECT_EQ(smsRequests().at(1)[u"text"].toString(), QStringLiteral("Ещё раз"));
    EXPECT_TRUE(dialog->isSmsMode());
    EXPECT_TRUE(services.calls.isEmpty()) << services.calls.join(u'|').toStdString();
    // No typing notices go in SMS mode.
    EXPECT_TRUE(decodedMessages(true).empty());
}

}  // namespace
