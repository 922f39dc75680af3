// The preset readers (export bundles, preset files) fed mutated files with a fixed seed: bytes
// flipped, files cut short, and numbers replaced by values no integer field can hold. The
// readers must never crash or convert out of range (the sanitizers watch), and whatever they
// accept must survive being written and read again unchanged.

#include "KivoPTPKit/Presets/CameraPreset.h"
#include "KivoPTPKit/Presets/CameraPresetStore.h"

#include "ReaderSeeds.h"
#include "TestSupport/Fuzz.h"

#include <QRegularExpression>
#include <gtest/gtest.h>
#include <random>

using namespace KivoPTPKit;

namespace {

QList<QByteArray> seeds() { return KivoTest::ReaderSeeds::presetFiles(); }

// Numbers no integer field of these files can take, and a few that sit on the edges.
const char* const extremeNumbers[] = {"1e19", "-1e19", "1e308", "-1e308", "9223372036854775808",
                                      "18446744073709551616", "4294967296", "65536", "-1", "2.5", "1e9", "-0"};

QByteArray mutate(QByteArray data, std::mt19937& rng)
{
    static const QRegularExpression number(QStringLiteral("-?\\d+(\\.\\d+)?([eE][-+]?\\d+)?"));
    std::uniform_int_distribution<int> kind(0, 2);
    switch (kind(rng)) {
    case 0: { // a number swapped for an extreme one
        QString text = QString::fromUtf8(data);
        QList<QRegularExpressionMatch> found;
        for (auto it = number.globalMatch(text); it.hasNext();) found.append(it.next());
        if (found.isEmpty()) break;
        const auto& m = found.at(std::uniform_int_distribution<qsizetype>(0, found.size() - 1)(rng));
        const auto& with = extremeNumbers[std::uniform_int_distribution<size_t>(0, std::size(extremeNumbers) - 1)(rng)];
        text.replace(m.capturedStart(), m.capturedLength(), QString::fromLatin1(with));
        data = text.toUtf8();
        break;
    }
    case 1: { // bytes flipped
        std::uniform_int_distribution<qsizetype> at(0, data.size() - 1);
        std::uniform_int_distribution<int> byte(0, 255);
        for (int f = std::uniform_int_distribution<int>(1, 4)(rng); f > 0; --f) data[at(rng)] = char(byte(rng));
        break;
    }
    default: // cut short
        data.truncate(std::uniform_int_distribution<qsizetype>(0, data.size())(rng));
    }
    return data;
}

void readEverything(const QByteArray& data)
{
    if (const auto bundle = CameraPresetStore::decodeBundle(data)) {
        EXPECT_EQ(CameraPresetStore::decodeBundle(CameraPresetStore::encodeBundle(*bundle)), bundle)
            << data.toStdString();
    }
    if (const auto preset = CameraPreset::decode(data)) {
        EXPECT_EQ(CameraPreset::decode(preset->encode()), preset) << data.toStdString();
    }
}

} // namespace

TEST(FuzzPresetReaders, SeedsAreReadAsWritten)
{
    const auto all = seeds();
    EXPECT_TRUE(CameraPresetStore::decodeBundle(all.at(0)));
    EXPECT_TRUE(CameraPreset::decode(all.at(1)));
    QString reason;
    EXPECT_FALSE(CameraPresetStore::decodeBundle(all.at(2), &reason));
    EXPECT_EQ(reason, QStringLiteral("missing or invalid \"version\""));
    EXPECT_FALSE(CameraPresetStore::decodeBundle(all.at(3), &reason));
    EXPECT_EQ(reason, QStringLiteral("invalid preset \"k\""));
}

TEST(FuzzPresetReaders, MutatedFiles)
{
    KivoTest::Fuzz::mutationRuns(0x50524553, seeds(), 3000, mutate, readEverything);
}
