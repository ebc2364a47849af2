#include "CoreLogic/AccountFileNames.h"

#include "CoreLogic/DataModel/SystemUtils.h"

namespace {

void appendEscapedBytes(QString& out, const QString& text)
{
    for (const char byte : text.toUtf8())
        out += QStringLiteral("%%1").arg(uint(uchar(byte)), 2, 16, QLatin1Char('0')).toUpper();
}

// An unpaired surrogate has no UTF-8 form (the file system would get "?"):
// it is written as the three bytes its code would take, which no valid UTF-8
// text holds, so the escape stays injective.
void appendEscapedSurrogate(QString& out, QChar c)
{
    const uint u = c.unicode();
    for (const uint byte : {0xE0 | (u >> 12), 0x80 | ((u >> 6) & 0x3F), 0x80 | (u & 0x3F)})
        out += QStringLiteral("%%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
}

bool needsEscape(QChar c)
{
    return c == u'%' || c == u'/' || c.unicode() < 0x20 || c.unicode() == 0x7F;
}

bool isReserved(const QString& name, const QStringList& reserved)
{
    for (const QString& r : reserved) {
        if (r.endsWith(u'*') ? name.startsWith(r.chopped(1), Qt::CaseInsensitive)
                             : name.compare(r, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

}  // namespace

QString EscapedFileName(const QString& id, const QStringList& reservedNames)
{
    if (id.isEmpty())
        return QString();
    QString out;
    out.reserve(id.size());
    qsizetype i = 0;
    // Reserved names and a leading dot: the first character (or surrogate pair) goes escaped.
    if (id.front() == u'.' || isReserved(id, reservedNames)) {
        const qsizetype width = id.front().isHighSurrogate() && id.size() > 1 ? 2 : 1;
        appendEscapedBytes(out, id.left(width));
        i = width;
    }
    for (; i < id.size(); ++i) {
        const QChar c = id.at(i);
        if (c.isHighSurrogate() && i + 1 < id.size() && id.at(i + 1).isLowSurrogate()) {
            out += c;
            out += id.at(++i);
        } else if (c.isSurrogate()) {
            appendEscapedSurrogate(out, c);
        } else if (needsEscape(c)) {
            appendEscapedBytes(out, QString(c));
        } else {
            out += c;
        }
    }
    if (out.toUtf8().size() <= kMaxEscapedNameBytes)
        return out;

    const QString digest = Md5HexOfString(id);
    const int keep = kMaxEscapedNameBytes - int(digest.size()) - 2;
    QString prefix;
    int bytes = 0;
    for (qsizetype k = 0; k < out.size(); ++k) {
        const qsizetype width = out.at(k).isHighSurrogate() && k + 1 < out.size() ? 2 : 1;
        const int add = int(out.mid(k, width).toUtf8().size());
        // An escape "%XX" is never split, so the cut cannot forge one.
        const int run = out.at(k) == u'%' ? 3 : 0;
        if (bytes + std::max(add, run) > keep)
            break;
        if (run) {
            prefix += out.mid(k, 3);
            bytes += 3;
            k += 2;
            continue;
        }
        prefix += out.mid(k, width);
        bytes += add;
        k += width - 1;
    }
    return prefix + QStringLiteral("%~") + digest;
}

const QStringList& ReservedContactFileNames()
{
    static const QStringList names = {QStringLiteral("clist"), QStringLiteral("recent")};
    return names;
}

const QStringList& ReservedDataRootNames()
{
    static const QStringList names = {QStringLiteral("logs"), QStringLiteral("Accounts"),
                                      QStringLiteral("ChatTemplates_*")};
    return names;
}
