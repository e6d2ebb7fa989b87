#pragma once
// The discovery and temporary-IP datagrams: layouts, challenges, authentication,
// which datagrams are accepted and what an accepted discovery reply says.

#include "common/Ipv4Text.h"
#include "common/Protocol.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace mavo {

constexpr std::size_t kChallengeSize = 16;
constexpr std::size_t kDeviceNameSize = 40;
constexpr std::size_t kReceiveBufferSize = 1024;

using Challenge = std::array<std::uint8_t, kChallengeSize>;
using MacAddress = std::array<std::uint8_t, 6>;

enum DatagramType : std::uint8_t {
    kTypeDiscoveryRequest = 1,
    kTypeDiscoveryReply = 2,
    kTypeTempIpRequest = 3,
    kTypeTempIpReply = 4,
};

// Wire layouts: packed, addresses as 4 bytes in network order.
#pragma pack(push, 1)
struct DiscoveryRequest {
    std::uint8_t byType;
    std::uint8_t byChallenge[kChallengeSize];
};

struct DiscoveryReply {
    std::uint8_t byType;
    std::uint8_t byName[kDeviceNameSize];
    std::uint8_t byMac[6];
    std::uint8_t byIp[4];
    std::uint8_t byPortCount;
    std::uint8_t byDigest[kChallengeSize];
};

struct TempIpRequest {
    std::uint8_t byType;
    std::uint8_t byMac[6];
    std::uint8_t byCurrentIp[4];
    std::uint8_t byTempIp[4];
    std::uint8_t byChallenge[kChallengeSize];
};

struct TempIpReply {
    std::uint8_t byType;
    std::uint8_t byMac[6];
    std::uint8_t byCurrentIp[4];
    std::uint8_t byTempIp[4];
    std::uint8_t byDigest[kChallengeSize];
};
#pragma pack(pop)

static_assert(sizeof(DiscoveryRequest) == 17);
static_assert(sizeof(DiscoveryReply) == 68);
static_assert(sizeof(TempIpRequest) == 31);
static_assert(sizeof(TempIpReply) == 31);

// The echo that ties a temporary-IP reply to its request: MAC, current and temporary address.
constexpr std::size_t kTempIpEchoOffset = 1;
constexpr std::size_t kTempIpEchoSize = 14;

std::uint32_t ReadBe32(const std::uint8_t* bytes);
void WriteBe32(std::uint8_t* bytes, std::uint32_t hostValue);

// Millisecond tick count, the seed of the challenge generator.
std::uint32_t TickCountMs();
// The C library's generator is process-wide: one seed serves every scan window.
void SeedChallengeGenerator(std::uint32_t seed);
// Low 8 bits of one draw per byte, first byte first.
Challenge DrawChallenge();

DiscoveryRequest BuildDiscoveryRequest(const Challenge& challenge);
TempIpRequest BuildTempIpRequest(const MacAddress& mac, std::uint32_t currentIp, std::uint32_t tempIp,
                                 const Challenge& challenge);

// True when the reply's last 16 bytes are the MD5 of the reply with the challenge in their place.
bool CheckReplyDigest(const std::uint8_t* reply, std::size_t length, const std::uint8_t* challenge);

enum class DatagramVerdict { Ignored, DiscoveryReply, TempIpReply };

// The acceptance rules, in their order. length < 0 is a failed read.
DatagramVerdict AcceptDatagram(const std::uint8_t* data, std::ptrdiff_t length, const Challenge& discoveryChallenge,
                               bool tempIpOutstanding, const TempIpRequest& keptTempIpRequest);

// Why a datagram that looked like a discovery answer was turned away.
enum class Refusal { None, StaleChallenge, WrongDigest, WrongLengthOrType };

// For a datagram AcceptDatagram ignored: None when it was no discovery answer at all (a failed
// read, a temporary-IP reply), else the reason. `previous` is the challenge before the current.
Refusal ClassifyRefusal(const std::uint8_t* data, std::ptrdiff_t length, const Challenge& previous);

struct DiscoveryInfo {
    std::string name;  // UTF-8
    MacAddress mac;
    std::uint32_t ip;  // host order
    std::uint8_t portCount;
};

DiscoveryInfo DecodeDiscoveryReply(const std::uint8_t* reply);
// The new address an accepted temporary-IP reply confirms, host order.
std::uint32_t DecodeTempIpReply(const std::uint8_t* reply);

std::string FormatMac(const std::uint8_t* mac);

}  // namespace mavo
