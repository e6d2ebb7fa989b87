#include "scan/DeviceTable.h"

#include <algorithm>
#include <cstring>

namespace mavo {

bool IsSameDevice(const SPortRecord& a, const SPortRecord& b)
{
    return a.dwIp == b.dwIp && std::memcmp(a.byMac, b.byMac, sizeof a.byMac) == 0 && a.nDevicePort == b.nDevicePort;
}

DeviceTable::Key DeviceTable::KeyOf(const SPortRecord& record)
{
    std::uint64_t mac = 0;
    for (std::uint8_t byte : record.byMac)
        mac = (mac << 8) | byte;
    return {(std::uint64_t{record.dwIp} << 32) | static_cast<std::uint32_t>(record.nDevicePort), mac};
}

std::size_t DeviceTable::KeyHash::operator()(const Key& key) const
{
    // MAC addresses of one maker differ mostly in their low bytes; mix every bit in.
    std::uint64_t h = key.ipAndPorts * 0x9E3779B97F4A7C15ull ^ key.mac;
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
    return static_cast<std::size_t>(h);
}

int DeviceTable::Find(const SPortRecord& candidate) const
{
    const auto [first, last] = m_index.equal_range(KeyOf(candidate));
    if (first == last)
        return -1;
    return std::min_element(first, last, [](const auto& x, const auto& y) { return x.second < y.second; })->second;
}

int DeviceTable::Append(const SPortRecord& record)
{
    m_records.push_back(record);
    const int index = Size() - 1;
    m_index.emplace(KeyOf(record), index);
    return index;
}

void DeviceTable::SetIp(int index, std::uint32_t ip)
{
    SPortRecord& record = m_records[static_cast<std::size_t>(index)];
    const auto [first, last] = m_index.equal_range(KeyOf(record));
    m_index.erase(std::find_if(first, last, [index](const auto& entry) { return entry.second == index; }));
    record.dwIp = ip;
    m_index.emplace(KeyOf(record), index);
}

void DeviceTable::Clear()
{
    m_records.clear();
    m_index.clear();
}

}  // namespace mavo
