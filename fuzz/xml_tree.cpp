// Parses arbitrary bytes into the XML tree and walks it; also feeds them to
// the lenient Base64 decoder and the stored-password cipher.
#include "Platform/Base64.h"
#include "CoreLogic/DataModel/CryptoHelper.h"
#include "CoreLogic/DataModel/XmlParserWrapper.h"

#include <cstddef>
#include <cstdint>

namespace {

int walk(const KeyValuePair& node, int depth)
{
    int count = 1;
    XmlParserWrapper::nodeName(node);
    XmlParserWrapper::nodeValue(node);
    XmlParserWrapper::nodeAttributes(node);
    if (depth < 4096) {
        for (const QVariant& child : XmlParserWrapper::nodeChildren(node))
            count += walk(child.value<KeyValuePair>(), depth + 1);
    }
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto parser = XmlParserWrapper::parserWithXmlData(bytes);
    if (parser->hasRootNode())
        walk(parser->getRootNode(), 0);
    const QString text = QString::fromLatin1(bytes);
    Base64::dataWithBase64EncodedString(text);
    CryptoHelper::encryptDecrypt(text, QStringLiteral("0123456789abcdef"), false);
    return 0;
}
