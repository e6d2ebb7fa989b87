#pragma once
// The discovered devices in order of first accepted answer.

#include "ports/SPortRecord.h"

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace mavo {

// Same address, same MAC, same port count; name and other fields do not count.
bool IsSameDevice(const SPortRecord& a, const SPortRecord& b);

class DeviceTable {
public:
    // Index of the first record that IsSameDevice with the candidate, or -1.
    int Find(const SPortRecord& candidate) const;
    // Appends and answers the new record's index.
    int Append(const SPortRecord& record);
    void SetIp(int index, std::uint32_t ip);
    void Clear();

    int Size() const { return static_cast<int>(m_records.size()); }
    const SPortRecord& At(int index) const { return m_records[static_cast<std::size_t>(index)]; }
    bool Contains(int index) const { return index >= 0 && index < Size(); }

private:
    struct Key {
        std::uint64_t ipAndPorts;
        std::uint64_t mac;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const;
    };
    static Key KeyOf(const SPortRecord& record);

    std::vector<SPortRecord> m_records;
    // Lets a lookup cost the same however many devices answered; records that became
    // equal through an address change share a key, and the lowest index is the first.
    std::unordered_multimap<Key, int, KeyHash> m_index;
};

}  // namespace mavo
