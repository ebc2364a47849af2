#pragma once
// Framing and states of the second service's connection without a socket.
#include "OscarClient/Connection/OscarConnection.h"

#include <QByteArray>

#include <memory>

namespace OSCAR {

struct OscarConnectionProbe {
    static bool feed(OscarConnection& c, const QByteArray& bytes) { return c.receiveBytes(bytes.constData(), bytes.size()); }
    static void setState(OscarConnection& c, int state) { c.setState(state); }
    // The empty cookie of a login under way at the login server.
    static void awaitLoginReply(OscarConnection& c) { c._cookie = std::make_unique<TolvaneByteStream>(); }
};

}  // namespace OSCAR
