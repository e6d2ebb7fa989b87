// A separate process that uses the driver library, for tests that need more than one program
// at the store: read-back by a fresh process, concurrent saves, and saves cut short by a kill.
//   lumo_client init                        (a failure's reason on standard error, as for set and delete)
//   lumo_client get COM
//   lumo_client set COM A.B.C.D PORT MODE KEEPALIVE
//   lumo_client delete COM
//   lumo_client sets FIRST LAST ROUNDS      maps FIRST..LAST, in order, with keep-alive = round
//   lumo_client settings COM                the port's settings in force, as the service tells them
//   lumo_client set-settings COM LINES      changes some ("hold = 1000", a line each)

#include "lumo/lumo.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Says why the last call failed, as the library tells it; the exit status 1.
static int Failure()
{
    char reason[512] = {};
    GetLumoLastError(reason, sizeof reason);
    std::fprintf(stderr, "lumo_client: %s\n", reason);
    return 1;
}

int main(int argc, char* argv[])
{
    if (argc < 2)
        return 2;
    const std::string command = argv[1];
    if (command == "init")
        return InitLumoDriver(0) ? 0 : Failure();
    if (command == "get" && argc == 3) {
        uint32_t address = 0;
        int port = 0, mode = 0, keepAlive = 0, reserved = 0;
        const int result = GetLumoPort(std::atoi(argv[2]), &address, &port, &mode, &keepAlive, &reserved);
        char dotted[INET_ADDRSTRLEN] = "-";
        if (result == LUMO_OK)
            inet_ntop(AF_INET, &address, dotted, sizeof dotted);
        std::printf("%d %s %d %d %d\n", result, dotted, port, mode, keepAlive);
        return 0;
    }
    if (command == "set" && argc == 7) {
        in_addr address{};
        if (inet_pton(AF_INET, argv[3], &address) != 1)
            return 2;
        return SetLumoPort(std::atoi(argv[2]), address.s_addr, std::atoi(argv[4]), std::atoi(argv[5]),
                           std::atoi(argv[6]), 0, 1) == LUMO_OK ? 0 : Failure();
    }
    if (command == "delete" && argc == 3)
        return DeleteLumoPort(std::atoi(argv[2])) == LUMO_OK ? 0 : Failure();
    if (command == "settings" && argc == 3) {
        char text[8192];
        const int length = GetLumoPortSettings(std::atoi(argv[2]), text, sizeof text);
        if (length < 0 || length >= static_cast<int>(sizeof text))
            return Failure();
        std::fputs(text, stdout);
        return 0;
    }
    if (command == "set-settings" && argc == 4)
        return SetLumoPortSettings(std::atoi(argv[2]), argv[3]) == LUMO_OK ? 0 : Failure();
    if (command == "sets" && argc == 5) {
        const int first = std::atoi(argv[2]), last = std::atoi(argv[3]), rounds = std::atoi(argv[4]);
        for (int round = 1; round <= rounds; ++round) {
            for (int com = first; com <= last; ++com) {
                if (SetLumoPort(com, htonl(0x0A000000u + static_cast<uint32_t>(com)), com, round % 3, round, 0, 1) !=
                    LUMO_OK)
                    return 1;
            }
        }
        return 0;
    }
    return 2;
}
