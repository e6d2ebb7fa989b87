#pragma once
// The discovered devices in order of first accepted answer.

#include "common/SPortRecord.h"

#include <cstddef>
#include <cstdint>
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
    // Bytes held for records and index, for checking that Clear gives them back.
    std::size_t CapacityBytes() const
    {
        return m_records.capacity() * sizeof(SPortRecord) + m_slots.capacity() * sizeof(Slot);
    }
    const SPortRecord& At(int index) const { return m_records[static_cast<std::size_t>(index)]; }
    bool Contains(int index) const { return index >= 0 && index < Size(); }

private:
    // Open addressing over record indexes: a lookup costs one or two probes of a flat array
    // however many devices answered. Records made equal by an address change share a key;
    // the lowest index among them is the first.
    struct Slot {
        std::uint32_t hash;
        std::int32_t index;  // -1: empty
    };
    static std::uint32_t HashOf(const SPortRecord& record);
    void Insert(std::uint32_t hash, int index);
    void Erase(int index);
    void Grow();

    std::vector<SPortRecord> m_records;
    std::vector<Slot> m_slots;  // a power of two in size, at most half full
};

}  // namespace mavo
