/*
 * Builds a key-to-text hash from the bytes of a strings file in one forward pass. load reads the
 * bytes, parse decodes them, and a short-lived Parser walks the decoded text and inserts straight
 * into the new table's hash. The Parser's methods share one cursor and one line counter. Whichever
 * of them meets an error reports it and gives up its entry, and run goes on from the end of that
 * line.
 */
#include "Platform/StringTable.h"

#include <QFile>
#include <QStringDecoder>

namespace Platform {
namespace {

// Holds references to the text and the hash, so both must outlive it. _line must follow _pos: a
// step that can pass a newline goes through advance or counts the line itself.
class Parser final {
public:
    Parser(const QString& text, QHash<QString, QString>& out, QStringList* errors)
        : _s(text), _out(out), _errors(errors)
    {
    }

    void run()
    {
        // Cannot hang: the cursor stands on a visible character here, so even if entry moves
        // nothing, skipLine passes at least that character.
        while (skipSpaceAndComments()) {
            if (!entry())
                skipLine();
        }
    }

private:
    bool atEnd() const { return _pos >= _s.size(); }
    // Past the end this gives a null QChar, which equals none of the characters tested for, so
    // callers may compare without asking atEnd first.
    QChar peek(qsizetype ahead = 0) const { return _pos + ahead < _s.size() ? _s.at(_pos + ahead) : QChar(); }

    void fail(const QString& what)
    {
        if (_errors)
            _errors->append(QStringLiteral("line %1: %2").arg(_line).arg(what));
    }

    void advance()
    {
        if (_s.at(_pos) == QLatin1Char('\n'))
            ++_line;
        ++_pos;
    }

    // Returns false at the end of the text.
    bool skipSpaceAndComments()
    {
        while (!atEnd()) {
            if (peek().isSpace()) {
                advance();
            } else if (peek() == QLatin1Char('/') && peek(1) == QLatin1Char('/')) {
                skipLine();
            } else if (peek() == QLatin1Char('/') && peek(1) == QLatin1Char('*')) {
                const int startLine = _line;
                _pos += 2;
                while (!atEnd() && !(peek() == QLatin1Char('*') && peek(1) == QLatin1Char('/')))
                    advance();
                if (atEnd()) {
                    // The report names the line where the comment opened, not the last line of the
                    // text.
                    _line = startLine;
                    fail(QStringLiteral("unterminated comment"));
                    return false;
                }
                _pos += 2;
            } else {
                return true;
            }
        }
        return false;
    }

    void skipLine()
    {
        // Stops on the newline instead of passing it; the next skipSpaceAndComments counts it
        // through advance, so a plain step is enough here.
        while (!atEnd() && peek() != QLatin1Char('\n'))
            ++_pos;
    }

    bool entry()
    {
        std::optional<QString> key = token();
        if (!key)
            return false;
        // The result can be ignored: at the end of the text peek gives a null QChar, which fails
        // the "=" test below.
        skipSpaceAndComments();
        if (peek() != QLatin1Char('=')) {
            fail(QStringLiteral("expected \"=\" after the key"));
            return false;
        }
        ++_pos;
        skipSpaceAndComments();
        std::optional<QString> text = token();
        if (!text)
            return false;
        skipSpaceAndComments();
        if (peek() == QLatin1Char(';'))
            ++_pos;
        else
            fail(QStringLiteral("expected \";\" after the text"));  // the entry is still clear
        // Reached without a ";" too: A = "x" is stored and reported, and as the result is true,
        // run does not drop what follows on the same line.
        _out.insert(*key, *text);
        return true;
    }

    // "/" and ":" belong to a word and comments are only looked for between tokens, so a//b is one
    // word, while //b at the start of a token is a comment.
    static bool isBare(QChar c)
    {
        return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('.') || c == QLatin1Char('-') ||
               c == QLatin1Char('$') || c == QLatin1Char(':') || c == QLatin1Char('/');
    }

    std::optional<QString> token()
    {
        if (peek() == QLatin1Char('"'))
            return quoted();
        const qsizetype start = _pos;
        while (!atEnd() && isBare(peek()))
            ++_pos;
        // A bare word needs at least one character; an empty text has to be written as "".
        if (_pos == start) {
            fail(QStringLiteral("expected a quoted text or a word"));
            return std::nullopt;
        }
        return _s.mid(start, _pos - start);
    }

    static int hexDigit(QChar c)
    {
        const char16_t u = c.unicode();
        if (u >= '0' && u <= '9')
            return u - '0';
        if (u >= 'a' && u <= 'f')
            return u - 'a' + 10;
        if (u >= 'A' && u <= 'F')
            return u - 'A' + 10;
        return -1;
    }

    // An unterminated text ends at its own line, so later entries still load.
    std::optional<QString> quoted()
    {
        const int startLine = _line;
        const qsizetype startPos = _pos;
        ++_pos;
        QString v;
        while (!atEnd()) {
            const QChar c = peek();
            if (c == QLatin1Char('"')) {
                ++_pos;
                return v;
            }
            if (c != QLatin1Char('\\')) {
                v += c;
                advance();
                continue;
            }
            // The backslash is passed first; if it was the last character, the text counts as
            // unterminated.
            ++_pos;
            if (atEnd())
                break;
            const QChar e = peek();
            ++_pos;
            switch (e.unicode()) {
            case 'n': v += QLatin1Char('\n'); break;
            case 'r': v += QLatin1Char('\r'); break;
            case 't': v += QLatin1Char('\t'); break;
            case 'u':
            case 'U': {
                char16_t unit = 0;
                for (int i = 0; i < 4; ++i, ++_pos) {
                    const int digit = atEnd() ? -1 : hexDigit(peek());
                    if (digit < 0) {
                        fail(QStringLiteral("bad \\u escape"));
                        return std::nullopt;
                    }
                    unit = char16_t(unit * 16 + digit);
                }
                v += QChar(unit);
                break;
            }
            default:
                // The cursor has already passed this newline without advance, so the line is
                // counted by hand.
                if (e == QLatin1Char('\n'))
                    ++_line;
                v += e;  // \" \\ and any other character stand for themselves
                break;
            }
        }
        // Reached only when no closing quote follows anywhere, since a newline inside quotes is
        // part of the text. Going back to the opening quote lets run drop just that line and read
        // on from the next; _line is restored before fail, which prints it.
        _line = startLine;
        _pos = startPos;
        fail(QStringLiteral("unterminated text"));
        return std::nullopt;
    }

    const QString& _s;
    QHash<QString, QString>& _out;
    QStringList* _errors;
    qsizetype _pos = 0;
    int _line = 1;
};

}  // namespace

StringTable StringTable::parse(const QByteArray& utf8, QStringList* errors)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    // The conversion to QString does the decoding, so hasError has an answer only after this line.
    const QString text = decoder(utf8);
    if (decoder.hasError() && errors)
        errors->append(QStringLiteral("not valid UTF-8; bad bytes read as U+FFFD"));
    StringTable t;
    Parser(text, t._texts, errors).run();
    return t;
}

StringTable StringTable::load(const QString& path, QStringList* errors)
{
    QFile f(path);
    // A file that cannot be opened adds nothing to errors.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return parse(f.readAll(), errors);
}

QStringList StringTable::keys() const
{
    // The order is that of the hash, not of the file.
    return _texts.keys();
}

std::optional<QString> StringTable::value(const QString& key) const
{
    // nullopt means the key is absent; a key with an empty text gives an empty string.
    const auto it = _texts.constFind(key);
    if (it == _texts.constEnd())
        return std::nullopt;
    return *it;
}

}  // namespace Platform
