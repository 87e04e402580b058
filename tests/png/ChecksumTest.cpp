// The chunk CRC and the stream Adler-32 give zlib's crc32 and adler32 for every length,
// alignment and starting value, whichever method computes them: through the dispatch point,
// which takes the processor's best variant, and through every variant the processor runs.
#include "png/ZlibMemoryChecksums.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// The dispatch point first, then each variant.
KernelVariants<ChecksumFunction> WithDispatch(ChecksumFunction dispatch,
                                              KernelVariants<ChecksumFunction> variants) {
    variants.insert(variants.begin(), {"dispatch", dispatch});
    return variants;
}

TEST(ChunkCrc, MatchesZlibForEveryLengthAndAlignment) {
    std::mt19937 random(1234);
    std::vector<uint8_t> data(70000);
    for (uint8_t& b : data)
        b = static_cast<uint8_t>(random());
    const uint32_t starts[] = {0, 0xFFFFFFFFu, 0x12345678u};
    for (const auto& crc : WithDispatch(ChunkCrc, ChunkCrcVariants()))
        for (uint32_t start : starts) {
            for (size_t length = 0; length < 600; ++length)
                for (size_t offset : {0, 1, 7, 15}) {
                    const uint8_t* p = data.data() + offset;
                    ASSERT_EQ(crc.Run(start, p, length),
                              static_cast<uint32_t>(crc32_z(start, p, length)))
                        << crc.Name << " length " << length << " offset " << offset << " start "
                        << start;
                }
            for (size_t length : {4095u, 4096u, 4097u, 32768u, 65535u, 69999u})
                EXPECT_EQ(crc.Run(start, data.data() + 1, length),
                          static_cast<uint32_t>(crc32_z(start, data.data() + 1, length)))
                    << crc.Name;
        }
    // Continuing a CRC over pieces gives the CRC of the whole.
    uint32_t pieces = ChunkCrc(0, nullptr, 0);
    pieces = ChunkCrc(pieces, data.data(), 4);
    pieces = ChunkCrc(pieces, data.data() + 4, 32768);
    EXPECT_EQ(pieces, static_cast<uint32_t>(crc32_z(0, data.data(), 32772)));
    const uint8_t iend[] = {'I', 'E', 'N', 'D'};
    EXPECT_EQ(ChunkCrc(ChunkCrc(0, nullptr, 0), iend, 4), 0xAE426082u);
}

TEST(StreamAdler, MatchesZlibForEveryLengthAlignmentAndStart) {
    std::mt19937 random(99);
    std::vector<uint8_t> data(70000);
    for (uint8_t& b : data)
        b = static_cast<uint8_t>(random());
    std::vector<uint8_t> full(70000, 0xFF); // the largest sums every lane can get
    // 1, a start near the modulus in both halves, and an arbitrary one.
    const uint32_t starts[] = {1, 0xFFF0FFF0u, 0x12345678u % 65521 << 16 | 4321};
    for (const auto& adler : WithDispatch(StreamAdler, StreamAdlerVariants()))
        for (const std::vector<uint8_t>* bytes : {&data, &full}) {
            for (uint32_t start : starts) {
                for (size_t length = 0; length < 300; ++length)
                    for (size_t offset : {0, 1, 31}) {
                        const uint8_t* p = bytes->data() + offset;
                        ASSERT_EQ(adler.Run(start, p, length),
                                  static_cast<uint32_t>(adler32_z(start, p, length)))
                            << adler.Name << " length " << length << " offset " << offset
                            << " start " << start;
                    }
                for (size_t length : {5535u, 5536u, 5537u, 5552u, 11072u, 65536u, 69999u})
                    EXPECT_EQ(adler.Run(start, bytes->data() + 3, length),
                              static_cast<uint32_t>(adler32_z(start, bytes->data() + 3, length)))
                        << adler.Name << " " << length;
            }
        }
}

} // namespace
