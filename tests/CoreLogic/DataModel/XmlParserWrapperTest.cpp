/*
 * Feeds small XML documents to the parser wrapper as byte arrays and checks the tree and error
 * text that come back. Nodes are KeyValuePair values read through static accessors, and a child
 * sits in its parent's list as a QVariant that must be unwrapped before it can be read. Broken
 * input and entity declarations are covered as well as well-formed trees.
 */
#include "CoreLogic/DataModel/XmlParserWrapper.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using X = XmlParserWrapper;

// Returns the node by value, so callers can read it without holding the parser. The factory's
// wrapper is read directly, with no parse() call in between.
KeyValuePair root(const char* xml, QString* error = nullptr)
{
    const auto p = X::parserWithXmlData(QByteArray(xml));
    if (error)
        *error = p->lastError();
    return p->getRootNode();
}

// Each piece is trimmed before the joining: " x ", "&" and " y" give "x&y", where trimming the
// joined text once would give "x & y".
TEST(XmlParserWrapperTest, TextIsTrimmedPiecesJoined)
{
    const struct {
        const char* xml;
        QString text;
    } cases[] = {
        {"<a> x &amp; y</a>", QStringLiteral("x&y")},  // the entity arrives as its own piece
        {"<a>\n  hello world \n</a>", QStringLiteral("hello world")},
        {"<a>one<b/>two</a>", QStringLiteral("onetwo")},
        {"<a><![CDATA[ c ]]></a>", QStringLiteral("c")},
        {"<a>&#1087;&#x440;</a>", QStringLiteral("\u043f\u0440")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(X::nodeValue(root(c.xml)), c.text) << c.xml;
    // Kept out of the table because QString's == takes null and empty as equal; text of white
    // space alone must come back null.
    EXPECT_TRUE(X::nodeValue(root("<a>  \n </a>")).isNull());
}

TEST(XmlParserWrapperTest, BuildsTheTree)
{
    QString error;
    const KeyValuePair a = root("<?xml version=\"1.0\"?><a X=\"1\" Key=\"&amp;v\"> u <b>t</b></a>", &error);
    EXPECT_TRUE(error.isNull());
    EXPECT_EQ(X::nodeName(a), QStringLiteral("a"));
    EXPECT_EQ(X::nodeValue(a), QStringLiteral("u"));
    // Attribute names are lower-cased, so Key is found as key, and the entity in its value is
    // resolved.
    EXPECT_EQ(X::nodeAttributes(a), (QVariantMap{{QStringLiteral("x"), QStringLiteral("1")},
                                                  {QStringLiteral("key"), QStringLiteral("&v")}}));
    const QVariantList children = X::nodeChildren(a);
    ASSERT_EQ(children.size(), 1);
    const auto b = children.first().value<KeyValuePair>();
    EXPECT_EQ(X::nodeName(b), QStringLiteral("b"));
    EXPECT_EQ(X::nodeValue(b), QStringLiteral("t"));
    // An element without attributes or children has no inner dictionary.
    EXPECT_TRUE(b.value().value<KeyValuePair>().value().isNull());
    EXPECT_TRUE(X::nodeAttributes(b).isEmpty());
    EXPECT_TRUE(X::nodeChildren(b).isEmpty());
}

TEST(XmlParserWrapperTest, NamespacesAreNotProcessed)
{
    const KeyValuePair n = root("<p:a xmlns:p=\"urn:x\" p:Id=\"7\"><p:b/></p:a>");
    EXPECT_EQ(X::nodeName(n), QStringLiteral("p:a"));
    EXPECT_EQ(X::nodeAttributes(n).value(QStringLiteral("p:id")), QStringLiteral("7"));
    EXPECT_EQ(X::nodeName(X::nodeChildren(n).first().value<KeyValuePair>()), QStringLiteral("p:b"));
}

TEST(XmlParserWrapperTest, ErrorKeepsWhatWasCompleteAndStopsBuilding)
{
    QString error;
    // The wrong end tag arrives before any top-level element is complete, so there is no root and
    // the name is empty.
    EXPECT_TRUE(X::nodeName(root("<a><b></a>", &error)).isEmpty());
    EXPECT_FALSE(error.isEmpty());

    // A second top-level element is an error; the first one stays.
    const auto p = X::parserWithXmlData(QByteArray("<a>x</a><b>y</b>"));
    EXPECT_FALSE(p->lastError().isEmpty());
    EXPECT_EQ(X::nodeName(p->getRootNode()), QStringLiteral("a"));

    error.clear();
    root("", &error);
    EXPECT_FALSE(error.isEmpty());

    // A parse that reuses the wrapper starts clean.
    X again(QByteArray("<r/>"));
    again.parse();
    EXPECT_TRUE(again.lastError().isNull());
    EXPECT_TRUE(again.hasRootNode());
    EXPECT_EQ(X::nodeName(again.getRootNode()), QStringLiteral("r"));
}

TEST(XmlParserWrapperTest, EntitiesAreNeitherExpandedNorLoaded)
{
    QTemporaryDir dir;
    QFile secret(dir.filePath(QStringLiteral("secret.txt")));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("SECRET");
    secret.close();

    const QByteArray external = "<!DOCTYPE a [<!ENTITY e SYSTEM \"file://" + secret.fileName().toUtf8()
                                + "\">]><a>[&e;]</a>";
    // l3 stands for 8 of l2 and each of those for 8 of l, so full expansion would give 64 times
    // "lol", 192 characters.
    const QByteArray laughs =
        "<!DOCTYPE a [<!ENTITY l \"lol\"><!ENTITY l2 \"&l;&l;&l;&l;&l;&l;&l;&l;\">"
        "<!ENTITY l3 \"&l2;&l2;&l2;&l2;&l2;&l2;&l2;&l2;\">]><a>[&l3;]</a>";
    for (const QByteArray& xml : {external, laughs}) {
        const auto p = X::parserWithXmlData(xml);
        const QString text = X::nodeValue(p->getRootNode());
        // Only the absence of the replacement text is required; whether the parse also reports an
        // error is left open.
        EXPECT_FALSE(text.contains(QStringLiteral("SECRET"))) << xml.constData();
        EXPECT_FALSE(text.contains(QStringLiteral("lol"))) << xml.constData();
    }
}

}  // namespace
