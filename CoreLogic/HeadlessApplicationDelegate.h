#pragma once
// The application delegate of a run without windows: every user-interface hook
// only writes a log line. It answers for the manager and the shell until those
// register themselves. Log lines name contacts by id and never carry texts;
// they go to the log file and, for a run in a terminal, to stderr.
#include "CoreLogic/ApplicationManagerInterface.h"
#include "CoreLogic/ApplicationShell.h"

class HeadlessApplicationDelegate final : public ApplicationManagerInterface, public ApplicationShell {
public:
    static HeadlessApplicationDelegate& instance();
    // One line to the log file and the terminal.
    static void log(const QString& line);
    // Presence lines that repeat are summed up (LogRepeats); this writes the
    // sums still open, at the end of a run.
    static void flushLogRepeats();

    // ---- manager ----
    AgentDataHolder& dataHolder() override;
    QString dataRootPath() const override;
    CommunicationManager* mainCommunicationManager() override { return nullptr; }
    void showActivityIndicator(bool preferSpinner) override;
    void wakeUp(const Zorq::AgentContact& contact) override;
    void notifyOnContactBecameOnline(const Zorq::AgentContact& contact) override;
    void notifyOnContactOnlineStatusChanged(const Zorq::AgentContact& contact) override;

    // ---- shell ----
    void setIgnoreStatusChangeNotifications(bool ignore) override;
    void setWaitForAllOfflineMessages(bool wait) override;
    void fireUnseenNoticesAboutMessages() override;
    void openLoginDialogForAccount(AccountConnection* account, bool showAllAccounts) override;
};
