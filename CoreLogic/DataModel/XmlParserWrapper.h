#pragma once
// Reads an XML document into a tree of pairs. A node is a KeyValuePair whose
// key is the element name and whose value is an inner pair: key = the element's
// text (trimmed pieces joined, null when none), value = null or a QVariantMap
// with "attributes" (names lower-cased) and/or "children" (QVariantList of
// nodes). No entities are expanded and nothing is loaded from the network.
#include "CoreLogic/DataModel/KeyValuePair.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <utility>
#include <vector>

class XmlParserWrapper final {
public:
    explicit XmlParserWrapper(QByteArray xmlData);
    ~XmlParserWrapper();

    // A wrapper that has already parsed the data.
    static std::unique_ptr<XmlParserWrapper> parserWithXmlData(const QByteArray& xmlData);

    void parse();

    // The last completed top-level node; a null pair when there is none.
    KeyValuePair getRootNode() const;
    bool hasRootNode() const { return !_nodes.isEmpty(); }
    // Null after a clean run.
    const QString& lastError() const { return _lastError; }

    static QString nodeName(const KeyValuePair& node);
    static QString nodeValue(const KeyValuePair& node);
    static QVariantMap nodeAttributes(const KeyValuePair& node);
    static QVariantList nodeChildren(const KeyValuePair& node);

    struct OpenElement;
    // Parser events (called from the parser's callbacks).
    void onStartElement(const QString& name, const QList<std::pair<QString, QString>>& attributes);
    void onCharacters(const char* chars, int length);
    void onEndElement();
    void onError(const char* message);

private:
    QByteArray _data;
    QString _lastError;
    QVariantList _nodes;
    std::vector<OpenElement> _stack;
    bool _failed = false;
};
