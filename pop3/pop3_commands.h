// The commands of PPOP3's COMMAND field: one table, read alike by the
// request check, the session's dispatch and the pelko tool, and one ASCII
// case-blind match of a command against its words (no locale takes part).
// Header-only, since the tool links the engine only through its exports.
#ifndef PELKO_POP3_POP3_COMMANDS_H
#define PELKO_POP3_POP3_COMMANDS_H

#include <cstddef>

#include "core/ascii.h"
#include "pelko.h"

namespace pelko::pop3 {

// The keywords of the command table.
enum class Keyword {
    None = -1,
    Stat, List, SaveAll, SaveAllDelete, Uidl, Size, SaveRange, SavdRange, DeleRange, DeluList,
};

// What may follow a command's word: nothing; a range, after a space
// ("LIST 3-5"); or a range or identifiers that must be given.
enum class Argument { None, Optional, Required };

struct CommandEntry {
    const char* word;
    Keyword keyword;
    Argument argument;
};

// In the order of the engine's checks: the first entry that a command
// begins with is taken, so "SAVEALL" comes before "SAVEALLD".
inline constexpr CommandEntry kCommandTable[] = {
    {PELKO_POP3_STAT, Keyword::Stat, Argument::None},
    {PELKO_POP3_LIST, Keyword::List, Argument::Optional},
    {PELKO_POP3_SAVEALL, Keyword::SaveAll, Argument::None},
    {PELKO_POP3_SAVEALLD, Keyword::SaveAllDelete, Argument::None},
    {PELKO_POP3_UIDL, Keyword::Uidl, Argument::Optional},
    {PELKO_POP3_SIZE, Keyword::Size, Argument::Optional},
    {PELKO_POP3_SAVE, Keyword::SaveRange, Argument::Required},
    {PELKO_POP3_SAVD, Keyword::SavdRange, Argument::Required},
    {PELKO_POP3_DELE, Keyword::DeleRange, Argument::Required},
    {PELKO_POP3_DELU, Keyword::DeluList, Argument::Required},
};

// How `command` begins with `word` (any ASCII case): not at all, as the
// whole command, followed by a space, or followed by other text.
enum class WordMatch { No, Whole, Space, Longer };

inline WordMatch MatchWord(const char* command, const char* word) {
    size_t i = 0;
    for (; word[i] != '\0'; ++i)
        if (command[i] == '\0' || LowerAscii(static_cast<unsigned char>(command[i])) !=
                                      LowerAscii(static_cast<unsigned char>(word[i])))
            return WordMatch::No;
    return command[i] == '\0' ? WordMatch::Whole : command[i] == ' ' ? WordMatch::Space : WordMatch::Longer;
}

}  // namespace pelko::pop3

#endif
