/*
 * Keeps records in a vector in arrival order and finds equal ones through a hash table of their
 * indexes with linear probing. The hash is computed from the stored record, so an address that is
 * already in the table may change only through SetIp, which moves the slot along with it. Append
 * does not look for duplicates; a caller that wants none calls Find first.
 */
#include "scan/DeviceTable.h"

#include <algorithm>
#include <cstring>

namespace mavo {

bool IsSameDevice(const SPortRecord& a, const SPortRecord& b)
{
    return a.dwIp == b.dwIp && std::memcmp(a.byMac, b.byMac, sizeof a.byMac) == 0 && a.nDevicePort == b.nDevicePort;
}

// Equal records must hash equally, so this may read only fields that IsSameDevice compares.
std::uint32_t DeviceTable::HashOf(const SPortRecord& record)
{
    std::uint64_t mac = 0;
    for (std::uint8_t byte : record.byMac)
        mac = (mac << 8) | byte;
    // MAC addresses of one maker differ mostly in their low bytes: mix every bit in.
    std::uint64_t h = ((std::uint64_t{record.dwIp} << 32) | static_cast<std::uint32_t>(record.nDevicePort));
    h = (h * 0x9E3779B97F4A7C15ull) ^ mac;
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
    return static_cast<std::uint32_t>(h);
}

int DeviceTable::Find(const SPortRecord& candidate) const
{
    if (m_slots.empty())
        return -1;
    const std::uint32_t hash = HashOf(candidate);
    const std::size_t mask = m_slots.size() - 1;
    int first = -1;
    // The scan ends at an empty slot, which half-full tables always have. It cannot stop at the
    // first match: after SetIp a higher index may sit earlier in the run than a lower one.
    for (std::size_t i = hash & mask; m_slots[i].index >= 0; i = (i + 1) & mask) {
        const Slot& slot = m_slots[i];
        if (slot.hash == hash && (first < 0 || slot.index < first) && IsSameDevice(At(slot.index), candidate))
            first = slot.index;
    }
    return first;
}

int DeviceTable::Append(const SPortRecord& record)
{
    m_records.push_back(record);
    const int index = Size() - 1;
    // The 33rd record makes 66 > 64 and doubles the table. Grow re-inserts every record, the new
    // one included, so Insert must not run as well.
    if (2 * m_records.size() > m_slots.size())
        Grow();
    else
        Insert(HashOf(record), index);
    return index;
}

void DeviceTable::SetIp(int index, std::uint32_t ip)
{
    // Must come before the address changes, because Erase recomputes the old hash to find the
    // slot.
    Erase(index);
    m_records[static_cast<std::size_t>(index)].dwIp = ip;
    Insert(HashOf(At(index)), index);
}

void DeviceTable::Clear()
{
    // Released, not only emptied: a flood of forged answers must not keep its memory.
    std::vector<SPortRecord>().swap(m_records);
    std::vector<Slot>().swap(m_slots);
}

void DeviceTable::Insert(std::uint32_t hash, int index)
{
    const std::size_t mask = m_slots.size() - 1;
    std::size_t i = hash & mask;
    while (m_slots[i].index >= 0)
        i = (i + 1) & mask;
    m_slots[i] = {hash, index};
}

void DeviceTable::Erase(int index)
{
    const std::size_t mask = m_slots.size() - 1;
    std::size_t hole = HashOf(At(index)) & mask;
    while (m_slots[hole].index != index)
        hole = (hole + 1) & mask;
    // Shift later members of the probe run back, so no lookup stops early at the hole.
    for (std::size_t next = (hole + 1) & mask; m_slots[next].index >= 0; next = (next + 1) & mask) {
        const std::size_t home = m_slots[next].hash & mask;
        // An entry may move only if its probe path passes the hole. With hole 5 and next 7, home 5
        // moves but home 6 stays, as a lookup starting at 6 would miss slot 5. The second case is
        // the run that wraps past the table's end.
        const bool homeOutsideGap = hole <= next ? (home <= hole || home > next) : (home <= hole && home > next);
        if (homeOutsideGap) {
            m_slots[hole] = m_slots[next];
            hole = next;
        }
    }
    m_slots[hole] = {0, -1};
}

void DeviceTable::Grow()
{
    // Old slots are discarded, since each position depends on the mask.
    m_slots.assign(std::max<std::size_t>(64, m_slots.size() * 2), Slot{0, -1});
    for (int index = 0; index < Size(); ++index)
        Insert(HashOf(At(index)), index);
}

}  // namespace mavo
