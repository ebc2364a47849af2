/*
 * Reads one alert document into notification fields, all within the constructor. The required
 * parts are checked in turn, and an early return leaves the members at their defaults. They are
 * assigned only after the last check, so isValid(), which looks at the contact alone, also vouches
 * for the texts and the link.
 */
#include "XmlAlertWrapper.h"

#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/DataModel/XmlParserWrapper.h"
#include "CoreLogic/DataModel/ZorqString.h"

#include "Platform/StringFormat.h"

#include <QStringList>

namespace {

bool nameIs(const KeyValuePair& node, const char* name)
{
    return XmlParserWrapper::nodeName(node).compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
}

QString attribute(const KeyValuePair& node, const char* name)
{
    return XmlParserWrapper::nodeAttributes(node).value(QLatin1String(name)).toString();
}

// A link's caption: its text, else its address.
QString linkCaption(const KeyValuePair& node)
{
    const QString text = attribute(node, "text");
    return text.isEmpty() ? attribute(node, "url") : text;
}

// Empty pieces are dropped so that joining leaves no blank lines and an empty list really means
// there is nothing to show.
void append(QStringList& pieces, const QString& piece)
{
    if (!piece.isEmpty())
        pieces << piece;
}

// Absent or "avatar": the contact's own picture; otherwise the address without its "static:".
QUrl iconUrlFrom(QString value)
{
    if (value.isEmpty() || value.compare(QLatin1String("avatar"), Qt::CaseInsensitive) == 0)
        return {};
    // The prefix is seven characters long: "static:a.png" becomes "a.png", and a bare "static:"
    // ends as an empty address, which again means the contact's own picture.
    if (value.startsWith(QLatin1String("static:"), Qt::CaseInsensitive))
        value = value.mid(7);
    return value.isEmpty() ? QUrl() : QUrl(value);
}

}  // namespace

XmlAlertWrapper::XmlAlertWrapper(const QByteArray& xmlData, const Zorq::AgentContactList& contactList)
{
    const std::unique_ptr<XmlParserWrapper> parser = XmlParserWrapper::parserWithXmlData(xmlData);
    if (!parser->lastError().isNull() || !parser->hasRootNode())
        return;
    const KeyValuePair root = parser->getRootNode();
    if (!nameIs(root, "alert"))
        return;
    const QString contactId = attribute(root, "contact");
    const Zorq::AgentContact* contact = contactId.isEmpty() ? nullptr : contactList.findContact(contactId);
    // The sender must be a listed contact that is not removed and whose notification mask has the
    // friends' action bit; a mask of 0x7F fails, 0x80 passes.
    if (!contact || contact->isRemoved() || !(contact->allowedNotifications() & kFriendsActionBit))
        return;
    const QString clickUrl = attribute(root, "follow_url");
    if (clickUrl.isEmpty())
        return;
    const QString title = attribute(root, "title");
    const QUrl iconUrl = iconUrlFrom(attribute(root, "provider_avatar"));
    // Text that is not a number converts to 0, so a missing attribute, "yes" and "-1" all give
    // false, while " 1 " gives true.
    const bool isMobileLink = attribute(root, "showmob").trimmed().toLongLong() > 0;

    QStringList plain;
    QStringList links;
    for (const QVariant& childValue : XmlParserWrapper::nodeChildren(root)) {
        const KeyValuePair child = childValue.value<KeyValuePair>();
        if (nameIs(child, "text")) {
            append(plain, XmlParserWrapper::nodeValue(child));
        } else if (nameIs(child, "multimedia") || nameIs(child, "linked_text")) {
            append(links, linkCaption(child));
        } else if (nameIs(child, "links")) {
            // Link entries sit one level deeper here; children with other names are skipped.
            for (const QVariant& linkValue : XmlParserWrapper::nodeChildren(child)) {
                const KeyValuePair link = linkValue.value<KeyValuePair>();
                if (nameIs(link, "link"))
                    append(links, linkCaption(link));
            }
        }
    }
    // Captions replace the plain text instead of joining it: with one caption and two text nodes,
    // only the caption is shown.
    const QString text = links.isEmpty() ? plain.join(u'\n') : links.join(u'\n');
    if (text.isEmpty())
        return;

    // A missing title is formatted as the empty text.
    _alertTitle = Platform::StringWithFormat(Zorq::loc(QStringLiteral("XmlAlertTitle")), title, contact->nickname());
    _alertText = text;
    _iconUrl = iconUrl;
    _clickUrl = clickUrl;
    _isMobileLink = isMobileLink;
    _contact = contact;
}
