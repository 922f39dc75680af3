#pragma once
// Fixed-seed fuzz runs for the tests of readers of camera data and files: the same inputs on
// every run and machine. Byte readers are fed random buffers, cut prefixes and mutated copies
// of real replies, each held in a heap block of exactly its size (so one byte read past the
// end is an AddressSanitizer error; a QByteArray would hide it behind its terminating NUL).
// Readers of structured inputs (files, device transfers) bring their own mutation.

#include <QByteArray>
#include <QList>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace KivoTest::Fuzz {

// `rounds` times: takes an entry of `corpus` and hands `vary(entry, rng)` to `check`.
template <typename Input, typename Vary, typename Check>
void runs(std::uint32_t seed, const QList<Input>& corpus, int rounds, Vary vary, Check check)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<qsizetype> which(0, corpus.size() - 1);
    for (int i = 0; i < rounds; ++i) check(vary(corpus.at(which(rng)), rng));
}

// `rounds` times: takes an entry of `corpus`, applies `mutate(input, rng)` one to three times
// and hands the result to `check(input)`.
template <typename Input, typename Mutate, typename Check>
void mutationRuns(std::uint32_t seed, const QList<Input>& corpus, int rounds, Mutate mutate, Check check)
{
    std::uniform_int_distribution<int> mutations(1, 3);
    runs(
        seed, corpus, rounds,
        [&](Input input, std::mt19937& rng) {
            for (int m = mutations(rng); m > 0 && !input.isEmpty(); --m) input = mutate(std::move(input), rng);
            return input;
        },
        check);
}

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
    runs(
        seed, seeds, count,
        [](QByteArray data, std::mt19937& rng) {
            std::uniform_int_distribution<int> byte(0, 255);
            std::uniform_int_distribution<int> flips(1, 8);
            std::uniform_int_distribution<qsizetype> at(0, data.size() - 1);
            for (int f = flips(rng); f > 0; --f) data[at(rng)] = char(byte(rng) % 3 == 0 ? 0xFF : byte(rng));
            data.truncate(std::uniform_int_distribution<qsizetype>(0, data.size())(rng));
            return data;
        },
        [&](const QByteArray& data) { readExactly(read, data.constData(), data.size()); });
}

} // namespace KivoTest::Fuzz
