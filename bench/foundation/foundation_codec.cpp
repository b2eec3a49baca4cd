// Codes one file to standard output, so that the codecs can be timed as
// whole processes beside command-line peers; also writes the benchmark's
// input files.
//   foundation_codec lzw-encode|lzw-decode|uu-encode|uu-decode FILE
//   foundation_codec gen-text|gen-random BYTES
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/foundation/sample_data.h"
#include "foundation/XCodecLZW.h"
#include "foundation/ZRByteBuffer.h"

namespace {

bool readFile(const char* path, std::vector<unsigned char>* out)
{
    int fd = open(path, O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0)
        return false;
    out->resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < out->size()) {
        ssize_t n = read(fd, out->data() + done, out->size() - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    out->resize(done);
    return true;
}

void writeOut(const unsigned char* data, size_t n)
{
    while (n > 0) {
        ssize_t done = write(STDOUT_FILENO, data, n);
        if (done <= 0)
            return;
        data += done;
        n -= static_cast<size_t>(done);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s lzw-encode|lzw-decode|uu-encode|uu-decode FILE | gen-text|gen-random BYTES\n",
                     argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    if (mode == "gen-text" || mode == "gen-random") {
        size_t n = std::strtoul(argv[2], nullptr, 10);
        std::vector<unsigned char> data = mode == "gen-text" ? englishLikeText(n) : randomBytes(n);
        writeOut(data.data(), data.size());
        return 0;
    }
    std::vector<unsigned char> data;
    if (!readFile(argv[2], &data)) {
        std::perror(argv[2]);
        return 1;
    }
    ZRByteBuffer input(data.data(), data.size());
    ZRByteBuffer output;
    if (mode == "lzw-encode") {
        XCodecLZW codec;
        if (!codec.encode(input, output))
            return 1;
    } else if (mode == "lzw-decode") {
        XCodecLZW codec;
        codec.decode(input, output);
    } else if (mode == "uu-encode") {
        output.uuEncode(input);
    } else if (mode == "uu-decode") {
        output.uuDecode(input);
    } else {
        std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
        return 2;
    }
    writeOut(output.getBuffer(), output.getWritePosition());
    return 0;
}
