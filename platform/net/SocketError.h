// The Windows Sockets error number (as WSAGetLastError reports it) for the errno of a socket call,
// so that diagnostics about sockets carry the numbers the rest of the system speaks.
// Pure function; any thread.
#pragma once

#include <cerrno>
#include <cstdint>

namespace Lodestar::Net {

inline constexpr std::uint32_t kWsaSystemCallFailure = 10107;  // WSASYSCALLFAILURE: no closer code

inline std::uint32_t SocketErrorFromErrno(int error) {
    switch (error) {
    case EINTR:
        return 10004;  // WSAEINTR
    case EBADF:
        return 10009;  // WSAEBADF
    case EACCES:
    case EPERM:
        return 10013;  // WSAEACCES
    case EFAULT:
        return 10014;  // WSAEFAULT
    case EINVAL:
        return 10022;  // WSAEINVAL
    case EMFILE:
    case ENFILE:
        return 10024;  // WSAEMFILE
    case EWOULDBLOCK:
        return 10035;  // WSAEWOULDBLOCK
    case EINPROGRESS:
        return 10036;  // WSAEINPROGRESS
    case EALREADY:
        return 10037;  // WSAEALREADY
    case ENOTSOCK:
        return 10038;  // WSAENOTSOCK
    case EDESTADDRREQ:
        return 10039;  // WSAEDESTADDRREQ
    case EMSGSIZE:
        return 10040;  // WSAEMSGSIZE
    case EPROTOTYPE:
        return 10041;  // WSAEPROTOTYPE
    case ENOPROTOOPT:
        return 10042;  // WSAENOPROTOOPT
    case EPROTONOSUPPORT:
        return 10043;  // WSAEPROTONOSUPPORT
    case EOPNOTSUPP:
        return 10045;  // WSAEOPNOTSUPP
    case EAFNOSUPPORT:
        return 10047;  // WSAEAFNOSUPPORT
    case EADDRINUSE:
        return 10048;  // WSAEADDRINUSE
    case EADDRNOTAVAIL:
        return 10049;  // WSAEADDRNOTAVAIL
    case ENETDOWN:
        return 10050;  // WSAENETDOWN
    case ENETUNREACH:
        return 10051;  // WSAENETUNREACH
    case ENETRESET:
        return 10052;  // WSAENETRESET
    case ECONNABORTED:
        return 10053;  // WSAECONNABORTED
    case ECONNRESET:
        return 10054;  // WSAECONNRESET
    case ENOBUFS:
    case ENOMEM:
        return 10055;  // WSAENOBUFS
    case EISCONN:
        return 10056;  // WSAEISCONN
    case ENOTCONN:
        return 10057;  // WSAENOTCONN
    case ESHUTDOWN:
        return 10058;  // WSAESHUTDOWN
    case ETIMEDOUT:
        return 10060;  // WSAETIMEDOUT
    case ECONNREFUSED:
        return 10061;  // WSAECONNREFUSED
    case EHOSTDOWN:
        return 10064;  // WSAEHOSTDOWN
    case EHOSTUNREACH:
        return 10065;  // WSAEHOSTUNREACH
    default:
        return kWsaSystemCallFailure;
    }
}

}  // namespace Lodestar::Net
