/*
 * Builds the benchmark inputs from a small seeded generator, with nothing taken from the clock or
 * the system. For text, one generator first makes up the vocabulary and then goes on to pick
 * words, line breaks and punctuation from it. The two stages share that state, so one draw more or
 * less in the first changes all the text after it. Random bytes come from a separate generator
 * with its own seed.
 */
#include "bench/foundation/sample_data.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

// Own generator, so that the files are the same everywhere.
struct XorShift {
    // Must not be zero: shifts and exclusive-ors of zero give zero, and the generator would stay
    // there.
    uint64_t state = 0x9E3779B97F4A7C15ull;
    uint32_t next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // Returns bits 16 to 47 of the state; the cast drops those above.
        return static_cast<uint32_t>(state >> 16);
    }
};

// The order matters: a word's place is its frequency rank in the text, so "the" at index 0 comes
// up most often.
const char* const kWords[] = {
    "the", "of", "and", "to", "a", "in", "is", "it", "you", "that", "he", "was", "for", "on", "are", "with",
    "as", "his", "they", "be", "at", "one", "have", "this", "from", "or", "had", "by", "not", "word", "but",
    "what", "some", "we", "can", "out", "other", "were", "all", "there", "when", "up", "use", "your", "how",
    "said", "an", "each", "she", "which", "do", "their", "time", "if", "will", "way", "about", "many", "then",
    "them", "write", "would", "like", "so", "these", "her", "long", "make", "thing", "see", "him", "two",
    "has", "look", "more", "day", "could", "go", "come", "did", "number", "sound", "no", "most", "people",
    "my", "over", "know", "water", "than", "call", "first", "who", "may", "down", "side", "been", "now",
    "find", "any", "new", "work", "part", "take", "get", "place", "made", "live", "where", "after", "back",
    "little", "only", "round", "man", "year", "came", "show", "every", "good", "me", "give", "our", "under",
    "name", "very", "through", "just", "form", "sentence", "great", "think", "say", "help", "low", "line",
    "differ", "turn", "cause", "much", "mean", "before", "move", "right", "boy", "old", "too", "same", "tell",
    "does", "set", "three", "want", "air", "well", "also", "play", "small", "end", "put", "home", "read",
    "hand", "port", "large", "spell", "add", "even", "land", "here", "must", "big", "high", "such", "follow",
    "act", "why", "ask", "men", "change", "went", "light", "kind", "off", "need", "house", "picture", "try",
    "us", "again", "animal", "point", "mother", "world", "near", "build", "self", "earth", "father", "head",
    "stand", "own", "page", "should", "country", "found", "answer", "school", "grow", "study", "still",
    "learn", "plant", "cover", "food", "sun", "four", "between", "state", "keep", "eye", "never", "last",
    "let", "thought", "city", "tree", "cross", "farm", "hard", "start", "might", "story", "saw", "far", "sea",
    "draw", "left", "late", "run", "while", "press", "close", "night", "real", "life", "few", "north",
    "firmware", "device", "update", "version", "signal", "audio", "interface", "channel", "buffer", "clock",
};
constexpr size_t kWordCount = sizeof kWords / sizeof kWords[0];

// Thousands of further words made of English-like syllables, so that the
// vocabulary is as wide as running English text and not just its top words.
std::vector<std::string> vocabulary(XorShift& rng)
{
    static const char* const kOnsets[] = {"b", "c", "d", "f", "g", "h", "l", "m", "n", "p", "r", "s", "t", "v",
                                          "w", "br", "ch", "cl", "cr", "dr", "fl", "gr", "pl", "pr", "sh", "sp",
                                          "st", "str", "th", "tr", ""};
    static const char* const kVowels[] = {"a", "e", "i", "o", "u", "ea", "ou", "ai", "ie", "y", "ee", "oo"};
    static const char* const kCodas[] = {"", "", "n", "r", "s", "t", "l", "nd", "st", "ng", "ck", "m", "rt", "ll"};
    static const char* const kEndings[] = {"", "", "", "s", "ed", "ing", "er", "ly", "tion", "ment", "ness", "al"};
    std::vector<std::string> words(kWords, kWords + kWordCount);
    // Tops the fixed list up to 6000 words. Made-up words are not checked for repeats, so one may
    // occur twice under different ranks.
    while (words.size() < 6000) {
        std::string w;
        // One to three syllables: a draw of 7 gives 1 + 7 % 3 = 2.
        uint32_t syllables = 1 + rng.next() % 3;
        for (uint32_t i = 0; i < syllables; ++i) {
            w += kOnsets[rng.next() % (sizeof kOnsets / sizeof kOnsets[0])];
            w += kVowels[rng.next() % (sizeof kVowels / sizeof kVowels[0])];
            w += kCodas[rng.next() % (sizeof kCodas / sizeof kCodas[0])];
        }
        // One ending for the whole word, after its last syllable: "pl", "ai", "n" and "ed" make
        // "plained".
        w += kEndings[rng.next() % (sizeof kEndings / sizeof kEndings[0])];
        words.push_back(w);
    }
    return words;
}

} // namespace

std::vector<unsigned char> englishLikeText(size_t n)
{
    XorShift rng;
    const std::vector<std::string> words = vocabulary(rng);
    std::vector<unsigned char> out;
    // The loop may run past n by part of a word and its mark. The longest word possible has 25
    // letters, so 64 spare bytes avoid a reallocation.
    out.reserve(n + 64);
    size_t lineLength = 0;
    bool sentenceStart = true;
    const double logCount = std::log(static_cast<double>(words.size()));
    while (out.size() < n) {
        // Word ranks follow Zipf's law: rank r comes with a weight of 1 / r.
        double u = (rng.next() % 1000000) / 1000000.0;
        // Spreads u evenly over the logarithm of the rank. With 6000 words, u = 0 gives index 0
        // and u = 0.5 gives 77 - 1 = 76; index 0 takes ln 2 / ln 6000, about 8% of the draws. The
        // exponential is at least 1, so the subtraction cannot wrap.
        size_t index = static_cast<size_t>(std::exp(u * logCount)) - 1;
        const std::string& word = words[index < words.size() ? index : words.size() - 1];
        // The newline stands in for the space between words. At a count of 66, a word of 5 letters
        // still fits (72), while one of 6 starts a new line.
        if (lineLength + word.size() + 1 > 72) {
            out.push_back('\n');
            lineLength = 0;
        } else if (!out.empty()) {
            out.push_back(' ');
            ++lineLength;
        }
        for (size_t i = 0; i < word.size(); ++i) {
            char c = word[i];
            // Capital and small ASCII letters lie 0x20 apart: 'a' is 0x61 and 'A' is 0x41.
            if (i == 0 && sentenceStart && c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 0x20);
            out.push_back(static_cast<unsigned char>(c));
        }
        lineLength += word.size();
        sentenceStart = false;
        // A single draw decides the mark: 0 to 6 a full stop, 7 to 11 a comma, and the other 88 in
        // 100 nothing.
        uint32_t p = rng.next() % 100;
        if (p < 7) {
            out.push_back('.');
            sentenceStart = true;
        } else if (p < 12) {
            out.push_back(',');
        }
        // Added whether or not a mark was written, so the count is an upper bound on the line's
        // real length.
        ++lineLength;
    }
    // Cuts to exactly n bytes, perhaps in the middle of a word.
    out.resize(n);
    return out;
}

std::vector<unsigned char> randomBytes(size_t n)
{
    XorShift rng;
    // Replaces the default seed, so these bytes do not start from the same state as the text's
    // draws.
    rng.state = 0xD1B54A32D192ED03ull;
    std::vector<unsigned char> out(n);
    // Takes one generator step per byte and keeps the low 8 bits of the result.
    for (auto& b : out)
        b = static_cast<unsigned char>(rng.next());
    return out;
}
