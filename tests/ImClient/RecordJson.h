#pragma once
// The connection's records as JSON objects in the test server's form: byte
// strings as hex, 64-bit ids as decimal text, field names as the records
// spell them. Readers' results and senders' inputs compare with what the
// server logged.
#include <QJsonObject>
#include <QString>

#include <string>

class TolvaneByteStream;

namespace Qeb {
struct MessageAck;
struct UserStatus;
struct AccountInfo;
struct OfflineMessageAck;
struct AnketaInfo;
struct ContactAck;
struct FileTransfer;
struct FileTransferAck;
struct ProxyAck;
struct MailboxStatus2;
struct UserBlogStatus;
struct MpopSession;
struct UserExtStatus;
struct VoipSession;
struct UdpMedia;
struct UdpMediaAck;
struct ContactListRecords;
class ContactList;
class AgentConnection;
}  // namespace Qeb

namespace imctest {

QString hex(const TolvaneByteStream& bytes);
QString hex(const char* latin1);
QString hexUtf16(const QString& text);
QString hexCp1251(const QString& text);
TolvaneByteStream bytes(const char* latin1);
TolvaneByteStream utf16(const QString& text);

QJsonObject toJson(const Qeb::MessageAck& r);
QJsonObject toJson(const Qeb::UserStatus& r);
QJsonObject toJson(const Qeb::AccountInfo& r);
QJsonObject toJson(const Qeb::OfflineMessageAck& r);
QJsonObject toJson(const Qeb::AnketaInfo& r);
QJsonObject toJson(const Qeb::ContactAck& r);
QJsonObject toJson(const Qeb::FileTransfer& r);
QJsonObject toJson(const Qeb::FileTransferAck& r);
QJsonObject toJson(const Qeb::ProxyAck& r);
QJsonObject toJson(const Qeb::MailboxStatus2& r);
QJsonObject toJson(const Qeb::UserBlogStatus& r);
QJsonObject toJson(const Qeb::MpopSession& r);
QJsonObject toJson(const Qeb::UserExtStatus& r);
QJsonObject toJson(const Qeb::VoipSession& r);
QJsonObject toJson(const Qeb::UdpMedia& r);
QJsonObject toJson(const Qeb::UdpMediaAck& r);
// The decoded list and the per-record form together, as the server logs a list.
QJsonObject toJson(const Qeb::ContactList& list, const Qeb::ContactListRecords& records);

// Runs the reader for the connection's current packet type and gives its
// record; "ok" is the reader's answer. An empty object for a type without one.
QJsonObject readCurrent(Qeb::AgentConnection& conn, bool& ok);
// The reader's answer alone, its record not made (a fuzz target's pace).
bool readCurrentOnly(Qeb::AgentConnection& conn);

// The record as one line of JSON, for comparisons that print both sides.
std::string compactJson(const QJsonObject& o);

}  // namespace imctest
