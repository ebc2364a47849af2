#include "CoreLogic/DataModel/XmlParserWrapper.h"

#include "CoreLogic/DataModel/ZorqString.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

struct XmlParserWrapper::OpenElement {
    QString name;
    QString text;  // null until a non-empty piece arrives
    QVariantMap attributes;
    QVariantList children;
};

namespace {

constexpr QLatin1StringView kAttributes("attributes");
constexpr QLatin1StringView kChildren("children");

XmlParserWrapper* self(void* userData)
{
    return static_cast<XmlParserWrapper*>(userData);
}

QString qualifiedName(const xmlChar* prefix, const xmlChar* localName)
{
    const QString local = QString::fromUtf8(reinterpret_cast<const char*>(localName));
    return prefix ? QString::fromUtf8(reinterpret_cast<const char*>(prefix)) + u':' + local : local;
}

// Namespaces are not processed: names keep their prefixes and namespace
// declarations count as ordinary attributes.
void startElement(void* ctx, const xmlChar* localName, const xmlChar* prefix, const xmlChar*, int namespaceCount,
                  const xmlChar** namespaces, int attributeCount, int, const xmlChar** attributes)
{
    QList<std::pair<QString, QString>> pairs;
    for (int i = 0; i < namespaceCount; ++i) {
        const xmlChar* nsPrefix = namespaces[2 * i];
        const xmlChar* uri = namespaces[2 * i + 1];
        pairs.append({nsPrefix ? qualifiedName(reinterpret_cast<const xmlChar*>("xmlns"), nsPrefix)
                               : QStringLiteral("xmlns"),
                      QString::fromUtf8(reinterpret_cast<const char*>(uri ? uri : reinterpret_cast<const xmlChar*>("")))});
    }
    // Each attribute: local name, prefix, URI, value start, value end.
    for (int i = 0; i < attributeCount; ++i) {
        const xmlChar** a = attributes + 5 * i;
        pairs.append({qualifiedName(a[1], a[0]),
                      QString::fromUtf8(reinterpret_cast<const char*>(a[3]), qsizetype(a[4] - a[3]))});
    }
    self(ctx)->onStartElement(qualifiedName(prefix, localName), pairs);
}

void endElement(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*)
{
    self(ctx)->onEndElement();
}

void characters(void* ctx, const xmlChar* ch, int len)
{
    self(ctx)->onCharacters(reinterpret_cast<const char*>(ch), len);
}

void structuredError(void* ctx, xmlErrorPtr error)
{
    if (error && error->level >= XML_ERR_ERROR && ctx)
        self(ctx)->onError(error->message);
}

// Piece trimming as the tree expects: white space first, then line breaks.
QString trimmedPiece(QString piece)
{
    piece = piece.trimmed();
    qsizetype begin = 0;
    qsizetype end = piece.size();
    auto isBreak = [](QChar c) {
        return c == u'\n' || c == u'\r' || c == QChar(0x85) || c == QChar(0x2028) || c == QChar(0x2029);
    };
    while (begin < end && isBreak(piece.at(begin)))
        ++begin;
    while (end > begin && isBreak(piece.at(end - 1)))
        --end;
    return piece.mid(begin, end - begin);
}

KeyValuePair nodeFrom(XmlParserWrapper::OpenElement&& e)
{
    QVariant inner;
    if (!e.attributes.isEmpty() || !e.children.isEmpty()) {
        QVariantMap parts;
        if (!e.attributes.isEmpty())
            parts.insert(kAttributes, std::move(e.attributes));
        if (!e.children.isEmpty())
            parts.insert(kChildren, std::move(e.children));
        inner = std::move(parts);
    }
    const QVariant text = e.text.isNull() ? QVariant() : QVariant(e.text);
    return KeyValuePair(e.name, QVariant::fromValue(KeyValuePair(text, inner)));
}

KeyValuePair innerPair(const KeyValuePair& node)
{
    return node.value().value<KeyValuePair>();
}

}  // namespace

XmlParserWrapper::XmlParserWrapper(QByteArray xmlData) : _data(std::move(xmlData)) {}

XmlParserWrapper::~XmlParserWrapper() = default;

std::unique_ptr<XmlParserWrapper> XmlParserWrapper::parserWithXmlData(const QByteArray& xmlData)
{
    auto wrapper = std::make_unique<XmlParserWrapper>(xmlData);
    wrapper->parse();
    return wrapper;
}

void XmlParserWrapper::parse()
{
    _lastError.clear();
    _nodes.clear();
    _stack.clear();
    _failed = false;

    // Only element, text and error events. With no entity callbacks and user
    // data other than the parser itself (which would enable libxml2's built-in
    // fallbacks) declared entities are never stored, so none can be expanded
    // or loaded; only the predefined ones and character references decode.
    // Namespace-aware events are used only because the push parser always
    // delivers them; the names are put back together as written.
    xmlSAXHandler handler{};
    handler.initialized = XML_SAX2_MAGIC;
    handler.startElementNs = startElement;
    handler.endElementNs = endElement;
    handler.characters = characters;
    handler.cdataBlock = characters;
    handler.serror = structuredError;

    xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(&handler, this, nullptr, 0, nullptr);
    if (!ctxt) {
        onError(nullptr);
        return;
    }
    // Substitution makes "&amp;" in attribute values read as "&"; there is
    // nothing else it could substitute (see above).
    xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_NOENT | XML_PARSE_NOWARNING);

    constexpr qsizetype kChunk = 1 << 30;
    const char* p = _data.constData();
    qsizetype left = _data.size();
    int rc = 0;
    do {
        const int n = int(qMin(left, kChunk));
        left -= n;
        rc = xmlParseChunk(ctxt, p, n, left == 0 ? 1 : 0);
        p += n;
    } while (left > 0 && rc == 0);
    if (!_failed && (rc != 0 || !ctxt->wellFormed))
        onError(nullptr);
    // A document type declaration makes the parser keep a stand-in document
    // of its own, which freeing the context leaves behind.
    if (ctxt->myDoc)
        xmlFreeDoc(ctxt->myDoc);
    ctxt->myDoc = nullptr;
    xmlFreeParserCtxt(ctxt);
    _stack.clear();
}

KeyValuePair XmlParserWrapper::getRootNode() const
{
    return _nodes.isEmpty() ? KeyValuePair() : _nodes.constLast().value<KeyValuePair>();
}

QString XmlParserWrapper::nodeName(const KeyValuePair& node)
{
    return node.key().toString();
}

QString XmlParserWrapper::nodeValue(const KeyValuePair& node)
{
    const QVariant text = innerPair(node).key();
    return text.isNull() ? QString() : text.toString();
}

QVariantMap XmlParserWrapper::nodeAttributes(const KeyValuePair& node)
{
    return innerPair(node).value().toMap().value(kAttributes).toMap();
}

QVariantList XmlParserWrapper::nodeChildren(const KeyValuePair& node)
{
    return innerPair(node).value().toMap().value(kChildren).toList();
}

void XmlParserWrapper::onStartElement(const QString& name, const QList<std::pair<QString, QString>>& attributes)
{
    if (_failed)
        return;
    OpenElement e;
    e.name = name;
    for (const auto& [attribute, value] : attributes)
        e.attributes.insert(attribute.toLower(), value);
    _stack.push_back(std::move(e));
}

void XmlParserWrapper::onCharacters(const char* chars, int length)
{
    if (_failed || _stack.empty())
        return;
    const QString piece = trimmedPiece(QString::fromUtf8(chars, length));
    if (piece.isEmpty())
        return;
    QString& text = _stack.back().text;
    text = text.isNull() ? piece : text + piece;
}

void XmlParserWrapper::onEndElement()
{
    if (_failed || _stack.empty())
        return;
    KeyValuePair node = nodeFrom(std::move(_stack.back()));
    _stack.pop_back();
    if (_stack.empty())
        _nodes.append(QVariant::fromValue(node));
    else
        _stack.back().children.append(QVariant::fromValue(node));
}

void XmlParserWrapper::onError(const char* message)
{
    if (_failed)
        return;
    _failed = true;
    _stack.clear();
    const QString text = message ? QString::fromUtf8(message).trimmed() : QString();
    _lastError = text.isEmpty() ? Zorq::loc(QStringLiteral("ErrorUnknown")) : text;
}
