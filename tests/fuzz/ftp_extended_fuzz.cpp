// Fuzzes the extended passive and active forms of the FTP client: the port
// of an EPSV reply from any text, which must be a port or nothing and read
// back from the reply the client would accept; and the EPRT command built
// for any address, which must fit its line, hold no line break and name the
// address again (without its zone).  Input: 1 byte of family, 16 address
// bytes, 4 of zone, 2 of port, then the reply text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ftp/ftp_text.h"
#include "platform/socket_api.h"

namespace {

namespace plat = pelko::platform;

void Check(bool condition) {
    if (!condition) std::abort();
}

void FuzzEpsv(const std::string& reply) {
    int port = pelko::ftp::ExtendedPassivePort(reply.c_str());
    Check(port == -1 || (port >= 1 && port <= 65535));
    if (port == -1) return;
    // What follows the '(' is the delimiter, two more, the port, the
    // delimiter and ')': built again, it gives the same port.
    const char* open = std::strchr(reply.c_str(), '(');
    Check(open != nullptr);
    const char d = open[1];
    char again[64];
    std::snprintf(again, sizeof again, "229 x (%c%c%c%d%c)", d, d, d, port, d);
    Check(pelko::ftp::ExtendedPassivePort(again) == port);
}

void FuzzEprt(const uint8_t* data) {
    plat::NetAddress address;
    address.family = data[0] & 1 ? 6 : 4;
    std::memcpy(address.bytes, data + 1, 16);
    if (address.family == 4) std::memset(address.bytes + 4, 0, 12);
    address.scope = static_cast<uint32_t>(data[17]) << 24 | data[18] << 16 | data[19] << 8 | data[20];
    address.port = static_cast<uint16_t>(data[21] << 8 | data[22]);

    char line[128];
    std::memset(line, 0x5A, sizeof line);
    pelko::ftp::FormatEprtCommand(address, line, sizeof line);
    Check(std::memchr(line, '\0', sizeof line) != nullptr);
    Check(std::strpbrk(line, "\r\n%") == nullptr);
    // "EPRT |f|address|port|" with the family, the address and the port.
    int family = 0, port = -1, used = 0;
    char shown[80] = "";
    Check(std::sscanf(line, "EPRT |%d|%79[^|]|%d|%n", &family, shown, &port, &used) == 3);
    Check(static_cast<size_t>(used) == std::strlen(line));
    Check(family == (address.family == 6 ? 2 : 1) && port == plat::HostPort(address.port));
    if (address.family == 6) {
        plat::NetAddress read;
        plat::NetAddress unzoned = address;
        unzoned.scope = 0;
        Check(plat::ParseIpv6Address(shown, &read) && plat::SameHost(read, unzoned));
    } else {
        char expected[32];
        std::snprintf(expected, sizeof expected, "%d.%d.%d.%d", address.bytes[0], address.bytes[1],
                      address.bytes[2], address.bytes[3]);
        Check(std::strcmp(shown, expected) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 23) return 0;
    FuzzEprt(data);
    std::string reply(reinterpret_cast<const char*>(data + 23), size - 23);
    FuzzEpsv(reply.c_str());
    return 0;
}
