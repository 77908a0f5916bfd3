// The host look-ups of the POSIX layer (event_loop.h): each runs on a thread
// of its own and ends with a message to the window that asked for it, unless
// it was cancelled first.  The table of requests has its own mutex; it is
// created on first use and never destroyed, so module unload code may still
// use it.
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "platform/event_loop.h"
#include "platform/event_window_registry.h"
#include "platform/system_address.h"

namespace pelko::platform {

namespace {

struct LookupRequest {
    std::mutex mutex;
    bool finished = false;  // delivered or cancelled
    WindowHandle window;
    unsigned message;
    char* buffer;
};

struct LookupTable {
    std::mutex mutex;
    std::unordered_map<uintptr_t, std::shared_ptr<LookupRequest>> requests;
    uintptr_t next = 1;
};

LookupTable& Lookups() {
    static LookupTable* table = new LookupTable;
    return *table;
}

int LookupError(int eai) {
    switch (eai) {
        case EAI_NONAME: return kErrHostNotFound;
        case EAI_AGAIN: return kErrTryAgain;
#ifdef EAI_NODATA
        case EAI_NODATA: return kErrNoData;
#endif
#ifdef EAI_ADDRFAMILY
        case EAI_ADDRFAMILY: return kErrNoData;
#endif
        case EAI_MEMORY: return kErrNoBuffers;
        default: return kErrNoRecovery;
    }
}

int ResolveName(const std::string& name, HostEntry& entry) {
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* result = nullptr;
    int r = getaddrinfo(name.c_str(), nullptr, &hints, &result);
    if (r != 0) return LookupError(r);
    const char* canonical = name.c_str();
    for (addrinfo* a = result; a != nullptr; a = a->ai_next) {
        if (a->ai_canonname != nullptr && canonical == name.c_str()) canonical = a->ai_canonname;
        if (entry.addressLength == 0 && a->ai_family == AF_INET && a->ai_addr != nullptr) {
            entry.address = reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
            entry.addressLength = 4;
        }
    }
    std::snprintf(entry.name, sizeof entry.name, "%s", canonical);
    freeaddrinfo(result);
    return 0;
}

int ResolveAddress(uint32_t address, HostEntry& entry) {
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address;
    char host[NI_MAXHOST];
    int r = getnameinfo(reinterpret_cast<sockaddr*>(&a), sizeof a, host, sizeof host, nullptr, 0, NI_NAMEREQD);
    if (r != 0) return LookupError(r);
    entry.address = address;
    entry.addressLength = 4;
    std::snprintf(entry.name, sizeof entry.name, "%.1015s", host);
    return 0;
}

// Every address of a name, in the system's preferred order.
int ResolveAllAddresses(const std::string& name, AddressList& list) {
    int r = detail::LookUpAllAddresses(name.c_str(), list);
    return r == 0 ? 0 : LookupError(r);
}

int ResolveNameOf(const NetAddress& address, HostEntry& entry) {
    if (address.family == 4) {
        uint32_t v4;
        std::memcpy(&v4, address.bytes, 4);
        return ResolveAddress(v4, entry);
    }
    if (address.family != 6) return kErrNoData;
    int r = detail::NameOfIpv6(address, entry);
    return r == 0 ? 0 : LookupError(r);
}

template <typename Result>
void Deliver(uintptr_t handle, const std::shared_ptr<LookupRequest>& request, const Result& entry, int error) {
    {
        std::lock_guard<std::mutex> lock(request->mutex);
        if (!request->finished) {
            request->finished = true;
            std::memcpy(request->buffer, &entry, sizeof entry);
            PostWindowMessage(request->window, request->message, handle,
                              MakeEventWord(sizeof entry, static_cast<unsigned>(error)));
        }
    }
    LookupTable& t = Lookups();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.requests.erase(handle);
}

template <typename Result = HostEntry, typename Resolve>
uintptr_t StartLookup(WindowHandle window, unsigned message, char* buffer, int bufferLength, Resolve resolve) {
    if (buffer == nullptr || bufferLength < static_cast<int>(sizeof(Result))) {
        SetLastSocketError(kErrNoBuffers);
        return 0;
    }
    if (!HasEventWindow(window)) {
        SetLastSocketError(kErrInvalid);
        return 0;
    }
    auto request = std::make_shared<LookupRequest>();
    request->window = window;
    request->message = message;
    request->buffer = buffer;
    uintptr_t handle;
    {
        LookupTable& t = Lookups();
        std::lock_guard<std::mutex> lock(t.mutex);
        handle = t.next++;
        t.requests[handle] = request;
    }
    try {
        std::thread([handle, request, resolve]() {
            Result entry{};
            int error = resolve(entry);
            Deliver(handle, request, entry, error);
        }).detach();
    } catch (...) {
        LookupTable& t = Lookups();
        std::lock_guard<std::mutex> lock(t.mutex);
        t.requests.erase(handle);
        SetLastSocketError(kErrNoBuffers);
        return 0;
    }
    return handle;
}

}  // namespace

namespace {
std::atomic<NameResolver> g_nameResolver{nullptr};
}

void SetNameResolver(NameResolver resolver) { g_nameResolver.store(resolver); }

uintptr_t AsyncLookupByName(WindowHandle window, unsigned message, const char* name, char* buffer,
                            int bufferLength) {
    std::string host = name != nullptr ? name : "";
    NameResolver resolver = g_nameResolver.load();
    return StartLookup(window, message, buffer, bufferLength, [host, resolver](HostEntry& entry) {
        if (host.empty()) return static_cast<int>(kErrHostNotFound);
        if (resolver != nullptr) return resolver(host.c_str(), &entry);
        return ResolveName(host, entry);
    });
}

uintptr_t AsyncLookupByAddress(WindowHandle window, unsigned message, uint32_t address, char* buffer,
                               int bufferLength) {
    return StartLookup(window, message, buffer, bufferLength,
                       [address](HostEntry& entry) { return ResolveAddress(address, entry); });
}

namespace {
std::atomic<AddressResolver> g_addressResolver{nullptr};
}

void SetAddressResolver(AddressResolver resolver) { g_addressResolver.store(resolver); }

uintptr_t AsyncLookupAddresses(WindowHandle window, unsigned message, const char* name, AddressList* list) {
    std::string host = name != nullptr ? name : "";
    AddressResolver resolver = g_addressResolver.load();
    NameResolver nameResolver = g_nameResolver.load();
    return StartLookup<AddressList>(
        window, message, reinterpret_cast<char*>(list), list != nullptr ? static_cast<int>(sizeof *list) : 0,
        [host, resolver, nameResolver](AddressList& found) {
            return detail::ResolveAddressList(host, resolver, nameResolver, found, ResolveAllAddresses);
        });
}

uintptr_t AsyncLookupNameOf(WindowHandle window, unsigned message, const NetAddress& address, char* buffer,
                            int bufferLength) {
    return StartLookup(window, message, buffer, bufferLength,
                       [address](HostEntry& entry) { return ResolveNameOf(address, entry); });
}

int CancelAsyncRequest(uintptr_t request) {
    std::shared_ptr<LookupRequest> r;
    {
        LookupTable& t = Lookups();
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.requests.find(request);
        if (it == t.requests.end()) return kErrInvalid;
        r = it->second;
        t.requests.erase(it);
    }
    std::lock_guard<std::mutex> lock(r->mutex);
    if (r->finished) return kErrInvalid;
    r->finished = true;
    return 0;
}

}  // namespace pelko::platform
