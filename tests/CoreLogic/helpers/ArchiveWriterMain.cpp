// Appends numbered records to an archive as fast as it can and prints each
// number once its record is written. The archive test kills it with SIGKILL
// mid-burst and checks that at most the record being written is lost.
//   archive_writer <path> <first number> <count> <payload text length>
#include "CoreLogic/ChatArchiveFile.h"

#include "Platform/Plist.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 5)
        return 2;
    const QString path = QString::fromLocal8Bit(argv[1]);
    const long first = std::atol(argv[2]);
    const long count = std::atol(argv[3]);
    const QString text(std::atoi(argv[4]), u'x');
    for (long i = first; i < first + count; ++i) {
        const QByteArray payload = Platform::Plist::writeBinary(Platform::PlistDictionary{{"i", qint64(i)}, {"t", text}});
        if (!ChatArchive::appendRecord(path, payload))
            return 1;
        std::printf("%ld\n", i);
        std::fflush(stdout);
    }
    return 0;
}
