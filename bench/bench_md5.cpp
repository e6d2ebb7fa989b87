// MD5 throughput and the cost of authenticating one discovery reply, beside OpenSSL.

#include "scan/Datagrams.h"
#include "scan/Md5.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/md5.h>

#include <cstring>
#include <vector>

namespace mavo {
namespace {

// A repeatable pattern in place of random data. As 131 is odd, each run of 256 bytes holds every
// byte value once; index 2, for example, gives 269, stored as 13.
std::vector<std::uint8_t> Filled(std::size_t size)
{
    std::vector<std::uint8_t> data(size);
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<std::uint8_t>(i * 131 + 7);
    return data;
}

// Makes 1024 MD5 blocks of 64 bytes, so the cost of starting and padding a digest hardly counts in
// the throughput.
constexpr std::size_t kBlockBytes = 64 * 1024;

void Md5Ours64K(benchmark::State& state)
{
    const auto data = Filled(kBlockBytes);
    for (auto _ : state)
        benchmark::DoNotOptimize(MD5(data.data(), data.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBlockBytes));
}
BENCHMARK(Md5Ours64K);

void Md5OpenSsl64K(benchmark::State& state)
{
    const auto data = Filled(kBlockBytes);
    // OpenSSL writes into a buffer of the caller's. Its function is called as ::MD5 below, since
    // plain MD5 in this namespace is the program's own.
    unsigned char digest[MD5_DIGEST_LENGTH];
    for (auto _ : state) {
        ::MD5(data.data(), data.size(), digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBlockBytes));
}
BENCHMARK(Md5OpenSsl64K);

// A real reply signed with its challenge, as a device sends it.
std::vector<std::uint8_t> SignedReply(const Challenge& challenge)
{
    auto reply = Filled(sizeof(DiscoveryReply));
    reply[0] = kTypeDiscoveryReply;
    // The challenge has to be in the digest field while the digest is computed, and the result
    // then overwrites it. This is the same signing order as for the replies in the intake
    // benchmark.
    std::memcpy(&reply[52], challenge.data(), kChallengeSize);
    const Md5Digest digest = MD5(reply.data(), reply.size());
    std::memcpy(&reply[52], digest.data(), kChallengeSize);
    return reply;
}

void CheckReplyOurs68(benchmark::State& state)
{
    Challenge challenge;
    challenge.fill(0x5A);
    // Signed once before the loop, so only the check is timed.
    const auto reply = SignedReply(challenge);
    for (auto _ : state)
        benchmark::DoNotOptimize(CheckReplyDigest(reply.data(), reply.size(), challenge.data()));
}
BENCHMARK(CheckReplyOurs68);

// Digests a buffer of a reply's size with no challenge put in and nothing compared, as a yardstick
// for CheckReplyOurs68.
void DigestOpenSslOneShot68(benchmark::State& state)
{
    const auto reply = Filled(sizeof(DiscoveryReply));
    unsigned char digest[MD5_DIGEST_LENGTH];
    for (auto _ : state) {
        ::MD5(reply.data(), reply.size(), digest);
        benchmark::DoNotOptimize(digest);
    }
}
BENCHMARK(DigestOpenSslOneShot68);

// The same digest through OpenSSL's general EVP interface, which sets up a context on every call;
// with so short an input that overhead weighs heavily.
void DigestOpenSslEvp68(benchmark::State& state)
{
    const auto reply = Filled(sizeof(DiscoveryReply));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    for (auto _ : state) {
        EVP_Digest(reply.data(), reply.size(), digest, &size, EVP_md5(), nullptr);
        benchmark::DoNotOptimize(digest);
    }
}
BENCHMARK(DigestOpenSslEvp68);

}  // namespace
}  // namespace mavo
