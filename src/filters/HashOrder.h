// Putting many records in the order of a 64-bit hash of each: a long rule
// list is grouped this way more than once per load, and a radix sort of
// record numbers takes a fraction of a comparison sort's time and memory.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// The indexes 0 .. hashes.size()-1 with equal hashes side by side, in
// index order. Different hashes come in no meaningful order (by their low
// 32 bits first): callers group by hash, they do not search by it.
inline std::vector<uint32_t> orderByHash(const std::vector<uint64_t>& hashes) {
    size_t n = hashes.size();
    std::vector<uint32_t> order(n);
    for (size_t k = 0; k < n; ++k) order[k] = uint32_t(k);
    auto byHash = [&](uint32_t a, uint32_t b) { return hashes[a] < hashes[b]; };
    if (n < 4096) {  // below this the buckets cost more than they save
        std::stable_sort(order.begin(), order.end(), byHash);
        return order;
    }
    // Two stable passes of 16 bits put the low 32 bits in order...
    const unsigned kBits = 16;
    const size_t kBuckets = size_t(1) << kBits;
    std::vector<uint32_t> other(n);
    std::vector<uint32_t> count(kBuckets);
    for (unsigned shift = 0; shift < 32; shift += kBits) {
        std::fill(count.begin(), count.end(), 0u);
        for (uint32_t k : order) ++count[(hashes[k] >> shift) & (kBuckets - 1)];
        uint32_t at = 0;
        for (uint32_t& c : count) {
            uint32_t here = c;
            c = at;
            at += here;
        }
        for (uint32_t k : order) other[count[(hashes[k] >> shift) & (kBuckets - 1)]++] = k;
        order.swap(other);
    }
    // ...and the few runs that share them are put in full order.
    for (size_t run = 0; run < n;) {
        uint32_t low = uint32_t(hashes[order[run]]);
        size_t end = run + 1;
        while (end < n && uint32_t(hashes[order[end]]) == low) ++end;
        if (end - run > 1) std::stable_sort(order.begin() + long(run), order.begin() + long(end), byHash);
        run = end;
    }
    return order;
}
