// The decoder's work on a file of many small text chunks: what it allocates (and so copies)
// grows with the file, not with the square of the number of chunks. The bytes are counted
// through this program's own operator new, which is why it is a test program of its own.
#include "PngBuilder.h"
#include "png/PNG.h"

#include "image/Streams.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<uint64_t> allocated{0};

} // namespace

// Not inlined: seen through, the pairing of this operator new with free() in the deletes
// looks to the compiler like memory freed by the wrong function.
[[gnu::noinline]] void* operator new(std::size_t size) {
    allocated += size;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

TEST(PngTextWork, ManySmallCommentsCostMemoryInProportionToTheFile) {
    constexpr int kChunks = 10000;
    std::vector<PngChunk> chunks = {Ihdr(1, 1, 8, 0)};
    std::string expected;
    for (int i = 0; i < kChunks; ++i) {
        const std::string line = "line " + std::to_string(100000 + i);
        chunks.push_back({"tEXt", Text(std::string("Comment", 8) + line)});
        expected += (i == 0 ? "" : "\r\n") + line + "\r\n";
    }
    chunks.push_back({"IDAT", Deflate(UnfilteredRows({{0x80}}))});
    chunks.push_back(Iend());
    const Bytes file = PngFile(chunks);
    TMemoryStream stream;
    stream.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
    stream.SetPosition(0);

    TPNGImage png;
    const uint64_t before = allocated.load();
    png.LoadFromStream(stream);
    const uint64_t used = allocated.load() - before;
    EXPECT_EQ(png.Comment, expected);
    // Joined anew for each chunk, the comment would cost about kChunks / 2 copies of itself
    // (some 600 MB here); appended in place, a few times its own length and the chunks'.
    EXPECT_LT(used, 8 * file.size()) << used << " bytes allocated for a file of " << file.size();
}

} // namespace
