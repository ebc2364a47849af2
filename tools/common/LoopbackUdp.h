#pragma once
// UDP on 127.0.0.1 for the loop tools.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

// A socket bound to a free port of 127.0.0.1, with the port; -1 on failure.
inline int BoundSocket(uint16_t* port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) != 0)
        return -1;
    *port = ntohs(addr.sin_port);
    return fd;
}

// The bytes sent, or -1.
inline int SendTo(int fd, uint16_t port, const void* data, size_t length)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    return int(sendto(fd, data, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to));
}
