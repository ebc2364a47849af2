/*
 * Decodes a received text and logs the faults the decoder collected on the way.
 */
#include "OscarClient/OscarText.h"

#include "Platform/LogText.h"
#include "CoreLogic/DataModel/Logger.h"

namespace OscarText {

QString read(const TolvaneByteStream& bytes, OSCAR::Encoding encoding, const char* what, QStringView whose)
{
    OSCAR::TextFaults faults;
    QString text = OSCAR::stringWithOSCARStringReplacing(bytes, encoding, &faults);
    // Logging does not change the result: the caller gets the text with its replacements.
    if (faults.any())
        WriteToLog(QStringLiteral("second-service %1 %2: %3")
                       .arg(QLatin1String(what), PeerText(whose), OSCAR::describeFaults(faults, encoding, bytes.length())));
    return text;
}

}  // namespace OscarText
