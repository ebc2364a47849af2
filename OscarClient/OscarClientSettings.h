#pragma once
// What every account of the second service takes at its next start: the
// connection's hosts and timings, the client key the service issued, the
// complaint endpoint with its key text, and the reconnect back-off. The
// values are placeholders until configured; none of them is ever logged.
// The client's name and version are the application's (ApplicationManager).
#include "ImClient/ImConnection.h"
#include "OscarClient/Connection/OscarConnection.h"
#include "CoreLogic/ReconnectBackoff.h"

#include <QString>

struct OscarClientSettings {
    OSCAR::OscarConnectionSettings connection;
    IMC::ConnectionTimings timings;
    // 16 letters and digits.
    QString clientKey = QStringLiteral("ClientKeyNotSet0");
    QString complaintUrl = QStringLiteral("https://complaint.pexa.zu/complaint/pexa?23");
    // 38 characters: a GUID in braces, upper-case.
    QString complaintKeyGuid = QStringLiteral("{00000000-0000-0000-0000-000000000000}");
    ReconnectBackoffSettings backoff;
    // A stop reads what had arrived when it began (the service sends no
    // receipts, so what is not read is lost), however slow the machine; then
    // what is there as it looks, until this many seconds have passed since the
    // first stop of the turn (all accounts stopping together share them).
    double stopReadSeconds = 0.5;
};
