/*
 * Checks how device replies are authenticated, accepted and decoded, using datagrams built in
 * memory. The builders fill a wire struct, copy it into a byte vector and let Sign put the digest
 * into its last 16 bytes; the tests then damage, re-sign or shorten those bytes and pass them to
 * the code under test. The MAC, two discovery challenges and one kept temporary-IP request are
 * shared constants. The three challenges differ, so a reply signed for one request does not
 * authenticate for another.
 */
#include "scan/Datagrams.h"
#include "scan/Md5.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace mavo {
namespace {

using Bytes = std::vector<std::uint8_t>;

Challenge MakeChallenge(std::uint8_t first)
{
    Challenge challenge;
    // Bytes step by 7 and wrap at 256: a start of 200 gives 200, 207, 214 and reaches 0 at index
    // 8. Different starts therefore differ at every position.
    for (std::size_t i = 0; i < challenge.size(); ++i)
        challenge[i] = static_cast<std::uint8_t>(first + 7 * i);
    return challenge;
}

// Writes the authenticator a device would: MD5 over the datagram with the challenge in its place.
void Sign(Bytes& datagram, const std::uint8_t* challenge)
{
    // The authenticator is the tail: offset 52 in a 68-byte discovery reply, 15 in a 31-byte
    // temporary-IP reply. A datagram shorter than the challenge would make this subtraction wrap.
    const std::size_t at = datagram.size() - kChallengeSize;
    // The challenge must be in place before the digest is taken. It also overwrites an earlier
    // digest, so a datagram can be changed and signed again.
    std::memcpy(&datagram[at], challenge, kChallengeSize);
    const Md5Digest digest = MD5(datagram.data(), datagram.size());
    std::memcpy(&datagram[at], digest.data(), kChallengeSize);
}

Bytes DiscoveryReplyBytes(const Bytes& name, const MacAddress& mac, std::uint32_t ip, std::uint8_t ports,
                          const Challenge& challenge)
{
    DiscoveryReply reply{};
    reply.byType = kTypeDiscoveryReply;
    // The struct starts zeroed, so a short name is followed by zeros, while a name of 40 bytes
    // fills the field and has no terminator.
    std::memcpy(reply.byName, name.data(), std::min(name.size(), kDeviceNameSize));
    std::memcpy(reply.byMac, mac.data(), mac.size());
    WriteBe32(reply.byIp, ip);
    reply.byPortCount = ports;
    Bytes bytes(reinterpret_cast<const std::uint8_t*>(&reply), reinterpret_cast<const std::uint8_t*>(&reply + 1));
    Sign(bytes, challenge.data());
    return bytes;
}

// The reply is the request with another type byte. `change` edits the echoed fields before
// signing, so the digest still fits and a refusal must come from the comparison with the kept
// request.
Bytes TempIpReplyBytes(const TempIpRequest& request, const std::function<void(TempIpReply&)>& change = {})
{
    TempIpReply reply{};
    std::memcpy(&reply, &request, sizeof reply);
    reply.byType = kTypeTempIpReply;
    if (change)
        change(reply);
    Bytes bytes(reinterpret_cast<const std::uint8_t*>(&reply), reinterpret_cast<const std::uint8_t*>(&reply + 1));
    Sign(bytes, request.byChallenge);
    return bytes;
}

const MacAddress kMac = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
const Challenge kCurrent = MakeChallenge(11);
const Challenge kEarlier = MakeChallenge(200);
const TempIpRequest kKept = BuildTempIpRequest(kMac, 0xC0A80105u, 0xC0A80163u, MakeChallenge(90));

TEST(Datagrams, WireLayoutsCarryAddressesInNetworkOrder)
{
    const DiscoveryRequest discovery = BuildDiscoveryRequest(kCurrent);
    EXPECT_EQ(discovery.byType, 1);
    EXPECT_EQ(0, std::memcmp(discovery.byChallenge, kCurrent.data(), kChallengeSize));

    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&kKept);
    // The first 15 bytes are the type, six of MAC, then four each for the current and the
    // temporary address; the challenge follows.
    const Bytes head(bytes, bytes + 15);
    EXPECT_EQ(head, (Bytes{3, 0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e, 192, 168, 1, 5, 192, 168, 1, 99}));
    EXPECT_EQ(0, std::memcmp(bytes + 15, MakeChallenge(90).data(), kChallengeSize));
}

TEST(Datagrams, ChallengeIsLowByteOfEachDrawInFieldOrder)
{
    SeedChallengeGenerator(4242);
    const Challenge drawn = DrawChallenge();
    // Seeding again restarts the sequence, so the loop sees the same draws DrawChallenge took.
    std::srand(4242);
    for (std::size_t i = 0; i < drawn.size(); ++i)
        EXPECT_EQ(drawn[i], static_cast<std::uint8_t>(std::rand() & 0xFF)) << "byte " << i;
    // The loop has used up the first run of draws, so this call gets the next ones.
    EXPECT_NE(DrawChallenge(), drawn) << "each request gets fresh bytes";
}

// The length stands apart from the bytes, so a case can report a short read, an empty datagram or
// a failed read (-1) while valid bytes still lie in the buffer.
struct AcceptanceCase {
    const char* what;
    Bytes datagram;
    std::ptrdiff_t length;  // -2: the datagram's own size
    bool outstanding;
    DatagramVerdict expected;
};

// Refused datagrams are largely derived from accepted ones, and signed again where something other
// than the digest is to be the reason.
std::vector<AcceptanceCase> AcceptanceCases()
{
    const Bytes good = DiscoveryReplyBytes({'L', 'A', 'B'}, kMac, 0x0A000001u, 4, kCurrent);
    Bytes longer = good;
    longer.push_back(0);
    Bytes badDigest = good;
    // Byte 67 is the last of the digest.
    badDigest[67] ^= 1;
    Bytes otherType = good;
    otherType[0] = 5;
    // Signed again after the type change, so the digest is right and the type has to be the reason
    // for refusal.
    Sign(otherType, kCurrent.data());
    Bytes asTempReply = good;
    asTempReply[0] = kTypeTempIpReply;
    // Type and digest fit a temporary-IP reply here, but 68 bytes is not its length.
    Sign(asTempReply, kKept.byChallenge);
    const Bytes tempGood = TempIpReplyBytes(kKept);
    Bytes tempBadDigest = tempGood;
    // Byte 20 lies within the authenticator, which covers bytes 15 to 30.
    tempBadDigest[20] ^= 0x80;
    Bytes tempWithDiscoveryChallenge = tempGood;
    Sign(tempWithDiscoveryChallenge, kCurrent.data());
    Bytes tempLonger = tempGood;
    tempLonger.push_back(0);
    Bytes discoveryRequest(17, 0);
    discoveryRequest[0] = kTypeDiscoveryRequest;
    Bytes tempRequest(reinterpret_cast<const std::uint8_t*>(&kKept), reinterpret_cast<const std::uint8_t*>(&kKept + 1));

    using V = DatagramVerdict;
    return {
        {"authentic discovery reply", good, -2, false, V::DiscoveryReply},
        {"authentic discovery reply while a temporary IP is outstanding", good, -2, true, V::DiscoveryReply},
        {"discovery reply to an earlier request", DiscoveryReplyBytes({'L'}, kMac, 1, 4, kEarlier), -2, false, V::Ignored},
        {"discovery reply of 67 bytes", good, 67, false, V::Ignored},
        {"discovery reply of 69 bytes whose first 68 authenticate", longer, -2, false, V::Ignored},
        {"discovery reply with a wrong digest", badDigest, -2, false, V::Ignored},
        {"signed 68 bytes of an unknown type", otherType, -2, false, V::Ignored},
        {"68 bytes of type 4 signed with the temporary-IP challenge", asTempReply, -2, true, V::Ignored},
        {"authentic temporary-IP reply while outstanding", tempGood, -2, true, V::TempIpReply},
        {"authentic temporary-IP reply with nothing outstanding", tempGood, -2, false, V::Ignored},
        {"temporary-IP echo of another MAC", TempIpReplyBytes(kKept, [](TempIpReply& r) { r.byMac[5] ^= 1; }), -2,
         true, V::Ignored},
        {"temporary-IP echo of another current address",
         TempIpReplyBytes(kKept, [](TempIpReply& r) { r.byCurrentIp[3] = 6; }), -2, true, V::Ignored},
        {"temporary-IP echo of another temporary address",
         TempIpReplyBytes(kKept, [](TempIpReply& r) { r.byTempIp[0] = 10; }), -2, true, V::Ignored},
        {"temporary-IP reply with a wrong digest", tempBadDigest, -2, true, V::Ignored},
        {"temporary-IP reply signed with the discovery challenge", tempWithDiscoveryChallenge, -2, true, V::Ignored},
        {"temporary-IP reply of 30 bytes", tempGood, 30, true, V::Ignored},
        {"temporary-IP reply of 32 bytes", tempLonger, -2, true, V::Ignored},
        {"discovery request of another tool", discoveryRequest, -2, true, V::Ignored},
        {"temporary-IP request of another tool", tempRequest, -2, true, V::Ignored},
        {"failed read", good, -1, true, V::Ignored},
        {"empty datagram", good, 0, true, V::Ignored},
    };
}

TEST(Datagrams, AcceptanceRules)
{
    for (const AcceptanceCase& c : AcceptanceCases()) {
        // Only -2 is replaced by the real size; -1 and 0 are passed on as they are.
        const std::ptrdiff_t length = c.length == -2 ? static_cast<std::ptrdiff_t>(c.datagram.size()) : c.length;
        EXPECT_EQ(AcceptDatagram(c.datagram.data(), length, kCurrent, c.outstanding, kKept), c.expected) << c.what;
    }
}

TEST(Datagrams, DigestCoversEveryByteButTheAuthenticator)
{
    const Bytes discovery = DiscoveryReplyBytes({'N'}, kMac, 0x0A000001u, 2, kCurrent);
    // The unchanged reply must pass first, otherwise the refusals below would prove nothing.
    ASSERT_TRUE(CheckReplyDigest(discovery.data(), discovery.size(), kCurrent.data()));
    // The 52 bytes ahead of the authenticator, with one bit flipped in one byte at a time.
    for (std::size_t i = 0; i < 52; ++i) {
        Bytes changed = discovery;
        changed[i] ^= 0x01;
        EXPECT_FALSE(CheckReplyDigest(changed.data(), changed.size(), kCurrent.data())) << "byte " << i;
    }
    const Bytes temp = TempIpReplyBytes(kKept);
    ASSERT_TRUE(CheckReplyDigest(temp.data(), temp.size(), kKept.byChallenge));
    for (std::size_t i = 0; i < 15; ++i) {
        Bytes changed = temp;
        changed[i] ^= 0x40;
        EXPECT_FALSE(CheckReplyDigest(changed.data(), changed.size(), kKept.byChallenge)) << "byte " << i;
    }
}

TEST(Datagrams, DecodesDiscoveryReplies)
{
    const struct {
        const char* what;
        Bytes name;
        // Expected names are UTF-8, and EF BF BD is the replacement character U+FFFD. The literal
        // is split before the final B because a hex escape would otherwise swallow that letter as
        // another digit.
        const char* expected;
    } names[] = {
        {"plain ASCII", {'L', 'A', 'B', '-', '0', '1'}, "LAB-01"},
        {"empty: first byte zero", {0, 'X', 'Y'}, ""},
        {"ends at the first zero", {'A', 0, 'B'}, "A"},
        {"40 bytes without a zero", Bytes(40, 'Q'), "QQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQ"},
        {"code page 936", {0xD6, 0xD0, 0xCE, 0xC4, 0xC9, 0xE8, 0xB1, 0xB8}, "中文设备"},
        {"code page 936 euro sign", {'1', 0x80}, "1€"},
        {"UTF-8", {0xE4, 0xB8, 0xAD, 0xE6, 0x96, 0x87, '-', '1'}, "中文-1"},
        {"byte invalid in both", {'A', 0xFF, 'B'}, "A\xEF\xBF\xBD" "B"},
        {"lead byte cut off by the end", {'A', 'B', 0xD6}, "AB\xEF\xBF\xBD"},
        {"markup stays text", {'<', 'b', '>', 'x'}, "<b>x"},
    };
    for (const auto& c : names) {
        const Bytes reply = DiscoveryReplyBytes(c.name, kMac, 0xC0A801C8u, 255, kCurrent);
        EXPECT_EQ(DecodeDiscoveryReply(reply.data()).name, c.expected) << c.what;
    }

    // A 40-byte name with its MAC right behind it: the MAC never joins the name.
    const Bytes full = DiscoveryReplyBytes(Bytes(40, 'Z'), {'M', 'A', 'C', 'M', 'A', 'C'}, 0x01020304u, 0, kCurrent);
    // The MAC is made of letters, so reading past the 40 name bytes would show up as "MAC" in the
    // name.
    const DiscoveryInfo info = DecodeDiscoveryReply(full.data());
    EXPECT_EQ(info.name, std::string(40, 'Z'));
    EXPECT_EQ(info.mac, (MacAddress{'M', 'A', 'C', 'M', 'A', 'C'}));
    EXPECT_EQ(info.ip, 0x01020304u);
    EXPECT_EQ(info.portCount, 0);

    // 255 here and 0 above are the two ends of what the port count's single byte can hold.
    const Bytes other = DiscoveryReplyBytes({'x'}, kMac, 0xC0A801C8u, 255, kCurrent);
    EXPECT_EQ(DecodeDiscoveryReply(other.data()).portCount, 255);
    EXPECT_EQ(FormatIp(DecodeDiscoveryReply(other.data()).ip), "192.168.1.200");
    EXPECT_EQ(FormatMac(kMac.data()), "001a2b3c4d5e");
    EXPECT_EQ(DecodeTempIpReply(TempIpReplyBytes(kKept).data()), 0xC0A80163u);
}

}  // namespace
}  // namespace mavo
