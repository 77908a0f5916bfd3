/*
 * Both functions work on one process-wide table under its mutex: a search copies a fresh name out,
 * a store refills the address's own slot or takes the next in turn. Expired entries are skipped,
 * not erased.
 */
#include "net/local_name.h"

#include <cstring>
#include <mutex>
#include <string>

#include "platform/clock.h"

namespace pelko::net {

namespace {

// A machine uses few local addresses: a small table, replaced round-robin.
struct Entry {
    platform::NetAddress address;
    uint64_t keptAt = 0;
    std::string name;
    bool used = false;
};
constexpr int kEntries = 8;

struct Table {
    std::mutex mutex;
    Entry entries[kEntries];
    int next = 0;
};

Table& Names() {
    static Table* table = new Table;  // never destroyed: callers may run during exit
    return *table;
}

}  // namespace

bool FindLocalName(const platform::NetAddress& address, char* out, size_t size) {
    if (out == nullptr || size == 0) return false;
    Table& t = Names();
    std::lock_guard<std::mutex> lock(t.mutex);
    const uint64_t now = platform::MonotonicMs();
    for (const Entry& e : t.entries) {
        // Stores stamp keptAt under this same lock, so `now` is not earlier and the unsigned
        // difference cannot wrap. An age of exactly 60000 ms still counts as fresh.
        if (!e.used || !platform::SameHost(e.address, address) || now - e.keptAt > kLocalNameKeepMs) continue;
        // With size 4, "host" is cut to "hos" plus the terminator.
        size_t n = e.name.size() < size - 1 ? e.name.size() : size - 1;
        std::memcpy(out, e.name.data(), n);
        out[n] = '\0';
        return true;
    }
    return false;
}

void KeepLocalName(const platform::NetAddress& address, const char* name) {
    if (name == nullptr || *name == '\0') return;
    Table& t = Names();
    std::lock_guard<std::mutex> lock(t.mutex);
    Entry* slot = nullptr;
    // Expired entries match too, which keeps one slot per host.
    for (Entry& e : t.entries)
        if (e.used && platform::SameHost(e.address, address)) slot = &e;
    if (slot == nullptr) {
        // A ninth distinct address overwrites slot 0.
        slot = &t.entries[t.next];
        t.next = (t.next + 1) % kEntries;
    }
    slot->address = address;
    slot->keptAt = platform::MonotonicMs();
    slot->name = name;
    slot->used = true;
}

}  // namespace pelko::net
