// Fuzz target for the RTF reader. Besides not crashing, whatever is read must
// write to RTF that reads again to the same text, and that second reading
// must write the same bytes.
#include "Platform/Rtf.h"

#include <QCoreApplication>
#include <QTextDocument>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    QTextDocument first;
    if (!Platform::Rtf::read(bytes, first))
        return 0;
    const QByteArray written = Platform::Rtf::write(first);
    QTextDocument second;
    if (!Platform::Rtf::read(written, second) || second.toPlainText() != first.toPlainText())
        std::abort();
    if (Platform::Rtf::write(second) != written)
        std::abort();
    Platform::Rtf::resizeFonts(second, -2.0);
    return 0;
}
