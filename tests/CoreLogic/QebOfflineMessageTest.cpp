// Offline messages as MIME text: fixtures written by Python's email generator
// and read by both parsers, then hand-made texts for what no generator writes.
#include "CoreLogic/QebOfflineMessage.h"

#include "Platform/Base64.h"
#include "CoreLogic/DataModel/DateFunctions.h"
#include "CoreLogic/DataModel/ZorqString.h"
#include "ImClient/AgentRecords.h"
#include "ImClient/TextConversion.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// Stands for "no conference" in both tables below. The parser is expected to treat a kind header
// of -1, which has the same bits, as absent, so this value cannot clash with a kind that a row
// expects.
constexpr std::uint32_t kNone = 0xFFFFFFFF;

// The record keeps plain bytes without saying how they are encoded, so the caller has to name the
// encoding. The tests read the text and the conference title as UTF-16LE.
QString read(const TolvaneByteStream& s, Qeb::Encoding encoding)
{
    return Qeb::stringWithQebString(s, encoding);
}

// Used for addresses, member ids, the rich-text field and an authorization payload. The last two
// hold Base64 text, which is plain ASCII and so reads the same in this code page.
QString read1251(const TolvaneByteStream& s)
{
    return read(s, Qeb::Encoding::Windows1251);
}

// Keeps the record's order and any duplicates, so comparing the result with an expected list also
// checks the order and that nothing was added twice.
QStringList memberIds(const Qeb::MessageAck& record)
{
    QStringList ids;
    for (const auto& m : record.multichat_members)
        ids << read1251(m);
    return ids;
}

// The same key is looked up when the expected value is built, so the tests do not depend on the
// wording. EdgeCases ends by checking that the lookup gives something other than the key itself.
QString errorText()
{
    return Zorq::loc(QStringLiteral("ErrorCannotParseOfflineMsgText"));
}

// Builds each row's message with Python's generator, writes it out and reads it
// back with Python's parser. Plain (not Base64) bodies are compared with their
// line breaks as "\n" and trimmed, as a chat text; an authorization request's
// text is its Base64 payload.
const char* kPythonHarness = R"PY(
import base64, json, re, struct, sys, zlib
import xml.etree.ElementTree as ET
from email import encoders, message_from_bytes, policy, utils
from email.charset import BASE64, QP, Charset
from email.header import Header
from email.message import EmailMessage
from email.mime.application import MIMEApplication
from email.mime.base import MIMEBase
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText

DATE = 'Mon, 4 Mar 2024 10:20:30 +0300'
RTF = struct.pack('<I', 1) + zlib.compress(b'{\\rtf1 \\b bold\\b0  text}')
BLANKS = ''.join(map(chr, range(1, 33)))
LONG = 'Очень длинное название конференции, которое не помещается в одну строку заголовка'

def head(m, flags=None, kind=None, subject=None, sender=None, frm='peer@zorq.zu', date=DATE):
    for name, value in (('From', frm), ('Sender', sender), ('Subject', subject), ('Date', date),
                        ('X-VESK-Flags', None if flags is None else '%x' % flags),
                        ('X-VESK-Multichat-Type', None if kind is None else str(kind))):
        if value is not None:
            m[name] = value
    return m

def multi(*parts, boundary=None, subtype='alternative'):
    m = MIMEMultipart(subtype, boundary=boundary)
    for p in parts:
        m.attach(p)
    return m

def text(s, charset='utf-16le', encoding=BASE64):
    cs = Charset(charset)
    cs.body_encoding = encoding
    return MIMEText(s, 'plain', cs)

def eight_bit(s, charset='windows-1251'):
    m = EmailMessage()
    m.set_content(s, charset=charset, cte='8bit')
    return m

def members(*ids, encoder=encoders.encode_base64):
    xml = '<members>' + ''.join('<member id="%s"/>' % i for i in ids) + '</members>'
    return MIMEApplication(xml.encode(), 'x-vesk+xml', _encoder=encoder)

def rtf():
    return MIMEApplication(RTF, 'x-vesk-rtf')

def word(s, charset, encoding):
    cs = Charset(charset)
    cs.header_encoding = encoding
    return Header(s, cs)

def plain_then_q(plain, rest):
    h = Header(plain, 'us-ascii')
    cs = Charset('utf-8')
    cs.header_encoding = QP
    h.append(rest, cs)
    return h

def auth(nick, request):
    items = [nick.encode('utf-16le'), request.encode('utf-16le')]
    payload = struct.pack('<I', len(items)) + b''.join(struct.pack('<I', len(i)) + i for i in items)
    m = MIMEBase('text', 'plain')
    m.set_payload(payload)
    encoders.encode_base64(m)
    return m

def expected_text(r, is_auth):
    part = r.get_body(preferencelist=('plain',))
    if is_auth:
        return ''.join(part.get_payload().split())
    content = part.get_content()
    if (part['Content-Transfer-Encoding'] or '').lower() != 'base64':
        content = re.sub(r'\r\n?', '\n', content).strip(BLANKS)
    return content

def first_part(r, content_type):
    return next((p for p in r.walk() if p.get_content_type() == content_type), None)

out = []
for row in json.loads(sys.stdin.buffer.read().decode('utf-8')):
    msg = eval(row['build'])
    data = msg.as_bytes(policy=msg.policy.clone(linesep=row['linesep']))
    r = message_from_bytes(data, policy=policy.default)
    raw_date = message_from_bytes(data, policy=policy.compat32)['Date']
    date = re.sub(r'\r\n|\r|\n', '', raw_date).strip()
    xml = first_part(r, 'application/x-vesk+xml')
    rich = first_part(r, 'application/x-vesk-rtf')
    out.append({
        'mime': base64.b64encode(data).decode(),
        'from': str(r['From'] or ''),
        'text': expected_text(r, int(str(r['X-VESK-Flags'] or '0'), 16) & 8),
        'title': str(r['Subject'] or ''),
        'members': [m.get('id') for m in ET.fromstring(xml.get_payload(decode=True)) if m.tag == 'member'] if xml else [],
        'date': date,
        'timestamp': utils.parsedate_to_datetime(date).timestamp(),
        'rtf': base64.b64encode(rich.get_payload(decode=True)).decode() if rich else '',
    })
sys.stdout.write(json.dumps(out))
)PY";

// Holds just what Python cannot tell: the expected flags, the outcome and where the Sender address
// ends up. Text, title, date, sender address and member ids come from Python's own parser. Rows
// are filled by position, so a new field belongs at the end, with a default.
struct Fixture {
    const char* name;
    const char* build;  // a Python expression giving the message
    // Not the number in the header. A parsed message gains 0x4, so 0x4000 becomes 0x4004. A
    // conference gains 0x400000 even if only its kind was written. 0x200000 goes away once the
    // text is stored as UTF-16LE, but stays for an authorization request, whose payload is not
    // converted: 0x200008 becomes 0x20000C.
    std::uint32_t flags;  // the record's
    std::uint32_t kind = kNone;  // the conference kind; kNone: no conference
    // When false, only the return value, the flags and the From address are compared, and the rest
    // of the row is ignored.
    bool parsed = true;
    // The one Sender header is expected in just one of these three fields, depending on the kind:
    // kind 4 puts it in member, kind 7 in inviter, and the other kinds used here in sender. The
    // two left empty are checked to be empty as well.
    const char* sender = "";
    const char* member = "";
    const char* inviter = "";
    // Has the harness write the message with "\n" line ends instead of "\r\n", so header folding,
    // the blank line and the part delimiters are all read in that form too.
    bool bareLineFeeds = false;
    bool richText = false;  // the record keeps the rich-text part
};

// Python both writes and reads the messages here, so an expectation does not rest on this
// project's own idea of MIME. One Python process handles the whole table, and its answers are
// matched to the rows by index.
TEST(OfflineMimeTest, ReadsWhatPythonsGeneratorWrites)
{
    if (!zztest::haveProgram("python3"))
        GTEST_SKIP() << "python3 not installed (scripts/install-deps.sh installs it)";
    // Each build string is evaluated inside the harness and may call its helpers, such as head,
    // multi and text. Escapes pass through two languages: "\\n" here is "\n" to Python, which
    // turns it into a line feed. The harness writes flags in hex without a prefix, so
    // flags=0x200008 is sent as "200008".
    const Fixture fixtures[] = {
        {"UTF-16 text, quoted boundary", "head(multi(text('Привет, мир'), boundary='b1'))", 0x4},
        {"generated boundary, flags in hex", "head(multi(text('Hi there')), flags=0x4000)", 0x4004},
        {"Windows-1251 Base64 part clears the code-page flag",
         "head(multi(text('Текст в кодировке 1251', 'windows-1251')), flags=0x200000)", 0x4},
        {"UTF-16 part keeps its line breaks", "head(multi(text('строка 1\\nстрока 2\\r\\nстрока 3')))", 0x4},
        {"UTF-16 with a byte-order mark", "head(multi(text('С меткой порядка', 'utf-16')))", 0x4},
        {"single part in Base64", "head(text('Одна часть'))", 0x4},
        {"bare line feeds", "head(multi(text('Перевод строки\\nбез возврата каретки')))", 0x4, kNone, true, "", "",
         "", true},
        {"8-bit Windows-1251 body keeps lines and indents, conference with a folded UTF-8 title",
         "head(eight_bit('первая строка\\n  с отступом\\n\\nпоследняя'), kind=0, subject=LONG, sender='a@zorq.zu')",
         0x400004, 0, true, "a@zorq.zu"},
        {"8-bit UTF-8 body, bare line feeds", "head(eight_bit('Иван пишет: «ёлка»', 'utf-8'))", 0x4, kNone, true, "",
         "", "", true},
        {"8-bit part next to a Base64 part keeps its own encoding",
         "head(multi(text('Привет --b1 мир', 'windows-1251', None), members('a@zorq.zu'), boundary='b1'))", 0x4},
        {"conference, folded UTF-16 B title, XML members",
         "head(multi(text('Всем привет'), members('a@zorq.zu', 'b@zorq.zu')), flags=0x400000, sender='a@zorq.zu', "
         "subject=word(LONG, 'utf-16le', BASE64))",
         0x400004, 0, true, "a@zorq.zu"},
        {"conference, folded Q title in Windows-1251",
         "head(multi(text('Привет')), kind=9, sender='a@zorq.zu', subject=word(LONG, 'windows-1251', QP))", 0x400004,
         9, true, "a@zorq.zu"},
        {"conference, plain text then a Q word",
         "head(multi(text('Привет')), kind=0, subject=plain_then_q('Plan', 'на завтра'), sender='a@zorq.zu')",
         0x400004, 0, true, "a@zorq.zu"},
        {"conference, plain ASCII title", "head(multi(text('Hi')), kind=0, subject='Team chat', sender='a@zorq.zu')",
         0x400004, 0, true, "a@zorq.zu"},
        {"members added", "head(multi(text('+'), members('b@zorq.zu', 'c@zorq.zu')), kind=3, sender='a@zorq.zu')",
         0x400004, 3, true, "a@zorq.zu"},
        {"member list in an 8-bit XML part",
         "head(multi(text('+'), members('b@zorq.zu', encoder=encoders.encode_7or8bit)), kind=8, sender='a@zorq.zu')",
         0x400004, 8, true, "a@zorq.zu"},
        {"member joined", "head(multi(text('+')), kind=4, sender='b@zorq.zu')", 0x400004, 4, true, "", "b@zorq.zu"},
        {"invitation", "head(multi(text('Приглашение'), members('a@zorq.zu', 'me@zorq.zu')), kind=7, "
                       "sender='a@zorq.zu', subject=word('Планёрка', 'utf-16le', BASE64))",
         0x400004, 7, true, "", "", "a@zorq.zu"},
        {"rich text with flag 0x80", "head(multi(text('жирный текст'), rtf()), flags=0x80)", 0x84, kNone, true, "", "",
         "", false, true},
        {"rich text without flag 0x80 is left out", "head(multi(text('жирный текст'), rtf()))", 0x4},
        {"nested multipart", "head(multi(multi(text('Вложенная часть'), rtf()), members('a@zorq.zu'), "
                             "subtype='mixed'), flags=0x80)",
         0x84, kNone, true, "", "", "", false, true},
        {"authorization request stays in Base64",
         "head(multi(auth('Иван', 'Добавь меня, пожалуйста')), flags=0x8)", 0xC},
        {"authorization request in code page 1251", "head(auth('Ivan', 'Add me'), flags=0x200008)", 0x20000C},
        {"no From", "head(multi(text('Кто это?')), frm=None)", 0, kNone, false},
    };

    // The rows go out in table order and the harness appends one answer for each, which is what
    // makes the matching by index below valid.
    QJsonArray rows;
    for (const Fixture& f : fixtures)
        rows.append(QJsonObject{{"build", QString::fromUtf8(f.build)}, {"linesep", f.bareLineFeeds ? "\n" : "\r\n"}});
    // The table goes in as UTF-8 JSON on standard input, and the harness decodes those bytes
    // itself, so the Cyrillic text does not depend on the locale Python runs under.
    const auto python = zztest::runPython(QString::fromUtf8(kPythonHarness), {},
                                          QJsonDocument(rows).toJson(QJsonDocument::Compact));
    // One build expression that raises an exception ends the script and fails the whole table.
    // Python's error output is printed because it is what points to the bad expression.
    ASSERT_EQ(python.exitCode, 0) << python.err.constData();
    const QJsonArray expected = QJsonDocument::fromJson(python.out).array();
    // Has to stop the test, because the loop uses the index of an answer to reach into fixtures.
    ASSERT_EQ(expected.size(), qsizetype(std::size(fixtures)));

    for (qsizetype i = 0; i < expected.size(); ++i) {
        const Fixture& f = fixtures[i];
        const QJsonObject want = expected[i].toObject();
        SCOPED_TRACE(f.name);
        // The message travels as Base64 because an 8-bit body in Windows-1251 is not valid text
        // for a JSON string.
        const QByteArray mime = QByteArray::fromBase64(want["mime"].toString().toLatin1());
        // A new record for each row, so a value left by the row before cannot pass for one that
        // was read now.
        Qeb::MessageAck record;
        QString date;
        // A mismatch here does not end the row: flags and From are still compared, which helps to
        // tell a wrong outcome from a wrong record.
        EXPECT_EQ(createAgentMessageAckFromMime(mime, &date, &record), f.parsed) << mime.constData();
        EXPECT_EQ(record.flags, f.flags);
        EXPECT_EQ(read1251(record.from), want["from"].toString());
        if (!f.parsed)
            continue;

        // With 0x8 set, the record keeps the payload as Base64 text in single bytes, joined
        // without line breaks, and reading it as UTF-16LE would pair up unrelated characters. Any
        // other text is expected in UTF-16LE, whatever charset it was sent in.
        const bool authPayload = record.flags & 0x8;
        EXPECT_EQ(read(record.message, authPayload ? Qeb::Encoding::Windows1251 : Qeb::Encoding::Utf16LE),
                  want["text"].toString())
            << mime.constData();
        // The header's text itself, unfolded and trimmed. The harness takes it through the
        // compat32 policy, because the default policy may write a date anew in its own form.
        EXPECT_EQ(date, want["date"].toString());
        // Runs the extracted string through the real date parser, to show that it is usable as it
        // stands. With the harness's date, 10:20:30 +0300 has to come out as 07:20:30 UTC.
        const auto when = DateFromMailDateString(date);
        // Stops the test before the empty optional would be dereferenced on the next line.
        ASSERT_TRUE(when.has_value()) << qPrintable(date);
        EXPECT_DOUBLE_EQ(when->timeIntervalSince1970(), want["timestamp"].toDouble());
        EXPECT_EQ(record.msg_id, 0u);
        // The record's text is decoded and encoded again, so what counts is the bytes of the rich
        // text and not how its Base64 was laid out. A message whose rich text is not kept holds a
        // single space here, not an empty string.
        if (f.richText)
            EXPECT_EQ(Base64::dataWithBase64EncodedString(read1251(record.rtf_message)).toBase64(),
                      want["rtf"].toString().toLatin1());
        else
            EXPECT_EQ(read1251(record.rtf_message), QStringLiteral(" "));

        EXPECT_EQ(record.has_multichat, f.kind != kNone);
        // Without a conference only the title is checked, to be sure that a Subject does not turn
        // into one. The remaining conference fields are compared just for conference rows.
        if (f.kind == kNone) {
            EXPECT_EQ(record.multichat_name.length(), 0u);
            continue;
        }
        EXPECT_EQ(record.multichat_type, f.kind);
        EXPECT_EQ(read(record.multichat_name, Qeb::Encoding::Utf16LE), want["title"].toString());
        EXPECT_EQ(read1251(record.multichat_sender), QString::fromUtf8(f.sender));
        EXPECT_EQ(read1251(record.multichat_member), QString::fromUtf8(f.member));
        EXPECT_EQ(read1251(record.multichat_inviter), QString::fromUtf8(f.inviter));
        // Python lists the members whenever the XML part is there, whatever the kind, so this list
        // can be filled even where the record has to stay empty.
        QStringList members;
        for (const auto& m : want["members"].toArray())
            members << m.toString();
        // Of the kinds in this table, these three take the member list. The row of kind 0 with an
        // XML part shows that the list is dropped there. Kind 2 takes it too, but appears only
        // among the edge cases, so a fixture of that kind would need adding to this condition.
        if (f.kind == 3 || f.kind == 7 || f.kind == 8)
            EXPECT_EQ(memberIds(record), members);
        else
            EXPECT_TRUE(record.multichat_members.empty());
    }
}

// Texts no generator writes: the edge cases of the server's format, and the
// faults of a naive reader (quoted and unquoted parameters, encodings leaking
// between parts, delimiters inside text).
struct Edge {
    const char* name;
    // Turned into a byte array as a C string, so it ends at the first zero byte and no row can
    // hold one. A hex escape such as \x98 also takes in any hex digit that follows it, so the next
    // character must not be one.
    const char* mime;
    bool parsed;
    // 0x40 is expected when no text was found, even if the header did not carry it. In the row for
    // an empty authorization request, 200008 therefore becomes 0x44: 0x8 and 0x200000 are dropped,
    // 0x4 and 0x40 are set.
    std::uint32_t flags;
    // Compared for rows that fail as well. A message without From leaves the record empty, while
    // kind 3 without a member list is refused after the text, flags and address were filled in.
    const char* text;  // nullptr: the localized error text
    std::uint32_t kind = kNone;
    // Only the number is compared; the ids themselves are checked against Python in the test
    // above.
    int members = 0;
    // The default is the single space of a parsed message without rich text. Rows without a From
    // expect an empty string, since their record is not filled.
    const char* rtf = " ";
    const char* title = "";
    const char* from = "peer@zorq.zu";
    const char* date = "";
};

// The texts are given byte by byte, so each row can break one rule at a time. Rows name only what
// differs from the defaults in Edge, and the values are by position.
TEST(OfflineMimeTest, EdgeCases)
{
    // The word many rows spell in different ways: as UTF-16LE it is 1F 04 40 04 38 04 and so on,
    // in Base64 HwRABDgEMgQ1BEIE, and in code page 1251 it is CF F0 E8 E2 E5 F2.
    const char* const kPrivet = "\u041f\u0440\u0438\u0432\u0435\u0442";
    // Odd lengths are treated differently by place. A body of QUJD is the bytes 41 42 43: the
    // first two make U+4241 and the last is dropped. The same bytes in an encoded word of the
    // Subject leave the word as written. In the row with two title words, each opens with FF FE,
    // and neither the marks nor the fold between the words may show up in the title.
    const Edge edges[] = {
        {"no From", "Subject: hi\r\nDate: Mon, 4 Mar 2024 10:20:30 +0300\r\n\r\nhello\r\n", false, 0, "", kNone, 0,
         "", "", ""},
        {"empty From is no From", "From: \r\n\r\nhello\r\n", false, 0, "", kNone, 0, "", "", ""},
        {"no text: system message with the error text", "From: peer@zorq.zu\r\nX-VESK-Flags: 200040\r\n\r\n", true,
         0x44, nullptr},
        {"authorization request without text is no request",
         "From: peer@zorq.zu\r\nX-VESK-Flags: 200008\r\n\r\n \r\n", true, 0x44, nullptr},
        {"UTF-16 of odd length keeps its whole characters",
         "From: peer@zorq.zu\r\nContent-Type: text/plain; charset=UTF-16\r\nContent-Transfer-Encoding: base64\r\n\r\n"
         "QUJD\r\n",
         true, 0x4, "\u4241"},
        {"UTF-16 with a big-endian mark",
         "From: peer@zorq.zu\r\nContent-Type: text/plain; charset=utf-16\r\nContent-Transfer-Encoding: base64\r\n\r\n"
         "/v8EHwRABDgEMgQ1BEI=\r\n",
         true, 0x4, kPrivet},
        {"Base64 without charset, flag 0x200000: code page 1251",
         "From: peer@zorq.zu\r\nX-VESK-Flags: 200000\r\nContent-Transfer-Encoding: base64\r\n\r\nz/Do\r\n4uXy\r\n", true,
         0x4, kPrivet},
        {"Base64 without charset or flag: UTF-16LE",
         "From: peer@zorq.zu\r\nContent-Transfer-Encoding: BASE64\r\n\r\nHwRABDgEMgQ1BEIE", true, 0x4, kPrivet},
        {"8-bit code page 1251 body with flag 0x200000 is stored as UTF-16LE",
         "From: peer@zorq.zu\r\nX-VESK-Flags: 200000\r\n\r\n\xcf\xf0\xe8\xe2\xe5\xf2\r\n", true, 0x4, kPrivet},
        {"all-ones flags and kind are no values",
         "From: peer@zorq.zu\r\nX-VESK-Flags: FFFFFFFF\r\nX-VESK-Multichat-Type: -1\r\n\r\nhi\r\n", true, 0x4, "hi"},
        {"flags written with 0x", "From: peer@zorq.zu\r\nX-VESK-Flags: 0x4000\r\n\r\nhi\r\n", true, 0x4004, "hi"},
        {"a kind makes a conference", "From: peer@zorq.zu\r\nX-VESK-Multichat-Type: 5\r\n\r\nhi\r\n", true,
         0x400004, "hi", 5},
        {"conference flag without a kind is kind 0", "From: peer@zorq.zu\r\nX-VESK-Flags: 400000\r\n\r\nhi\r\n", true,
         0x400004, "hi", 0},
        {"members added without a member list",
         "From: peer@zorq.zu\r\nX-VESK-Multichat-Type: 3\r\n\r\nhi\r\n", false, 0x400004, "hi", 3},
        {"member list that does not parse",
         "From: peer@zorq.zu\r\nX-VESK-Multichat-Type: 7\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
         "--b\r\n\r\nhi\r\n--b\r\nContent-Type: application/x-vesk+xml\r\n\r\n<members><member id=\"a\">\r\n--b--\r\n",
         true, 0x400004, "hi", 7},
        {"only member elements with an id count",
         "From: peer@zorq.zu\r\nX-VESK-Multichat-Type: 8\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
         "--b\r\n\r\nhi\r\n--b\r\nContent-Type: application/x-vesk+xml\r\n\r\n"
         "<members><member id=\"a@zorq.zu\"/><owner id=\"o@zorq.zu\"/><member/></members>\r\n--b--\r\n",
         true, 0x400004, "hi", 8, 1},
        {"member list kind takes the members too",
         "From: peer@zorq.zu\r\nX-VESK-Multichat-Type: 2\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
         "--b\r\n\r\nhi\r\n--b\r\nContent-Type: application/x-vesk+xml\r\n\r\n"
         "<members><member id=\"a@zorq.zu\"/><member id=\"b@zorq.zu\"/></members>\r\n--b--\r\n",
         true, 0x400004, "hi", 2, 2},
        {"a part without a closing delimiter is cut short",
         "From: peer@zorq.zu\r\nContent-Type: multipart/alternative; boundary=b\r\n\r\n--b\r\n"
         "Content-Type: text/plain\r\n\r\nhi\r\n",
         true, 0x44, nullptr},
        {"names and values in any case, unquoted and folded boundary",
         "From: peer@zorq.zu\r\ncontent-type: MULTIPART/Alternative;\r\n\tBOUNDARY=B3\r\n\r\n--B3\r\n"
         "CONTENT-TYPE: TEXT/PLAIN; CHARSET=\"UTF-16LE\"\r\ncontent-transfer-encoding: BASE64\r\n\r\n"
         "HwRABDgEMgQ1BEIE\r\n--B3--\r\n",
         true, 0x4, kPrivet},
        {"a quoted boundary holding a semicolon",
         "From: peer@zorq.zu\r\nContent-Type: multipart/alternative; boundary=\"a;b\"; charset=x\r\n\r\n--a;b\r\n"
         "\r\nhi\r\n--a;b--\r\n",
         true, 0x4, "hi"},
        {"a part's Base64 stays in its part",
         "From: peer@zorq.zu\r\nX-VESK-Flags: 80\r\nContent-Type: multipart/alternative; boundary=b\r\n\r\n--b\r\n"
         "Content-Type: text/plain\r\n\r\nhello\r\n--b\r\nContent-Type: application/x-vesk-rtf\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\nQUJD\r\nREVG\r\n--b--\r\n",
         true, 0x84, "hello", kNone, 0, "QUJDREVG"},
        {"the whole message's charset stays out of its parts",
         "From: peer@zorq.zu\r\nContent-Type: multipart/alternative; boundary=b; charset=windows-1251\r\n\r\n--b\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\nHwRABDgEMgQ1BEIE\r\n--b--\r\n",
         true, 0x4, kPrivet},
        {"a single body of another type is the text",
         "From: peer@zorq.zu\r\nContent-Type: application/octet-stream\r\n\r\n  hi  \r\n\r\n", true, 0x4, "hi"},
        {"folded From and Date",
         "From:\r\n  peer@zorq.zu \r\nDate: Mon, 4 Mar 2024\r\n 10:20:30 +0300\r\n\r\nhi", true, 0x4, "hi", kNone, 0,
         " ", "", "peer@zorq.zu", "Mon, 4 Mar 2024 10:20:30 +0300"},
        {"an encoded word that does not decode stays as written",
         "From: peer@zorq.zu\r\nX-VESK-Multichat-Type: 0\r\nSubject: =?UTF-16?B?QUJD?=\r\n\r\nhi", true, 0x400004, "hi",
         0, 0, " ", "=?UTF-16?B?QUJD?="},
        {"folded UTF-16 title whose every word opens with a byte-order mark",
         "From: peer@zorq.zu\r\nX-VESK-Multichat-Type: 0\r\nSubject: =?utf-16?b?//4fBEAEOAQ=?=\r\n =?utf-16?b?//4yBDUEQgQ=?=\r\n"
         "\r\nhi",
         true, 0x400004, "hi", 0, 0, " ", kPrivet},
    };
    for (const Edge& e : edges) {
        SCOPED_TRACE(e.name);
        Qeb::MessageAck record;
        QString date;
        EXPECT_EQ(createAgentMessageAckFromMime(QByteArray(e.mime), &date, &record), e.parsed);
        EXPECT_EQ(record.flags, e.flags);
        EXPECT_EQ(read1251(record.from), QString::fromUtf8(e.from));
        EXPECT_EQ(date, QString::fromUtf8(e.date));
        // Read as UTF-16LE without a look at 0x8, which works because no row here expects an
        // authorization request to survive.
        EXPECT_EQ(read(record.message, Qeb::Encoding::Utf16LE), e.text ? QString::fromUtf8(e.text) : errorText());
        EXPECT_EQ(read1251(record.rtf_message), QString::fromUtf8(e.rtf));
        EXPECT_EQ(record.has_multichat, e.kind != kNone);
        // The kind stays 0 without a conference, and 0 is also a real kind, so has_multichat is
        // what tells the two apart.
        EXPECT_EQ(record.multichat_type, e.kind == kNone ? 0 : e.kind);
        EXPECT_EQ(read(record.multichat_name, Qeb::Encoding::Utf16LE), QString::fromUtf8(e.title));
        EXPECT_EQ(record.multichat_members.size(), std::size_t(e.members));
    }
    // Guards the rows that expect the error text: if the lookup just handed back its key, they
    // would still pass while a user saw the key.
    EXPECT_NE(errorText(), QStringLiteral("ErrorCannotParseOfflineMsgText"));
}

// A text `levels` multiparts deep.
// Bytes that do not decode cost what they stand for, never the text: they
// are read as U+FFFD, and what was wrong is told for the log. An alternative
// that decodes whole is taken over one that does not.
TEST(OfflineMimeTest, UnreadableBytesAreReplacedAndNamed)
{
    // The report names the place, the length in bytes and the number of replacements. C0 98 C1 has
    // no character for 98 in code page 1251, so 3 bytes give one U+FFFD between two letters.
    // QcOG0A== is 41 C3 86 D0: A, then U+00C6, then a lead byte with nothing after it, so 4 bytes
    // and one replacement.
    const struct {
        const char* name;
        QByteArray mime;
        QString text;
        QString title;
        QString unreadable;  // null: everything decoded
    } cases[] = {
        {"code page 1251 body holding 0x98", "From: peer@zorq.zu\r\nContent-Type: text/plain; charset=windows-1251\r\n\r\n"
                                              "\xc0\x98\xc1\r\n",
         QStringLiteral("\u0410\uFFFD\u0411"), QString(), QStringLiteral("text: 3 bytes of malformed code page 1251, 1 replaced with U+FFFD")},
        {"UTF-8 body cut inside a character", "From: peer@zorq.zu\r\nContent-Type: text/plain; charset=utf-8\r\n"
                                               "Content-Transfer-Encoding: base64\r\n\r\nQcOG0A==\r\n",
         QStringLiteral("A\u00C6\uFFFD"), QString(), QStringLiteral("text: 4 bytes of malformed UTF-8, 1 replaced with U+FFFD")},
        {"an alternative that decodes whole is taken",
         "From: peer@zorq.zu\r\nContent-Type: multipart/alternative; boundary=b\r\n\r\n--b\r\n"
         "Content-Type: text/plain; charset=windows-1251\r\n\r\n\x98hi\r\n--b\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n\r\nhi\r\n--b--\r\n",
         QStringLiteral("hi"), QString(), QString()},
        {"a conference title holding 0x98", "From: peer@zorq.zu\r\nX-VESK-Multichat-Type: 0\r\nSubject: \xd2\x98\r\n\r\nhi",
         QStringLiteral("hi"), QStringLiteral("\u0422\uFFFD"), QStringLiteral("subject: 2 bytes of malformed code page 1251, 1 replaced with U+FFFD")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Qeb::MessageAck record;
        QString date;
        // Starts with a value no call would report, so the row where all decodes shows that the
        // call itself sets the string to null.
        QString unreadable = QStringLiteral("not set");
        // Malformed bytes do not make the message fail; it is still accepted, with the damage told
        // in the last argument.
        ASSERT_TRUE(createAgentMessageAckFromMime(c.mime, &date, &record, &unreadable));
        EXPECT_EQ(read(record.message, Qeb::Encoding::Utf16LE), c.text);
        EXPECT_EQ(read(record.multichat_name, Qeb::Encoding::Utf16LE), c.title.isNull() ? QString() : c.title);
        EXPECT_EQ(unreadable, c.unreadable);
        // Qt treats a null and an empty string as equal, so the comparison above would accept
        // either. Only this line holds the rule that null means nothing was unreadable.
        EXPECT_EQ(unreadable.isNull(), c.unreadable.isNull());
    }
    // A sender's bytes stay as they came: what a sender that does not decode
    // leads to is the caller's choice.
    Qeb::MessageAck record;
    QString date;
    ASSERT_TRUE(createAgentMessageAckFromMime("From: i\x98@z.ru\r\n\r\nhi", &date, &record));
    // Compared as bytes, since any decoding would already decide what becomes of 0x98 and hide
    // whether it was kept.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(record.from.data()), qsizetype(record.from.length())),
              QByteArray("i\x98@z.ru"));
}

// Built from the inside out, so boundary b1 ends up outermost. The body starts with a line break,
// which is the blank line closing the innermost part's empty headers. nested(1) gives the headers,
// then --b1, a blank line, "deep" and --b1--; nested(0) is a plain message without any parts.
QByteArray nested(int levels)
{
    QByteArray body = "\r\ndeep";
    for (int level = levels; level > 0; --level) {
        const QByteArray boundary = "b" + QByteArray::number(level);
        body = "Content-Type: multipart/mixed; boundary=" + boundary + "\r\n\r\n--" + boundary + "\r\n" + body +
               "\r\n--" + boundary + "--";
    }
    return "From: peer@zorq.zu\r\n" + body + "\r\n";
}

// Cut, empty and deeply nested texts end cleanly; nesting is followed only so
// deep.
TEST(OfflineMimeTest, DamagedTextsEndCleanly)
{
    // Puts the features that involve scanning ahead into one text: folded encoded words, a quoted
    // boundary, Base64, a member list and rich text. Cutting it at every length then ends inside
    // each of them once.
    const QByteArray whole =
        "From: peer@zorq.zu\r\nX-VESK-Flags: 80\r\nX-VESK-Multichat-Type: 7\r\n"
        "Subject: =?utf-16le?B?HwRABDgE?=\r\n =?utf-8?Q?=D0?=\r\n"
        "Content-Type: multipart/alternative; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain; charset=utf-16\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n//4fBEAEOAQ=\r\n--b\r\nContent-Type: application/x-vesk+xml\r\n\r\n"
        "<members><member id=\"a\"/></members>\r\n--b\r\nContent-Type: application/x-vesk-rtf\r\n\r\nQUJD\r\n--b--\r\n";
    // Shared by all the calls below on purpose: the exact values checked after the loop hold only
    // if a call does not add to what an earlier one left, such as a member list filled by a longer
    // cut.
    Qeb::MessageAck record;
    QString date;
    // Takes every cut from the empty text to one byte short of the whole. The results are ignored,
    // because some cuts are still readable and others are not; what matters is that each call
    // returns.
    for (qsizetype n = 0; n < whole.size(); ++n)
        createAgentMessageAckFromMime(whole.first(n), &date, &record);
    ASSERT_TRUE(createAgentMessageAckFromMime(whole, &date, &record));
    EXPECT_EQ(read(record.message, Qeb::Encoding::Utf16LE), QString::fromUtf8("\u041f\u0440\u0438"));
    // The first word decodes, but the second is a lone D0, which is not complete UTF-8, so it
    // stays as written. The fold between the two words is dropped even so. Raw bytes in a Subject
    // are treated differently: there the bad byte is replaced.
    EXPECT_EQ(read(record.multichat_name, Qeb::Encoding::Utf16LE), QString::fromUtf8("\u041f\u0440\u0438=?utf-8?Q?=D0?="));
    // The part names no transfer encoding, yet its text is taken over as it stands. It is kept at
    // all because the flags header holds 80.
    EXPECT_EQ(read1251(record.rtf_message), QStringLiteral("QUJD"));
    EXPECT_EQ(memberIds(record), QStringList{QStringLiteral("a")});

    ASSERT_TRUE(createAgentMessageAckFromMime(nested(3), &date, &record));
    EXPECT_EQ(read(record.message, Qeb::Encoding::Utf16LE), QStringLiteral("deep"));
    // Too deep a text is still accepted as a message, but its text is not reached and the error
    // text takes its place. The test only fixes that the limit lies somewhere from 3 levels up to
    // below 100.
    ASSERT_TRUE(createAgentMessageAckFromMime(nested(100), &date, &record));
    EXPECT_EQ(read(record.message, Qeb::Encoding::Utf16LE), errorText());
}

}  // namespace
