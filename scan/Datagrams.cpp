/*
 * Builds the discovery and temporary address requests, and checks, sorts and decodes what comes
 * back. A reply is tied to its request by the challenge: the sender hashes its reply with the
 * challenge at the end, and the same hash is computed here and compared. AcceptDatagram has to
 * approve a datagram before a decoder sees it, because the decoders take no length and read at
 * fixed offsets. ClassifyRefusal then explains the ignored ones.
 */
#include "scan/Datagrams.h"

#include "scan/DeviceName.h"
#include "scan/Md5.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace mavo {

std::uint32_t ReadBe32(const std::uint8_t* bytes)
{
    // Each byte is widened before the shift, since a byte of 128 or more shifted by 24 would not
    // fit a signed int. The bytes C0 A8 05 01 give 0xC0A80501, which is 192.168.5.1.
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           std::uint32_t{bytes[3]};
}

void WriteBe32(std::uint8_t* bytes, std::uint32_t hostValue)
{
    bytes[0] = static_cast<std::uint8_t>(hostValue >> 24);
    bytes[1] = static_cast<std::uint8_t>(hostValue >> 16);
    bytes[2] = static_cast<std::uint8_t>(hostValue >> 8);
    bytes[3] = static_cast<std::uint8_t>(hostValue);
}

std::uint32_t TickCountMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const auto ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
    // Keeping the low 32 bits makes the count wrap to 0 after about 49.7 days.
    return static_cast<std::uint32_t>(ms);
}

void SeedChallengeGenerator(std::uint32_t seed)
{
    std::srand(seed);
}

Challenge DrawChallenge()
{
    Challenge challenge;
    for (std::uint8_t& byte : challenge)
        byte = static_cast<std::uint8_t>(std::rand() & 0xFF);
    return challenge;
}

DiscoveryRequest BuildDiscoveryRequest(const Challenge& challenge)
{
    DiscoveryRequest request{};
    request.byType = kTypeDiscoveryRequest;
    std::memcpy(request.byChallenge, challenge.data(), kChallengeSize);
    return request;
}

TempIpRequest BuildTempIpRequest(const MacAddress& mac, std::uint32_t currentIp, std::uint32_t tempIp,
                                 const Challenge& challenge)
{
    TempIpRequest request{};
    request.byType = kTypeTempIpRequest;
    std::memcpy(request.byMac, mac.data(), mac.size());
    WriteBe32(request.byCurrentIp, currentIp);
    WriteBe32(request.byTempIp, tempIp);
    std::memcpy(request.byChallenge, challenge.data(), kChallengeSize);
    return request;
}

bool CheckReplyDigest(const std::uint8_t* reply, std::size_t length, const std::uint8_t* challenge)
{
    std::uint8_t withChallenge[sizeof(DiscoveryReply)];
    // A shorter reply would make the subtraction below wrap around, and a longer one would overrun
    // the buffer.
    if (length < kChallengeSize || length > sizeof withChallenge)
        return false;
    // For a 68-byte discovery reply the offset is 52: bytes 0 to 51 are copied, the 16 challenge
    // bytes follow, and the MD5 of all 68 is compared with bytes 52 to 67 of the reply.
    const std::size_t digestOffset = length - kChallengeSize;
    std::memcpy(withChallenge, reply, digestOffset);
    std::memcpy(withChallenge + digestOffset, challenge, kChallengeSize);
    const Md5Digest digest = MD5(withChallenge, length);
    return std::memcmp(digest.data(), reply + digestOffset, kChallengeSize) == 0;
}

DatagramVerdict AcceptDatagram(const std::uint8_t* data, std::ptrdiff_t length, const Challenge& discoveryChallenge,
                               bool tempIpOutstanding, const TempIpRequest& keptTempIpRequest)
{
    if (length <= 0)
        return DatagramVerdict::Ignored;
    const auto size = static_cast<std::size_t>(length);

    if (data[0] == kTypeDiscoveryReply) {
        if (size == sizeof(DiscoveryReply) && CheckReplyDigest(data, size, discoveryChallenge.data()))
            return DatagramVerdict::DiscoveryReply;
        return DatagramVerdict::Ignored;
    }
    if (data[0] == kTypeTempIpReply) {
        const auto* kept = reinterpret_cast<const std::uint8_t*>(&keptTempIpRequest);
        // The size is tested before the echo is read. Request and reply share the layout of bytes
        // 1 to 14 (6 of MAC, 4 and 4 of addresses), so one offset serves both. With no request
        // outstanding, a late reply is ignored.
        if (tempIpOutstanding && size == sizeof(TempIpReply) &&
            std::memcmp(data + kTempIpEchoOffset, kept + kTempIpEchoOffset, kTempIpEchoSize) == 0 &&
            CheckReplyDigest(data, size, keptTempIpRequest.byChallenge))
            return DatagramVerdict::TempIpReply;
        return DatagramVerdict::Ignored;
    }
    return DatagramVerdict::Ignored;
}

// Requests and temporary address replies are no discovery answers and give None. A reply of the
// right size that matches the previous challenge is a late answer to the search before; an unknown
// type counts as WrongLengthOrType.
Refusal ClassifyRefusal(const std::uint8_t* data, std::ptrdiff_t length, const Challenge& previous)
{
    if (length <= 0 || data[0] == kTypeTempIpReply || data[0] == kTypeDiscoveryRequest ||
        data[0] == kTypeTempIpRequest)
        return Refusal::None;
    const auto size = static_cast<std::size_t>(length);
    if (data[0] != kTypeDiscoveryReply || size != sizeof(DiscoveryReply))
        return Refusal::WrongLengthOrType;
    return CheckReplyDigest(data, size, previous.data()) ? Refusal::StaleChallenge : Refusal::WrongDigest;
}

DiscoveryInfo DecodeDiscoveryReply(const std::uint8_t* reply)
{
    // The wire structs are packed and made of bytes alone, so the cast needs no alignment, but the
    // caller must have checked the length.
    const auto* wire = reinterpret_cast<const DiscoveryReply*>(reply);
    DiscoveryInfo info;
    info.name = DecodeDeviceName(wire->byName, kDeviceNameSize);
    std::memcpy(info.mac.data(), wire->byMac, info.mac.size());
    info.ip = ReadBe32(wire->byIp);
    info.portCount = wire->byPortCount;
    return info;
}

std::uint32_t DecodeTempIpReply(const std::uint8_t* reply)
{
    return ReadBe32(reinterpret_cast<const TempIpReply*>(reply)->byTempIp);
}

// Written out by hand, like FormatIp: it runs once per listed device.
std::string FormatMac(const std::uint8_t* mac)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(12, '0');
    for (std::size_t i = 0; i < 6; ++i) {
        // The high half of the byte comes first: 0x3f becomes "3" and "f". Six bytes fill exactly
        // the 12 characters, with no separators.
        text[2 * i] = kDigits[mac[i] >> 4];
        text[2 * i + 1] = kDigits[mac[i] & 0x0F];
    }
    return text;
}

}  // namespace mavo
