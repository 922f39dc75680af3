#pragma once
// Fixed-seed mutation runs for the fuzz-style tests: the same inputs on every run and machine.

#include <QList>
#include <cstdint>
#include <random>

namespace KivoTest {

// `rounds` times: takes an entry of `corpus`, applies `mutate(input, rng)` one to three times
// and hands the result to `check(input)`.
template <typename Input, typename Mutate, typename Check>
void mutationRuns(std::uint32_t seed, const QList<Input>& corpus, int rounds, Mutate mutate, Check check)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<qsizetype> which(0, corpus.size() - 1);
    std::uniform_int_distribution<int> mutations(1, 3);
    for (int i = 0; i < rounds; ++i) {
        Input input = corpus.at(which(rng));
        for (int m = mutations(rng); m > 0 && !input.isEmpty(); --m) input = mutate(std::move(input), rng);
        check(input);
    }
}

} // namespace KivoTest
