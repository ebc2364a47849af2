#include "CoreLogic/QebOfflineMessage.h"

#include "Platform/Base64.h"
#include "CoreLogic/DataModel/MessageFlags.h"
#include "CoreLogic/DataModel/XmlParserWrapper.h"
#include "CoreLogic/DataModel/ZorqString.h"
#include "ImClient/TextConversion.h"
#include "ImClient/AgentRecords.h"

#include <QByteArray>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace {

constexpr std::uint32_t kAllOnes = 0xFFFFFFFF;

// Nested multiparts are followed this deep; the server sends one level.
constexpr int kMaxNesting = 8;

const QByteArray kTextType = QByteArrayLiteral("text/plain");
const QByteArray kMembersType = QByteArrayLiteral("application/x-vesk+xml");
const QByteArray kRichTextType = QByteArrayLiteral("application/x-vesk-rtf");

// --- text helpers ---

// The server's notion of white space: every character up to the space.
bool isBlank(char16_t c)
{
    return c >= 1 && c <= 0x20;
}

QByteArray trimmedBytes(QByteArrayView text)
{
    while (!text.isEmpty() && isBlank(static_cast<unsigned char>(text.front())))
        text = text.sliced(1);
    while (!text.isEmpty() && isBlank(static_cast<unsigned char>(text.back())))
        text.chop(1);
    return text.toByteArray();
}

QString trimmedText(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text.at(begin).unicode()))
        ++begin;
    while (end > begin && isBlank(text.at(end - 1).unicode()))
        --end;
    return text.mid(begin, end - begin);
}

// What did not decode in the texts of one message, for the log: "text: 3
// bytes of malformed UTF-8, 1 replaced with U+FFFD".
using Faults = QStringList;

// The bytes in `charset`, what does not decode read as U+FFFD; `faults`
// (when given) gets a line naming `what` when anything was wrong.
QString readText(QByteArrayView bytes, Qeb::Charset charset, const char* what, Faults* faults)
{
    Qeb::TextFaults found;
    QString text = Qeb::decodeReplacing(reinterpret_cast<const std::uint8_t*>(bytes.data()), std::size_t(bytes.size()),
                                        charset, &found);
    if (found.any() && faults)
        faults->append(QLatin1String(what) + QStringLiteral(": ") +
                       Qeb::describeFaults(found, charset, std::size_t(bytes.size())));
    return text;
}

// Null when the bytes do not decode: ids and dates, which a replaced
// character would make into something else.
QString strictText(QByteArrayView bytes, Qeb::Charset charset)
{
    Qeb::TextFaults found;
    QString text = Qeb::decodeReplacing(reinterpret_cast<const std::uint8_t*>(bytes.data()), std::size_t(bytes.size()),
                                        charset, &found);
    return found.any() ? QString() : text;
}

QString cp1251(QByteArrayView bytes)
{
    return strictText(bytes, Qeb::Charset::Windows1251);
}

// A charset label as the server means it: any UTF-16 is little-endian unless
// a byte-order mark or the label says otherwise; labels other than UTF-8 are
// code page 1251. Moves `bytes` past a byte-order mark.
Qeb::Charset charsetOf(QByteArrayView& bytes, const QByteArray& charset, Qeb::Charset fallback)
{
    using C = Qeb::Charset;
    if (charset.contains("utf-16")) {
        C chosen = charset.contains("utf-16be") ? C::Utf16BE : C::Utf16LE;
        if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
            chosen = bytes.startsWith("\xFF\xFE") ? C::Utf16LE : C::Utf16BE;
            bytes = bytes.sliced(2);
        }
        return chosen;
    }
    if (charset == "utf-8" || charset == "utf8")
        return C::Utf8;
    return charset.isEmpty() ? fallback : C::Windows1251;
}

QString readCharset(QByteArrayView bytes, const QByteArray& charset, Qeb::Charset fallback, const char* what,
                    Faults* faults)
{
    const Qeb::Charset chosen = charsetOf(bytes, charset, fallback);
    return readText(bytes, chosen, what, faults);
}

QString decodeCharset(QByteArrayView bytes, const QByteArray& charset, Qeb::Charset fallback)
{
    const Qeb::Charset chosen = charsetOf(bytes, charset, fallback);
    return strictText(bytes, chosen);
}

QByteArray base64Decoded(QByteArrayView text)
{
    return Base64::dataWithBase64EncodedString(QString::fromLatin1(text));
}

QByteArray withoutLineBreaks(QByteArrayView text)
{
    QByteArray out = text.toByteArray();
    out.removeIf([](char c) { return c == '\r' || c == '\n'; });
    return out;
}

TolvaneByteStream wireText(const QString& text, Qeb::Encoding encoding)
{
    return TolvaneByteStream(Qeb::QebStringUsingEncoding(text, encoding));
}

// --- lines, headers and entities ---

struct Line {
    qsizetype begin = 0;
    qsizetype end = 0;  // where the line break starts
};

// Lines end at "\r\n", "\n" or "\r", whichever the sender used.
QList<Line> splitLines(QByteArrayView text)
{
    QList<Line> lines;
    qsizetype begin = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (c != '\n' && c != '\r')
            continue;
        lines.append({begin, i});
        if (c == '\r' && i + 1 < text.size() && text.at(i + 1) == '\n')
            ++i;
        begin = i + 1;
    }
    if (begin < text.size())
        lines.append({begin, text.size()});
    return lines;
}

struct Header {
    QByteArray name;   // lower case
    QByteArray value;  // unfolded and trimmed, as the bytes came
};

// A header block and the body below it, as lines of the whole text.
struct Entity {
    QList<Header> headers;
    qsizetype bodyFirst = 0;
    qsizetype bodyEnd = 0;

    // The last non-empty value of a header; empty when there is none.
    QByteArray header(const char* name) const
    {
        for (auto it = headers.crbegin(); it != headers.crend(); ++it) {
            if (it->name == name && !it->value.isEmpty())
                return it->value;
        }
        return {};
    }
};

class MimeText final {
public:
    explicit MimeText(const QByteArray& text) : _text(text), _lines(splitLines(_text)) {}

    const QList<Line>& lines() const { return _lines; }
    QByteArrayView line(qsizetype i) const
    {
        return QByteArrayView(_text).sliced(_lines[i].begin, _lines[i].end - _lines[i].begin);
    }

    // Headers run to the first empty line; a line starting with white space
    // continues the header before it.
    Entity entity(qsizetype first, qsizetype end) const
    {
        Entity e;
        QByteArray pending;
        const auto flush = [&] {
            const qsizetype colon = pending.indexOf(':');
            if (colon > 0)
                e.headers.append({trimmedBytes(pending.first(colon)).toLower(), trimmedBytes(pending.sliced(colon + 1))});
            pending.clear();
        };
        qsizetype i = first;
        for (; i < end; ++i) {
            const QByteArrayView l = line(i);
            if (l.isEmpty())
                break;
            if ((l.front() == ' ' || l.front() == '\t') && !pending.isEmpty()) {
                pending += l;
                continue;
            }
            flush();
            pending = l.toByteArray();
        }
        flush();
        e.bodyFirst = qMin(i + 1, end);
        e.bodyEnd = end;
        return e;
    }

    // The body's bytes, line breaks inside it kept as sent.
    QByteArrayView body(const Entity& e) const
    {
        if (e.bodyFirst >= e.bodyEnd)
            return {};
        const qsizetype begin = _lines[e.bodyFirst].begin;
        return QByteArrayView(_text).sliced(begin, _lines[e.bodyEnd - 1].end - begin);
    }

private:
    const QByteArray& _text;
    QList<Line> _lines;
};

// --- header values ---

struct ContentType {
    QByteArray mediaType;  // lower case
    QByteArray boundary;
    QByteArray charset;  // lower case
};

// Splits at ";" outside quoted strings.
QList<QByteArray> parameterPieces(const QByteArray& value)
{
    QList<QByteArray> pieces;
    QByteArray piece;
    bool quoted = false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char c = value.at(i);
        if (quoted && c == '\\' && i + 1 < value.size()) {
            piece += c;
            piece += value.at(++i);
            continue;
        }
        if (c == '"')
            quoted = !quoted;
        if (c == ';' && !quoted) {
            pieces.append(piece);
            piece.clear();
            continue;
        }
        piece += c;
    }
    pieces.append(piece);
    return pieces;
}

// A parameter value without its quotes and escapes.
QByteArray unquoted(const QByteArray& value)
{
    if (!value.startsWith('"'))
        return value;
    QByteArray out;
    for (qsizetype i = 1; i < value.size(); ++i) {
        const char c = value.at(i);
        if (c == '"')
            break;
        if (c == '\\' && i + 1 < value.size())
            out += value.at(++i);
        else
            out += c;
    }
    return out;
}

ContentType contentType(const QByteArray& value)
{
    ContentType type;
    const QList<QByteArray> pieces = parameterPieces(value);
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const QByteArray& piece = pieces[i];
        const qsizetype equals = piece.indexOf('=');
        if (equals < 0) {
            // Some senders repeat the header's name inside its value.
            const qsizetype colon = piece.indexOf(':');
            const bool named = colon >= 0 && trimmedBytes(piece.first(colon)).toLower() == "content-type";
            if (i == 0 || named)
                type.mediaType = trimmedBytes(named ? piece.sliced(colon + 1) : piece).toLower();
            continue;
        }
        const QByteArray name = trimmedBytes(piece.first(equals)).toLower();
        const QByteArray parameter = unquoted(trimmedBytes(piece.sliced(equals + 1)));
        if (name == "boundary")
            type.boundary = parameter;
        else if (name == "charset")
            type.charset = parameter.toLower();
    }
    return type;
}

std::optional<std::uint32_t> hexFlags(const QByteArray& value)
{
    QByteArray digits = value;
    if (digits.startsWith("0x") || digits.startsWith("0X"))
        digits = digits.sliced(2);
    bool ok = false;
    const std::uint32_t flags = digits.toUInt(&ok, 16);
    if (!ok || flags == 0 || flags == kAllOnes)
        return std::nullopt;
    return flags;
}

std::optional<std::uint32_t> multichatKind(const QByteArray& value)
{
    bool ok = false;
    const qlonglong kind = value.toLongLong(&ok);
    if (!ok || kind < 0 || kind >= qlonglong(kAllOnes))
        return std::nullopt;  // -1 (all ones) means none
    return std::uint32_t(kind);
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The Q form of an encoded word: "_" is a space, "=XX" a byte.
QByteArray qDecoded(QByteArrayView text)
{
    QByteArray out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (c == '_') {
            out += ' ';
        } else if (c == '=' && i + 2 < text.size() && hexDigit(text.at(i + 1)) >= 0 && hexDigit(text.at(i + 2)) >= 0) {
            out += char(hexDigit(text.at(i + 1)) << 4 | hexDigit(text.at(i + 2)));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// Encoded words decode in their charset, B or Q. Adjacent words of one charset
// join before decoding so that a character split between them survives; the
// white space between encoded words is not text. Everything else is code page
// 1251, read with U+FFFD for what does not decode; a word that does not
// decode stays as it was written.
QString decodedHeader(const QByteArray& value, Faults* faults)
{
    static const QRegularExpression word(QStringLiteral(R"(=\?([^?\s]+)\?([BbQq])\?([^?\s]*)\?=)"));
    const QString latin = QString::fromLatin1(value);
    QString out;
    QByteArray runCharset;
    QByteArray runBytes;
    QString runSource;
    const auto flush = [&] {
        if (runSource.isEmpty())
            return;
        const QString text = decodeCharset(runBytes, runCharset, Qeb::Charset::Windows1251);
        out += text.isNull() ? runSource : text;
        runCharset.clear();
        runBytes.clear();
        runSource.clear();
    };
    qsizetype at = 0;
    auto it = word.globalMatch(latin);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const QString between = latin.mid(at, m.capturedStart() - at);
        const bool joins = !runSource.isEmpty() && trimmedText(between).isEmpty();
        if (!joins) {
            flush();
            out += readText(between.toLatin1(), Qeb::Charset::Windows1251, "subject", faults);
        }
        QByteArray charset = m.captured(1).toLatin1().toLower();
        charset = charset.first(charset.contains('*') ? charset.indexOf('*') : charset.size());
        if (charset != runCharset)
            flush();
        const QByteArray encoded = m.captured(3).toLatin1();
        runCharset = charset;
        QByteArray bytes = m.captured(2).compare(u"B", Qt::CaseInsensitive) == 0 ? base64Decoded(encoded)
                                                                                 : qDecoded(encoded);
        // Each UTF-16 word may open with its own byte-order mark: only the
        // run's first is read as one, the others are no text.
        if (!runBytes.isEmpty() && charset.contains("utf-16") &&
            (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")))
            bytes.remove(0, 2);
        runBytes += bytes;
        runSource += (runSource.isEmpty() ? QString() : between) + m.captured(0);
        at = m.capturedEnd();
    }
    flush();
    out += readText(latin.mid(at).toLatin1(), Qeb::Charset::Windows1251, "subject", faults);
    return out;
}

// --- the body's parts ---

struct Part {
    QByteArray mediaType;
    QByteArray charset;
    bool base64 = false;
    QByteArrayView body;
};

enum class Delimiter { None, Open, Close };

// "--boundary" or "--boundary--" alone on its line, trailing white space allowed.
Delimiter delimiter(QByteArrayView line, const QByteArray& marker)
{
    if (!line.startsWith(marker))
        return Delimiter::None;
    QByteArrayView rest = line.sliced(marker.size());
    const bool close = rest.startsWith("--");
    if (close)
        rest = rest.sliced(2);
    for (const char c : rest) {
        if (c != ' ' && c != '\t')
            return Delimiter::None;
    }
    return close ? Delimiter::Close : Delimiter::Open;
}

Part partOf(const MimeText& mime, const Entity& e, const ContentType& type)
{
    return {type.mediaType.isEmpty() ? kTextType : type.mediaType, type.charset,
            e.header("content-transfer-encoding").toLower() == "base64", mime.body(e)};
}

// The parts between the delimiters; a part after the last delimiter without a
// closing one is cut short and is not used.
void collectParts(const MimeText& mime, const Entity& e, const QByteArray& boundary, int depth, QList<Part>& out)
{
    const QByteArray marker = "--" + boundary;
    qsizetype partFirst = -1;
    for (qsizetype i = e.bodyFirst; i < e.bodyEnd; ++i) {
        const Delimiter d = delimiter(mime.line(i), marker);
        if (d == Delimiter::None)
            continue;
        if (partFirst >= 0) {
            const Entity part = mime.entity(partFirst, i);
            const ContentType type = contentType(part.header("content-type"));
            if (type.mediaType.startsWith("multipart/") && !type.boundary.isEmpty() && depth < kMaxNesting)
                collectParts(mime, part, type.boundary, depth + 1, out);
            else
                out.append(partOf(mime, part, type));
        }
        if (d == Delimiter::Close)
            return;
        partFirst = i + 1;
    }
}

const Part* firstPart(const QList<Part>& parts, const QByteArray& mediaType)
{
    for (const Part& p : parts) {
        if (p.mediaType == mediaType)
            return &p;
    }
    return nullptr;
}

// The message text. An authorization request keeps its Base64 payload as
// text. A Base64 body decodes in its part's charset; a part without one
// follows the flags. Other bodies keep their line breaks, as "\n".
QString textOf(const Part& part, bool authRequest, Qeb::Charset base64Default, Faults* faults)
{
    if (authRequest)
        return trimmedText(cp1251(withoutLineBreaks(part.body)));
    if (part.base64)
        return readCharset(base64Decoded(part.body), part.charset, base64Default, "text", faults);
    QString text = readCharset(part.body, part.charset, Qeb::Charset::Windows1251, "text", faults);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    return trimmedText(text);
}

// The "id" of every "member" child of the XML part's root; none when it does
// not parse.
Qeb::ByteList members(const Part& part)
{
    Qeb::ByteList ids;
    const QByteArray xml = part.base64 ? base64Decoded(part.body) : part.body.toByteArray();
    const auto parser = XmlParserWrapper::parserWithXmlData(xml);
    if (!parser->lastError().isNull() || !parser->hasRootNode())
        return ids;
    for (const QVariant& child : XmlParserWrapper::nodeChildren(parser->getRootNode())) {
        const KeyValuePair node = child.value<KeyValuePair>();
        if (XmlParserWrapper::nodeName(node) != u"member")
            continue;
        const QString id = XmlParserWrapper::nodeAttributes(node).value(QStringLiteral("id")).toString();
        bool ok = false;
        const auto bytes = Qeb::QebStringUsingEncoding(id, Qeb::Encoding::Windows1251, &ok);
        if (ok && !id.isEmpty())
            ids.emplace_back(*bytes);
    }
    return ids;
}

// The message's parts: those of a multipart body, else the single body as
// its text whatever its declared type.
QList<Part> messageParts(const MimeText& mime, const Entity& top)
{
    QList<Part> parts;
    const ContentType type = contentType(top.header("content-type"));
    if (type.mediaType.startsWith("multipart/") || !type.boundary.isEmpty()) {
        if (!type.boundary.isEmpty())
            collectParts(mime, top, type.boundary, 1, parts);
    } else {
        Part body = partOf(mime, top, type);
        body.mediaType = kTextType;
        parts.append(body);
    }
    return parts;
}

// The first text part that reads whole, else the first with any text (what
// does not decode read as U+FFFD), else the error text as a system message;
// the flags lose the encoding the text no longer has.
QString messageText(const QList<Part>& parts, std::uint32_t& flags, Faults* faults)
{
    const bool authRequest = flags & Zorq::kMessageFlagAuthRequest;
    const auto base64Default = (flags & Zorq::kMessageFlagText1251) ? Qeb::Charset::Windows1251
                                                                    : Qeb::Charset::Utf16LE;
    QString text;
    Faults textFaults;
    for (const Part& p : parts) {
        if (p.mediaType != kTextType)
            continue;
        Faults partFaults;
        const QString partText = textOf(p, authRequest, base64Default, &partFaults);
        if (partText.isEmpty() || (!text.isEmpty() && !partFaults.isEmpty()))
            continue;
        text = partText;
        textFaults = partFaults;
        if (partFaults.isEmpty())
            break;
    }
    if (faults)
        *faults += textFaults;
    if (text.isEmpty()) {
        text = Zorq::loc(QStringLiteral("ErrorCannotParseOfflineMsgText"));
        flags = (flags & ~(Zorq::kMessageFlagText1251 | (authRequest ? Zorq::kMessageFlagAuthRequest : 0))) |
                Zorq::kMessageFlagSystem;
    } else if (!authRequest) {
        // The text goes out as UTF-16LE, whatever the body was written in.
        flags &= ~Zorq::kMessageFlagText1251;
    }
    return text;
}

// The conference payload's fields for its kind; false when a change of
// members names none.
bool fillConferencePart(Qeb::MessageAck* record, std::uint32_t kind, const Entity& top, const QList<Part>& parts,
                        Faults* faults)
{
    record->has_multichat = true;
    record->multichat_type = kind;
    record->multichat_name = wireText(decodedHeader(top.header("subject"), faults), Qeb::Encoding::Utf16LE);
    const TolvaneByteStream sender = wireText(cp1251(top.header("sender")), Qeb::Encoding::Windows1251);
    const Part* memberList = firstPart(parts, kMembersType);
    switch (kind) {
    case Zorq::kConferenceMemberMessage:
    case Zorq::kConferenceSelfRemoved:
        record->multichat_sender = sender;
        break;
    case Zorq::kConferenceMembersAdded:
    case Zorq::kConferenceMembersRemoved:
        record->multichat_sender = sender;
        if (memberList)
            record->multichat_members = members(*memberList);
        return !record->multichat_members.empty();
    case Zorq::kConferenceMemberList:
        if (memberList)
            record->multichat_members = members(*memberList);
        break;
    case Zorq::kConferenceMemberJoined:
    case Zorq::kConferenceMemberLeft:
        record->multichat_member = sender;
        break;
    case Zorq::kConferenceInvitation:
        record->multichat_inviter = sender;
        if (memberList)
            record->multichat_members = members(*memberList);
        break;
    default:
        break;
    }
    return true;
}

}  // namespace

bool createAgentMessageAckFromMime(const QByteArray& mimeBytes, QString* dateText, Qeb::MessageAck* record,
                                   QString* unreadable)
{
    *record = Qeb::MessageAck();
    *dateText = QString();
    if (unreadable)
        *unreadable = QString();
    Faults faults;

    const MimeText mime(mimeBytes);
    const Entity top = mime.entity(0, mime.lines().size());
    const QByteArray from = top.header("from");
    if (from.isEmpty())
        return false;

    std::uint32_t flags = 0;
    bool conference = false;
    if (const auto given = hexFlags(top.header("x-vesk-flags"))) {
        flags = *given;
        conference = flags & Zorq::kMessageFlagConference;
    }
    std::uint32_t kind = Zorq::kConferenceMemberMessage;
    if (const auto given = multichatKind(top.header("x-vesk-multichat-type"))) {
        kind = *given;
        conference = true;
    }

    const QList<Part> parts = messageParts(mime, top);
    const QString text = messageText(parts, flags, &faults);
    const bool authPayload = flags & Zorq::kMessageFlagAuthRequest;
    QByteArray richText;
    if (flags & Zorq::kMessageFlagRichText) {
        if (const Part* p = firstPart(parts, kRichTextType))
            richText = trimmedBytes(withoutLineBreaks(p->body));
    }
    if (richText.isEmpty())
        richText = QByteArrayLiteral(" ");

    record->msg_id = 0;
    record->flags = flags | Zorq::kMessageFlagNoReceipt | (conference ? Zorq::kMessageFlagConference : 0);
    record->from.writeBytes(from.constData(), std::size_t(from.size()));  // as it came, decoded or not
    record->message = wireText(text, authPayload ? Qeb::Encoding::Windows1251 : Qeb::Encoding::Utf16LE);
    record->rtf_message.writeBytes(richText.constData(), std::size_t(richText.size()));
    *dateText = cp1251(top.header("date"));
    const bool filled = !conference || fillConferencePart(record, kind, top, parts, &faults);
    if (unreadable && !faults.isEmpty())
        *unreadable = faults.join(QStringLiteral("; "));
    return filled;
}
