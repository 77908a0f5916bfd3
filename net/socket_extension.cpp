// The extension slots of PSocket objects (net/socket_extension.h).
#include "net/socket_extension.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace pelko::net {

namespace {

struct Entry {
    const PSocket* owner;
    const ExtensionKind* kind;
    void* state;
};

struct ExtensionTable {
    std::mutex mutex;
    std::vector<Entry> entries;  // few: one per protocol per object that has any
};

// Made on first use and never destroyed, so that a PSocket of static
// storage may still release its entries at exit.
ExtensionTable& Table() {
    static ExtensionTable* table = new ExtensionTable;
    return *table;
}

// Entries in the table: objects without any skip the lock while there are none.
std::atomic<int> gEntryCount{0};

// Takes the entries of `owner` (of `kind` only, when given) out of the table.
std::vector<Entry> TakeEntries(const PSocket& owner, const ExtensionKind* kind) {
    std::vector<Entry> taken;
    if (gEntryCount.load(std::memory_order_acquire) == 0) return taken;
    ExtensionTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    for (size_t i = 0; i < t.entries.size();) {
        const Entry& e = t.entries[i];
        if (e.owner == &owner && (kind == nullptr || e.kind == kind)) {
            taken.push_back(e);
            t.entries.erase(t.entries.begin() + static_cast<long>(i));
            gEntryCount.fetch_sub(1, std::memory_order_release);
        } else {
            ++i;
        }
    }
    return taken;
}

}  // namespace

void* FindExtension(const PSocket& owner, const ExtensionKind& kind) {
    if (gEntryCount.load(std::memory_order_acquire) == 0) return nullptr;
    ExtensionTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    for (const Entry& e : t.entries)
        if (e.owner == &owner && e.kind == &kind) return e.state;
    return nullptr;
}

void SetExtension(PSocket& owner, const ExtensionKind& kind, void* state) {
    for (const Entry& old : TakeEntries(owner, &kind)) old.kind->release(owner, old.state);
    if (state == nullptr) return;
    ExtensionTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.entries.push_back(Entry{&owner, &kind, state});
    gEntryCount.fetch_add(1, std::memory_order_release);
}

void NoteConnectionClosed(const PSocket& owner) {
    if (gEntryCount.load(std::memory_order_acquire) == 0) return;
    std::vector<Entry> current;
    {
        ExtensionTable& t = Table();
        std::lock_guard<std::mutex> lock(t.mutex);
        for (const Entry& e : t.entries)
            if (e.owner == &owner && e.kind->closed != nullptr) current.push_back(e);
    }
    // The states stay valid: only the owner's thread releases them.
    for (const Entry& e : current) e.kind->closed(e.state);
}

void ReleaseExtensions(PSocket& owner) {
    for (const Entry& e : TakeEntries(owner, nullptr)) e.kind->release(owner, e.state);
}

}  // namespace pelko::net
