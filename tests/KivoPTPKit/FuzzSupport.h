#pragma once
// Shared harness of the fuzz tests of camera-data readers: readers run over buffers held in
// heap blocks of exactly their size (so one byte read past the end is an AddressSanitizer
// error; a QByteArray would hide it behind its terminating NUL), fed random buffers, cut
// prefixes and mutated copies of real replies, all from fixed seeds.

#include <QByteArray>
#include <QList>
#include <functional>
#include <random>
#include <vector>

namespace KivoTest::Fuzz {

using Reader = std::function<void(const QByteArray&)>;

inline void readExactly(const Reader& read, const char* bytes, qsizetype size)
{
    std::vector<char> block(bytes, bytes + size);
    read(QByteArray::fromRawData(block.data(), size));
}

// Random bytes biased towards the values that matter to counts: 0x00 and 0xFF runs.
inline QByteArray randomBytes(std::mt19937& rng, qsizetype size)
{
    QByteArray out(size, Qt::Uninitialized);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> pick(0, 9);
    for (auto& c : out) {
        const int p = pick(rng);
        c = char(p == 0 ? 0x00 : p == 1 ? 0xFF : byte(rng));
    }
    return out;
}

inline void randomBuffers(const Reader& read, std::uint32_t seed, int maxLength, int count)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> length(0, maxLength);
    for (int i = 0; i < count; ++i) {
        const QByteArray data = randomBytes(rng, length(rng));
        readExactly(read, data.constData(), data.size());
    }
}

// 1 to 8 bytes of a random seed replaced (a third of them by 0xFF), then cut at random.
inline void mutatedBuffers(const Reader& read, std::uint32_t seed, const QList<QByteArray>& seeds, int count)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> whichSeed(0, int(seeds.size()) - 1);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> flips(1, 8);
    for (int i = 0; i < count; ++i) {
        QByteArray data = seeds.at(whichSeed(rng));
        std::uniform_int_distribution<qsizetype> at(0, data.size() - 1);
        for (int f = flips(rng); f > 0; --f) data[at(rng)] = char(byte(rng) % 3 == 0 ? 0xFF : byte(rng));
        std::uniform_int_distribution<qsizetype> cut(0, data.size());
        readExactly(read, data.constData(), cut(rng));
    }
}

} // namespace KivoTest::Fuzz
