#include "bench/foundation/sample_data.h"

#include <cstdint>
#include <cstring>

namespace {

// Own generator, so that the files are the same everywhere.
struct XorShift {
    uint64_t state = 0x9E3779B97F4A7C15ull;
    uint32_t next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<uint32_t>(state >> 16);
    }
};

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

} // namespace

std::vector<unsigned char> englishLikeText(size_t n)
{
    XorShift rng;
    std::vector<unsigned char> out;
    out.reserve(n + 64);
    size_t lineLength = 0;
    bool sentenceStart = true;
    while (out.size() < n) {
        // Frequent words come first in the list: a rough Zipf law.
        uint32_t r = rng.next();
        size_t index = static_cast<size_t>((static_cast<uint64_t>(r % 1000) * (r % 1000)) * kWordCount / 1000000);
        const char* word = kWords[index];
        size_t len = std::strlen(word);
        if (lineLength + len + 1 > 72) {
            out.push_back('\n');
            lineLength = 0;
        } else if (!out.empty()) {
            out.push_back(' ');
            ++lineLength;
        }
        for (size_t i = 0; i < len; ++i) {
            char c = word[i];
            if (i == 0 && sentenceStart && c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 0x20);
            out.push_back(static_cast<unsigned char>(c));
        }
        lineLength += len;
        sentenceStart = false;
        uint32_t p = rng.next() % 100;
        if (p < 7) {
            out.push_back('.');
            sentenceStart = true;
        } else if (p < 12) {
            out.push_back(',');
        }
        ++lineLength;
    }
    out.resize(n);
    return out;
}

std::vector<unsigned char> randomBytes(size_t n)
{
    XorShift rng;
    rng.state = 0xD1B54A32D192ED03ull;
    std::vector<unsigned char> out(n);
    for (auto& b : out)
        b = static_cast<unsigned char>(rng.next());
    return out;
}
