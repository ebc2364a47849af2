/*
 * Lets a test check what a command would open without any real window appearing. Creating the
 * object puts it in the shared slot that the menu code goes through, and from then on each
 * overridden call appends one line to a common list, in the order of the calls. Tests compare that
 * list as a whole and clear it between steps.
 */
#pragma once
// What the menus open, recorded as short lines ("chat:<id>:<activation>",
// "sms:<id>", "sheet:<message>:<description>:<sound>", ...); installed for
// the life of the object.
#include "Classes/Desktop/Views/WindowShowing.h"
#include "Classes/Desktop/ViewControllers/ContactMenuProcessor.h"
#include "CoreLogic/DataModel/AgentContact.h"

#include <QStringList>

namespace menutest {

class RecordingServices final : public ContactMenuServices {
public:
    RecordingServices() { ContactMenuServices::setShared(this); }
    // Resets the slot to null and not to an earlier object, so two recorders must not overlap.
    ~RecordingServices() override { ContactMenuServices::setShared(nullptr); }

    void openChatForContact(const Zorq::AgentContact& c, Desktop::ShowCause cause, bool) override
    {
        // Causes other than UserAsked all give 0, and the unnamed last argument is not recorded.
        calls << QStringLiteral("chat:%1:%2").arg(c.getId()).arg(cause == Desktop::ShowCause::UserAsked ? 1 : 0);
    }
    void openSmsChatForContact(const Zorq::AgentContact& c) override { calls << QStringLiteral("sms:") + c.getId(); }
    void openChatFullArchiveForContact(const Zorq::AgentContact& c) override
    {
        calls << QStringLiteral("archive:") + c.getId();
    }
    void openContactInfoWindow(AccountConnection*, const Zorq::AgentContact& c) override
    {
        calls << QStringLiteral("info:") + c.getId();
    }
    void openContactAdditionWindow(AccountConnection*, const Zorq::AgentContact& c) override
    {
        calls << QStringLiteral("add:") + c.getId();
    }
    void pickupFileAndSend(AccountConnection*, const Zorq::AgentContact& c) override
    {
        calls << QStringLiteral("file:") + c.getId();
    }
    void placeCall(AccountConnection*, const Zorq::AgentContact& c, bool video) override
    {
        calls << QStringLiteral("call:%1:%2").arg(c.getId()).arg(int(video));
    }
    void openContactAdditionRequest(AccountConnection*, const Zorq::AgentContact& c, QWidget*) override
    {
        calls << QStringLiteral("request:") + c.getId();
    }
    void showErrorSheet(QWidget*, const QString& message, const QString& description, bool sound) override
    {
        calls << QStringLiteral("sheet:%1:%2:%3").arg(message, description).arg(int(sound));
    }

    // Public so that tests can read and clear it.
    QStringList calls;
};

}  // namespace menutest
