// Codes one file to standard output, so that the codecs can be timed as
// whole processes beside command-line peers.
//   foundation_codec lzw-encode|lzw-decode|uu-encode|uu-decode FILE
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/XCodecLZW.h"
#include "foundation/ZRByteBuffer.h"

namespace {

// The file's bytes mapped in place rather than copied into a zeroed vector;
// an empty file maps to nothing.
struct MappedFile {
    unsigned char* data = nullptr;
    size_t size = 0;
};

bool mapFile(const char* path, MappedFile* out)
{
    int fd = open(path, O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        if (fd >= 0)
            close(fd);
        return false;
    }
    out->size = static_cast<size_t>(st.st_size);
    if (out->size > 0) {
        // Read only: the coders never write their input, and a writable
        // private mapping would copy every page as it is populated.
        void* at = mmap(nullptr, out->size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (at == MAP_FAILED) {
            close(fd);
            return false;
        }
        out->data = static_cast<unsigned char*>(at);
    }
    close(fd);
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
        std::fprintf(stderr, "usage: %s lzw-encode|lzw-decode|uu-encode|uu-decode FILE\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    MappedFile data;
    if (!mapFile(argv[2], &data)) {
        std::perror(argv[2]);
        return 1;
    }
    ZRByteBuffer input(data.data, data.size);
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
