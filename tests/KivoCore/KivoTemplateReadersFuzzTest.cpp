// The three XML readers fed mutated, truncated and spliced template, canvas and package texts
// (fixed seed). They must neither crash nor trip the sanitizers; a failure is only ever the
// readers' own parse error.

#include "KivoCore/KivoCanvasParser.h"
#include "KivoCore/KivoPackageParser.h"
#include "KivoCore/KivoTemplateParser.h"
#include "TemplateTestFiles.h"

#include <gtest/gtest.h>
#include <random>

using namespace KivoCore;
using namespace KivoTemplateTest;

namespace {

const QByteArray kCanvasSeed =
    "<data name=\"S\"><output name=\"O\" url=\"u\"><template id=\"t\"><filepath>a</filepath></template>"
    "<destination type=\"printer\"><queue>q</queue><copies>+3</copies><x>y</x></destination>"
    "<whattoprint>w</whattoprint><photoEffect>p</photoEffect><n><m>v</m></n></output></data>";
const QByteArray kPackageSeed =
    "<r><data name=\"D\" plucode=\"1\"/><package id=\"P\"><price><quantity start=\"5\">8</quantity></price>"
    "<notes>n</notes>" + kCanvasSeed + "</package></r>";

// Reads `xml` with every reader; returns how many of them accepted it.
int readAll(const QByteArray& xml) {
    int accepted = 0;
    const QUrl url = QUrl::fromLocalFile(QStringLiteral("/fuzz/F.xml"));
    try { (void)KivoTemplateParser().parse(xml); ++accepted; } catch (const KivoXmlParseError&) {}
    try { (void)KivoCanvasParser().parse(xml, url); ++accepted; } catch (const KivoXmlParseError&) {}
    try { (void)KivoPackageParser().parse(xml, url); ++accepted; } catch (const KivoXmlParseError&) {}
    return accepted;
}

QByteArray mutate(QByteArray data, std::mt19937& rng) {
    static const QByteArray tokens[] = {"<", ">", "/", "\"", "&amp;", "&#0;", "&#x1F600;", "<![CDATA[", "]]>",
                                        "<layer type=\"textbox\">", "</layer>", "<font size=\"-0\">", "{{",
                                        "}}", ",", "e999", "\xC3", "\xFF", "<!DOCTYPE x [<!ENTITY a \"aaaa\">]>",
                                        "&a;", "<?pi x?>", "<!-- c -->", "a:b", "\r\n", "\t"};
    std::uniform_int_distribution<int> op(0, 3);
    const int steps = 1 + int(rng() % 6);
    for (int s = 0; s < steps && !data.isEmpty(); ++s) {
        const int at = int(rng() % (data.size() + 1));
        switch (op(rng)) {
        case 0: data.insert(at, tokens[rng() % std::size(tokens)]); break;
        case 1: data.remove(at, int(rng() % 16)); break;
        case 2: if (at < data.size()) data[at] = char(rng() & 0xFF); break;
        default: data.truncate(at); break;
        }
    }
    return data;
}

} // namespace

TEST(TemplateReadersFuzz, MutatedInputsNeverCrash) {
    const QByteArray seeds[] = {readBytes(dataPath(QStringLiteral("editor/base.xml"))),
                                readBytes(dataPath(QStringLiteral("editor/stamp-tab.xml"))),
                                readBytes(dataPath(QStringLiteral("editor/font-sizes.xml"))), kCanvasSeed,
                                kPackageSeed};
    for (const QByteArray& seed : seeds) {
        ASSERT_FALSE(seed.isEmpty());
        EXPECT_EQ(readAll(seed), 3);
    }
    std::mt19937 rng(20240309);
    int accepted = 0;
    for (int i = 0; i < 3000; ++i) {
        const QByteArray& seed = seeds[size_t(i) % std::size(seeds)];
        accepted += readAll(mutate(seed, rng));
    }
    // Some mutants stay well-formed, so the readers' value paths are exercised, not only errors.
    EXPECT_GT(accepted, 0);
}

TEST(TemplateReadersFuzz, DeepNestingAndEntityExpansionAreBounded) {
    QByteArray deep;
    for (int i = 0; i < 20000; ++i) deep += "<a>";
    (void)readAll(deep);
    // A billion-laughs document: Qt's expansion limit refuses it instead of growing memory.
    QByteArray laughs = "<!DOCTYPE l [<!ENTITY l0 \"lol\">";
    for (int i = 1; i < 12; ++i)
        laughs += "<!ENTITY l" + QByteArray::number(i) + " \"" + QByteArray("&l" + QByteArray::number(i - 1) + ";").repeated(10) + "\">";
    laughs += "]><layout><layer type=\"textbox\"><string>&l11;</string></layer></layout>";
    EXPECT_EQ(readAll(laughs), 0);
}
