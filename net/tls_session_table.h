// The table of TLS sessions, one per socket, that both TLS implementations
// keep beside the sockets (PSocket's layout has no room for a session).
//
// Each session lives on the heap, so a pointer handed out stays valid while
// other threads add theirs; it stays valid until Take of that socket, which
// only the socket's own thread calls.  A count kept beside the list lets a
// plain connection's calls skip the lock while no session exists at all.
#ifndef PELKO_NET_TLS_SESSION_TABLE_H
#define PELKO_NET_TLS_SESSION_TABLE_H

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/socket_api.h"

namespace pelko::net {

// `Session` has a member `socket` (a platform::SocketHandle).
template <class Session>
class TlsSessionTable {
public:
    using List = std::vector<std::unique_ptr<Session>>;

    // The socket's session, or null.
    Session* Find(platform::SocketHandle socket) {
        if (count_.load(std::memory_order_acquire) == 0 || socket == platform::kInvalidSocket) return nullptr;
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& s : sessions_)
            if (s->socket == socket) return s.get();
        return nullptr;
    }

    // Enters a session; `prepare` runs first under the table's lock with the
    // sessions already there, for work that must see them and the new one
    // enter at once (a data connection taking its control connection's
    // ticket, say).
    template <class Prepare>
    void Add(std::unique_ptr<Session> session, Prepare prepare) {
        std::lock_guard<std::mutex> lock(mutex_);
        prepare(sessions_, *session);
        sessions_.push_back(std::move(session));
        count_.fetch_add(1, std::memory_order_release);
    }
    void Add(std::unique_ptr<Session> session) {
        Add(std::move(session), [](List&, Session&) {});
    }

    // Removes the socket's session and hands it to the caller; null when it
    // has none.
    std::unique_ptr<Session> Take(platform::SocketHandle socket) {
        // Most closed sockets never had a session: no lock for them.
        if (count_.load(std::memory_order_acquire) == 0 || socket == platform::kInvalidSocket) return nullptr;
        std::lock_guard<std::mutex> lock(mutex_);
        for (size_t i = 0; i < sessions_.size(); ++i) {
            if (sessions_[i]->socket != socket) continue;
            std::unique_ptr<Session> taken = std::move(sessions_[i]);
            sessions_.erase(sessions_.begin() + static_cast<long>(i));
            count_.fetch_sub(1, std::memory_order_release);
            return taken;
        }
        return nullptr;
    }

    // The checks every BeginTls makes first: a server name to check, and no
    // session on the socket yet.  False with the reason in `why`.
    bool MayBegin(platform::SocketHandle socket, const char* serverName, char* why, size_t whySize) {
        const char* refusal = serverName == nullptr || *serverName == '\0' ? "TLS needs the server's name"
                              : Find(socket) != nullptr                    ? "TLS already started"
                                                                           : nullptr;
        if (refusal != nullptr) std::snprintf(why, whySize, "%s", refusal);
        return refusal == nullptr;
    }

    // The session a handshake step continues, or null with "TLS not
    // started" in `why`.
    Session* FindStarted(platform::SocketHandle socket, char* why, size_t whySize) {
        Session* s = Find(socket);
        if (s == nullptr) std::snprintf(why, whySize, "TLS not started");
        return s;
    }

    // Runs `f` with every session under the table's lock; its result.
    template <class F>
    auto WithSessions(F f) {
        std::lock_guard<std::mutex> lock(mutex_);
        return f(sessions_);
    }

private:
    std::mutex mutex_;
    List sessions_;
    std::atomic<int> count_{0};
};

}  // namespace pelko::net

#endif
