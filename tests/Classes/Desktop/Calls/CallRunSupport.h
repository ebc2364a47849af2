#pragma once
// What the checks that call the windowed application through the test
// server share: headless clients of their own (own homes, killed with the
// test) and the chat dialog of a contact in the application.
#include "Classes/Desktop/Views/WindowShowing.h"
#include "Classes/Desktop/Application/RealApplication.h"

#include "Classes/Desktop/ViewControllers/ChatDialog/ChatDialogTab.h"
#include "Classes/Desktop/ViewControllers/ChatTabDialog.h"
#include "Classes/Desktop/ViewControllers/IndependentChatManagerViewController.h"
#include "Classes/Desktop/ViewControllers/TabBarItemContactData.h"
#include "Classes/Desktop/WindowControllers/KelvorMacOSAppDelegate.h"
#include "Classes/Desktop/WindowControllers/MainWindowLayout.h"
#include "Classes/Desktop/WindowControllers/ChatWindows.h"

#include "CoreLogic/DataModel/AgentContact.h"

#include "Platform/Plist.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>


namespace calltest {

// The texts of the call records a login keeps with `peer`, as the history
// file in the login's folder (under a data root) has them.
inline QStringList storedCallRecords(const QString& dataRoot, const QString& login, const QString& peer)
{
    const auto read = Platform::Plist::readFile(dataRoot + u'/' + login + u'/' + peer + QStringLiteral(".plist"));
    QStringList texts;
    const Platform::PlistValue& history = read.value["history"];
    for (qsizetype i = 0; history.isArray() && i < history.toArray().size(); ++i) {
        if (history[i]["ic"].toBool())
            texts << history[i]["t"].toString();
    }
    return texts;
}

// A headless client signed in as `login`, with the call options given.
class HeadlessPeer final {
public:
    bool start(const QString& zorq, apptest::RealApplication& app, const QString& login, const QStringList& options)
    {
        _login = login;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "LC_ALL", "LANGUAGE"})
            env.remove(QString::fromLatin1(name));
        const QString root = _home.path();
        env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/cache"));
        env.insert(QStringLiteral("ZORQ_PASSWORD"), QString::fromLatin1(apptest::RealApplication::kPassword));
        _process.setProcessEnvironment(env);
        _process.setProcessChannelMode(QProcess::SeparateChannels);
        zztest::endWithTest(_process);
        _process.start(zorq, QStringList{QStringLiteral("--headless"), QStringLiteral("--redirect"),
                                         QStringLiteral("127.0.0.1:%1,%2")
                                             .arg(app.server().redirectPort(0))
                                             .arg(app.server().redirectPort(1)),
                                         QStringLiteral("--sign-in"), login}
                                 + options);
        return _process.waitForStarted(10000);
    }
    ~HeadlessPeer()
    {
        if (_process.state() == QProcess::NotRunning)
            return;
        _process.terminate();
        if (!_process.waitForFinished(15000)) {
            _process.kill();
            _process.waitForFinished(5000);
        }
    }
    QString log()
    {
        _log += QString::fromUtf8(_process.readAllStandardError());
        return _log;
    }
    // What it logged, both logs' last `lines` lines each, for a failure's message.
    std::string tail(qsizetype lines = 40)
    {
        const auto last = [lines](const QString& text) {
            const QStringList all = text.split(u'\n', Qt::SkipEmptyParts);
            return all.mid(std::max<qsizetype>(0, all.size() - lines)).join(u'\n');
        };
        return QStringLiteral("%1's output:\n%2\n%1's log file:\n%3\n")
            .arg(_login, last(log()), last(fileLog()))
            .toStdString();
    }
    // The call states it logged, in order.
    QList<int> states()
    {
        QList<int> seen;
        static const QRegularExpression line(QStringLiteral("zorq: call state (\\d+)"));
        for (auto it = line.globalMatch(log()); it.hasNext();)
            seen << it.next().captured(1).toInt();
        return seen;
    }
    bool ended(const QList<int>& last) { return states().mid(states().size() - last.size()) == last; }
    // Its log files (on while a call option is given).
    QString fileLog() const
    {
        QString text;
        const QDir folder(_home.path() + QStringLiteral("/data/Tolvane Zurur/logs"));
        for (const QString& name : folder.entryList(QDir::Files, QDir::Name)) {
            QFile file(folder.filePath(name));
            if (file.open(QIODevice::ReadOnly))
                text += QString::fromUtf8(file.readAll());
        }
        return text;
    }
    // SIGTERM, as a session's end or `kill` sends it.
    void terminate() { _process.terminate(); }
    bool waitForExit(int ms) { return _process.state() == QProcess::NotRunning || _process.waitForFinished(ms); }
    // The texts of the call records in its history with `peer` (after it stopped).
    QStringList callRecords(const QString& peer) const
    {
        return storedCallRecords(_home.path() + QStringLiteral("/data/Tolvane Zurur"), _login, peer);
    }

private:
    QTemporaryDir _home;
    QProcess _process;
    QString _log;
    QString _login;
};

// The contact's chat, opened in front; null when it did not open.
inline ChatTabDialog* openChat(apptest::RealApplication& app, const QString& contactId)
{
    const Zorq::AgentContact* contact = app.contact(contactId);
    if (!contact)
        return nullptr;
    app.delegate().chats().openChatForContact(*contact, Desktop::ShowCause::UserAsked, false);
    app.settle();
    return app.delegate().mainWindow().chatManagerViewController()->dialogForFullId(
        TabBarItemContactData::fullIdOf(contact->accountId(), contactId));
}

inline Desktop::ChatDialogViewController* dialogOf(ChatTabDialog* tab)
{
    auto* page = tab ? qobject_cast<Desktop::ChatDialogPage*>(tab->view()) : nullptr;
    return page ? page->dialog() : nullptr;
}

}  // namespace calltest
