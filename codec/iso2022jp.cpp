// Shift_JIS to ISO-2022-JP.  Output is gathered in a local block and handed
// to the caller's PCStr in large pieces: the conversion runs over whole mail
// bodies, and a call per byte would dominate its cost.
#include "codec/iso2022jp.h"

#include <cstring>

#include "core/text_growth.h"
#include "core/text.h"
#include "pelko.h"

namespace pelko {

namespace {

// JIS X 0208 forms of the half-width katakana 0xA0-0xDF.
constexpr uint16_t kHalfKana[64] = {
    0x2121, 0x2123, 0x2156, 0x2157, 0x2122, 0x2126, 0x2572, 0x2521,  // A0-A7
    0x2523, 0x2525, 0x2527, 0x2529, 0x2563, 0x2565, 0x2567, 0x2543,  // A8-AF
    0x213C, 0x2522, 0x2524, 0x2526, 0x2528, 0x252A, 0x252B, 0x252D,  // B0-B7
    0x252F, 0x2531, 0x2533, 0x2535, 0x2537, 0x2539, 0x253B, 0x253D,  // B8-BF
    0x253F, 0x2541, 0x2544, 0x2546, 0x2548, 0x254A, 0x254B, 0x254C,  // C0-C7
    0x254D, 0x254E, 0x254F, 0x2552, 0x2555, 0x2558, 0x255B, 0x255E,  // C8-CF
    0x255F, 0x2560, 0x2561, 0x2562, 0x2564, 0x2566, 0x2568, 0x2569,  // D0-D7
    0x256A, 0x256B, 0x256C, 0x256D, 0x256F, 0x2573, 0x212B, 0x212C,  // D8-DF
};

struct KanaPair {
    unsigned char kana;
    uint16_t jis;
};

// A kana followed by the voiced mark 0xDE.
constexpr KanaPair kVoiced[] = {
    {0xB3, 0x2574}, {0xB6, 0x252C}, {0xB7, 0x252E}, {0xB8, 0x2530}, {0xB9, 0x2532},
    {0xBA, 0x2534}, {0xBB, 0x2536}, {0xBC, 0x2538}, {0xBD, 0x253A}, {0xBE, 0x253C},
    {0xBF, 0x253E}, {0xC0, 0x2540}, {0xC1, 0x2542}, {0xC2, 0x2545}, {0xC3, 0x2547},
    {0xC4, 0x2549}, {0xCA, 0x2550}, {0xCB, 0x2553}, {0xCC, 0x2556}, {0xCD, 0x2559},
    {0xCE, 0x255C},
};
// A kana followed by the semi-voiced mark 0xDF.
constexpr KanaPair kSemiVoiced[] = {
    {0xCA, 0x2551}, {0xCB, 0x2554}, {0xCC, 0x2557}, {0xCD, 0x255A}, {0xCE, 0x255D},
};

template <size_t N>
bool FindPair(const KanaPair (&table)[N], unsigned char kana, uint16_t* out) {
    for (const KanaPair& pair : table) {
        if (pair.kana == kana) {
            *out = pair.jis;
            return true;
        }
    }
    return false;
}

// Trail bytes of Shift_JIS start at 0x40: a lead byte before a smaller byte
// (a control character, a line end, a digit) is not the start of a character.
constexpr unsigned kLowestTrail = 0x40;


}  // namespace

uint16_t SjisToJis(unsigned code) {
    unsigned lead = (code >> 8) & 0xFF;
    unsigned trail = code & 0xFF;
    unsigned row = lead <= 0x9F ? 2 * (lead - 0x71) + 1 : 2 * (lead - 0xB1) + 1;
    unsigned t = trail > 0x7F ? trail - 1 : trail;
    unsigned column;
    if (t >= 0x9E) {
        row += 1;
        column = t - 0x7D;
    } else {
        column = t - 0x1F;
    }
    return static_cast<uint16_t>(row * 256 + column);
}

int HalfKanaToJis(uint16_t* out, const char* text) {
    unsigned char c = static_cast<unsigned char>(text[0]);
    if (c < 0xA0 || c > 0xDF) return 0;
    unsigned char mark = static_cast<unsigned char>(text[1]);
    if (mark == 0xDE && FindPair(kVoiced, c, out)) return 2;
    if (mark == 0xDF && FindPair(kSemiVoiced, c, out)) return 2;
    *out = kHalfKana[c - 0xA0];
    return 1;
}

int ToIso2022Jp(const char* text, PCStr& out) {
    if (text == nullptr) return 0;
    static const char kToJis[3] = {0x1B, '$', 'B'};
    static const char kToAscii[3] = {0x1B, '(', 'B'};
    char block[16384];
    // Room for the longest step (an escape and one character) is kept at the
    // end of the block.
    const int limit = static_cast<int>(sizeof block) - 8;
    int n = 0;
    bool jis = false;
    int count = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        if (n > limit) {
            ReserveRoom(out, static_cast<size_t>(n));
            out.Add(block, n);
            n = 0;
        }
        unsigned c = *p;
        if (c < 0x80) {
            if (jis) {
                std::memcpy(block + n, kToAscii, 3);
                n += 3;
                jis = false;
            }
            // A run of ASCII bytes (control characters and line ends included).
            do {
                block[n++] = static_cast<char>(c);
                c = *++p;
            } while (c != 0 && c < 0x80 && n <= limit);
            continue;
        }
        uint16_t code = 0;
        int taken = 0;
        if (IsShiftJisLeadByte(static_cast<int>(c))) {
            if (p[1] == 0) break;  // no trail byte: the text ends here
            if (p[1] >= kLowestTrail) {
                code = SjisToJis((c << 8) | p[1]);
                taken = 2;
            }
        } else {
            taken = HalfKanaToJis(&code, reinterpret_cast<const char*>(p));
        }
        if (taken == 0) {
            // Bytes that ISO-2022-JP cannot carry (0x80, 0xFD-0xFF, a lead
            // byte without a trail byte) become blanks.
            if (jis) {
                std::memcpy(block + n, kToAscii, 3);
                n += 3;
                jis = false;
            }
            block[n++] = ' ';
            ++p;
            continue;
        }
        if (!jis) {
            std::memcpy(block + n, kToJis, 3);
            n += 3;
            jis = true;
        }
        block[n++] = static_cast<char>(code >> 8);
        block[n++] = static_cast<char>(code & 0xFF);
        p += taken;
        ++count;
    }
    if (jis) {
        std::memcpy(block + n, kToAscii, 3);
        n += 3;
    }
    ReserveRoom(out, static_cast<size_t>(n));
    out.Add(block, n);
    return count;
}

}  // namespace pelko
