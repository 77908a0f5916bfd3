// Which text the engine works in on the calling thread: CP932 (the default)
// or UTF-8 (the UTF-8 text mode, set by each entry for its call).  The file
// services convert CP932 names to the system's form, while UTF-8 names are
// the system's form already on Linux and are read as UTF-8 on Windows; the
// Shift_JIS-aware searches of core/text.h see no double-byte characters in
// UTF-8 text (no ASCII byte is ever part of a UTF-8 sequence).
#ifndef PELKO_PLATFORM_THREAD_TEXT_H
#define PELKO_PLATFORM_THREAD_TEXT_H

namespace pelko::platform {

namespace detail {
// Read for every byte by the Shift_JIS-aware searches, so it is read
// inline: with the initial-exec model that is one load (one byte of the
// static TLS room that the loader keeps for libraries opened later).
#if defined(__ELF__)
__attribute__((tls_model("initial-exec")))
#endif
extern thread_local bool threadTextUtf8;
}  // namespace detail

void SetThreadTextUtf8(bool utf8);
inline bool ThreadTextUtf8() { return detail::threadTextUtf8; }

}  // namespace pelko::platform

#endif
