#pragma once
// The proxy TCP sockets of the media layers go through. The password is a
// secret: it is never logged or printed.
#include <string>

namespace talk_base {

enum class ProxyType { None, Https, Socks5, Unknown };

struct ProxyInfo final {
    ProxyType type = ProxyType::None;
    std::string host;
    int port = 0;
    std::string username;
    std::string password;
};

}  // namespace talk_base
