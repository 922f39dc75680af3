/*
 * Pins how order XML becomes a canvas or a package: where names and codes come from, which
 * elements fill fields, and which leftovers are kept as extras of a destination, canvas or
 * package. Most tests parse XML held in memory under a fixed file URL, which supplies the id and
 * the fallback name; one reads real files and checks the failures. The canvas reader merges
 * several outputs into one canvas, whereas the package reader makes a canvas per output. The last
 * test calls the functions that choose the target of an extra directly.
 */
#include "KivoCore/KivoCanvasParser.h"
#include "KivoCore/KivoPackageParser.h"
#include "TemplateTestFiles.h"

#include <gtest/gtest.h>
#include <functional>

using namespace KivoCore;
using namespace KivoTemplateTest;

namespace {

// Nothing has to exist at these paths, since the bytes are passed in with the URL. The file names
// without their extension, "Summer" and "Wedding Gold", are the fallback names expected below.
const QUrl kSummer = QUrl::fromLocalFile(QStringLiteral("/orders/Summer.xml"));
const QUrl kWedding = QUrl::fromLocalFile(QStringLiteral("/orders/Wedding Gold.xml"));

// A new parser per call keeps one document's state out of the next.
KivoCanvas canvas(const QByteArray& xml) { return KivoCanvasParser().parse(xml, kSummer); }
KivoPackage package(const QByteArray& xml) { return KivoPackageParser().parse(xml, kWedding); }

} // namespace

TEST(CanvasReader, NamesAndUrl) {
    struct Case { const char* xml; const char* name; std::optional<QString> url; };
    // A data name wins over an output name in either order: "D" survives the later "O", and "Late"
    // replaces the earlier one. A data element without a name leaves "O" alone, and with no name
    // at all the file name is used. The first output's url is kept, so "u2" is ignored.
    const Case cases[] = {
        {"<data><output/></data>", "Summer", std::nullopt},
        {"<r><data name=\"D\"/><output name=\"O\" url=\"u1\"/><output url=\"u2\"/></r>", "D", QStringLiteral("u1")},
        {"<r><output name=\"O\"/><data/></r>", "O", std::nullopt},
        {"<r><output name=\"O\"/><data name=\"Late\"/></r>", "Late", std::nullopt},
    };
    for (const Case& c : cases) {
        const KivoCanvas result = canvas(c.xml);
        EXPECT_EQ(result.name, QString::fromLatin1(c.name)) << c.xml;
        EXPECT_EQ(result.canvasURL, c.url) << c.xml;
        EXPECT_EQ(result.id, kSummer);
    }
}

TEST(CanvasReader, Destinations) {
    // The four destinations differ in type: exact, wrong case, missing and explicit. Their copies
    // texts cover a plain number, a word, nothing and a signed number.
    const KivoCanvas c = canvas(
        "<output>"
        "<destination type=\"printer\"><queue>Q</queue><model></model><copies>2</copies><tray>A4</tray>"
        "<gravity>center</gravity><papersize>4x6</papersize></destination>"
        "<destination type=\"Printer\"><copies>two</copies><filepath>/out</filepath></destination>"
        "<destination><copies></copies></destination>"
        "<destination type=\"filepath\"><copies>+3</copies><empty>  </empty>"
        "<whattoprint>x</whattoprint><photoEffect>y</photoEffect><layout>z</layout></destination>"
        "</output>");
    ASSERT_EQ(c.destinations.size(), 4u);
    const auto& printer = c.destinations[0];
    EXPECT_EQ(printer.kind, KivoCanvasDestination::Kind::printer);
    EXPECT_EQ(printer.queue, QStringLiteral("Q"));
    // An empty element sets an empty string, while an element that never occurs, like filepath
    // here, leaves nullopt. Code that tests for presence must keep the two apart.
    EXPECT_EQ(printer.model, QString());
    EXPECT_EQ(printer.copies, 2);
    EXPECT_EQ(printer.gravity, QStringLiteral("center"));
    EXPECT_EQ(printer.papersize, QStringLiteral("4x6"));
    EXPECT_EQ(printer.filepath, std::nullopt);
    // Tray has no field of its own, so it is kept by name as an extra; the recognised elements do
    // not appear there a second time.
    EXPECT_EQ(printer.extras, (KivoExtras{{QStringLiteral("tray"), QStringLiteral("A4")}}));
    // The type is compared with its case: "Printer" is not "printer" and becomes a filepath
    // destination, as does one without a type.
    EXPECT_EQ(c.destinations[1].kind, KivoCanvasDestination::Kind::filepath);
    // Text that is not a number gives no copies value at all, neither 0 nor 1. Empty text does the
    // same in the next destination.
    EXPECT_EQ(c.destinations[1].copies, std::nullopt);
    EXPECT_EQ(c.destinations[1].filepath, QStringLiteral("/out"));
    EXPECT_EQ(c.destinations[2].kind, KivoCanvasDestination::Kind::filepath);
    EXPECT_EQ(c.destinations[2].copies, std::nullopt);
    // A leading plus sign is accepted, so "+3" reads as 3.
    EXPECT_EQ(c.destinations[3].copies, 3);
    // Inside a destination these names are extras and set nothing of the canvas.
    EXPECT_EQ(c.destinations[3].extras,
              (KivoExtras{{QStringLiteral("whattoprint"), QStringLiteral("x")},
                          {QStringLiteral("photoEffect"), QStringLiteral("y")},
                          {QStringLiteral("layout"), QStringLiteral("z")}}));
    EXPECT_EQ(c.whatToPrint, QString());
    EXPECT_EQ(c.photoEffect, QString());
    EXPECT_TRUE(c.extras.empty());
    // Ids tell destinations of the same document apart, so they cannot simply be the document's
    // URL as the canvas id is.
    EXPECT_NE(c.destinations[0].id, c.destinations[1].id);
}

TEST(CanvasReader, TemplatesTextsAndExtras) {
    // Two outputs and stray elements around them show what is tied to an output and what is not.
    // The note before the first output must not become an extra, while the photoEffect after the
    // last one still counts.
    const KivoCanvas c = canvas(
        "<r><note>outside</note>"
        "<output name=\"A\">"
        "<template id=\"front\"><filepath> /t/front.xml </filepath></template>"
        "<template><filepath>/t/any.xml</filepath></template>"
        "<template></template>"
        "<whattoprint>all</whattoprint><photoEffect>bw</photoEffect>"
        "<note>hello</note><note></note><Layout>cased</Layout><layout><size>big</size></layout><filepath>f</filepath>"
        "<wrap><child>inner</child></wrap>"
        "</output>"
        "<output name=\"B\" url=\"ignored\"><template id=\"back\"/><destination type=\"printer\"/></output>"
        "<photoEffect>late</photoEffect></r>");
    // The second output does not rename the canvas or start a new one; its template and
    // destination are added to those of the first.
    EXPECT_EQ(c.name, QStringLiteral("A"));
    // Four template elements give three entries plus nothing for the one with neither id nor
    // filepath. An id alone is enough, as for "back", and so is a filepath alone, which gets the
    // role "(unnamed)".
    ASSERT_EQ(c.templates.size(), 3u);
    EXPECT_EQ(c.templates[0].role, QStringLiteral("front"));
    // The spaces around the path in the XML are trimmed.
    EXPECT_EQ(c.templates[0].filepath, QStringLiteral("/t/front.xml"));
    EXPECT_EQ(c.templates[1].role, QStringLiteral("(unnamed)"));
    EXPECT_EQ(c.templates[2].role, QStringLiteral("back"));
    EXPECT_EQ(c.destinations.size(), 1u);
    EXPECT_EQ(c.whatToPrint, QStringLiteral("all"));
    // The last value wins, even from outside an output: "bw" is replaced by "late".
    EXPECT_EQ(c.photoEffect, QStringLiteral("late"));
    // Names keep their case, so "Layout" is an extra while "layout" is reserved, though its child
    // "size" is still collected. The empty note and the direct filepath are left out. Entries
    // follow the order in which elements close: "child" comes before "wrap", and "wrap" gets the
    // child's text because it has none of its own.
    EXPECT_EQ(c.extras, (KivoExtras{{QStringLiteral("note"), QStringLiteral("hello")},
                                    {QStringLiteral("Layout"), QStringLiteral("cased")},
                                    {QStringLiteral("size"), QStringLiteral("big")},
                                    {QStringLiteral("child"), QStringLiteral("inner")},
                                    {QStringLiteral("wrap"), QStringLiteral("inner")}}));
}

TEST(CanvasAndPackageReaders, FilesAndFailures) {
    const QUrl missing = QUrl::fromLocalFile(QDir(KivoTest::tempHome()).filePath(QStringLiteral("nope.xml")));
    // The reads are wrapped in functions so that they run inside expectParseError and not while
    // the table is built.
    const std::pair<std::function<void()>, const char*> cannotOpen[] = {
        {[&] { KivoCanvasParser().parse(missing); }, "Could not open canvas XML"},
        {[&] { KivoPackageParser().parse(missing); }, "Could not open package XML"},
    };
    for (const auto& [read, message] : cannotOpen)
        expectParseError(read, KivoXmlParseError::Kind::cannotOpen, QString::fromLatin1(message));
    // Both documents end with elements still open, which must be reported as a parser failure and
    // not return a half-filled result.
    for (const std::function<void()>& read : {std::function<void()>([] { canvas("<output><template>"); }),
                                              std::function<void()>([] { package("<package><price>"); })})
        expectParseError(read, KivoXmlParseError::Kind::parserFailed, QStringLiteral("XML parse failed: "));

    // Neither the output nor a data element gives a name here, so "Summer" has to come from the
    // path of the file actually read.
    const QString canvasPath = scratchFile(QStringLiteral("Summer.xml"), "<output><template id=\"x\"/></output>");
    const KivoCanvas fromFile = KivoCanvasParser().parse(QUrl::fromLocalFile(canvasPath));
    EXPECT_EQ(fromFile.name, QStringLiteral("Summer"));
    EXPECT_EQ(fromFile.id, QUrl::fromLocalFile(canvasPath));
    const QString packagePath = scratchFile(QStringLiteral("Wedding Gold.xml"), "<package><output/></package>");
    const KivoPackage pkg = KivoPackageParser().parse(QUrl::fromLocalFile(packagePath));
    EXPECT_EQ(pkg.name, QStringLiteral("Wedding Gold"));
    ASSERT_EQ(pkg.canvases.size(), 1u);
    // A canvas inside a package takes the package file's URL as its id.
    EXPECT_EQ(pkg.canvases[0].id, QUrl::fromLocalFile(packagePath));
}

TEST(PackageReader, PricesAndNames) {
    struct Case {
        const char* xml;
        const char* name;
        std::optional<QString> plucode;
        std::optional<QString> flat;
        // Start quantity and amount. Amounts are compared as text, so "10.00" must keep its zeros.
        std::vector<std::pair<qint64, QString>> tiers;
    };
    // Price text without quantities is a flat price; quantities become tiers and leave the flat
    // price unset. A data element outranks the package id and plucode, in the last row even when
    // it comes later. A quantity with a missing or non-numeric start counts from 1, and its amount
    // may be empty. A second, blank price does not wipe out the "3" read before it.
    const Case cases[] = {
        {"<package><price>19.90</price></package>", "Wedding Gold", std::nullopt, QStringLiteral("19.90"), {}},
        {"<package id=\"P\" plucode=\"9\"><price><quantity start=\"1\">10.00</quantity>"
         "<quantity start=\"5\">8.00</quantity></price></package>",
         "P", QStringLiteral("9"), std::nullopt, {{1, QStringLiteral("10.00")}, {5, QStringLiteral("8.00")}}},
        {"<r><data name=\"D\" plucode=\"1\"/><package id=\"P\" plucode=\"2\"><price>"
         "<quantity>5</quantity><quantity start=\"ten\"></quantity></price><price></price></package></r>",
         "D", QStringLiteral("1"), std::nullopt, {{1, QStringLiteral("5")}, {1, QString()}}},
        {"<r><package id=\"P\"><price>3</price><price> </price></package><data name=\"Late\"/></r>", "Late",
         std::nullopt, QStringLiteral("3"), {}},
    };
    for (const Case& c : cases) {
        const KivoPackage p = package(c.xml);
        EXPECT_EQ(p.name, QString::fromLatin1(c.name)) << c.xml;
        EXPECT_EQ(p.plucode, c.plucode) << c.xml;
        EXPECT_EQ(p.flatPrice, c.flat) << c.xml;
        // Stops the test on a wrong size, because the loop indexes both lists by the expected
        // count.
        ASSERT_EQ(p.prices.size(), c.tiers.size()) << c.xml;
        for (size_t i = 0; i < c.tiers.size(); ++i) {
            EXPECT_EQ(p.prices[i].startQuantity, c.tiers[i].first) << c.xml;
            EXPECT_EQ(p.prices[i].amount, c.tiers[i].second) << c.xml;
        }
    }
}

TEST(PackageReader, CanvasesAndExtras) {
    // The same element names recur before, inside and after the package and within an output, so
    // the expectations show that position decides where a leftover goes.
    const KivoPackage p = package(
        "<r><notes>before</notes>"
        "<package id=\"Gold\">"
        "<notes>pkg</notes><layout>L</layout><filepath>F</filepath><data>dropped</data><quantity>q</quantity>"
        "<output name=\"Prints\"><template id=\"a\"><filepath>a.xml</filepath></template>"
        "<destination type=\"printer\"><queue>Q</queue></destination><notes>canvas</notes><data>cd</data>"
        "<layout>dropped</layout><empty></empty></output>"
        "<output><template id=\"b\"/><whattoprint>w</whattoprint></output>"
        "</package><notes>after</notes></r>");
    // Just the notes inside the package count. Data and quantity are reserved at this level, while
    // layout and filepath are ordinary extras here.
    EXPECT_EQ(p.extras, (KivoExtras{{QStringLiteral("notes"), QStringLiteral("pkg")},
                                    {QStringLiteral("layout"), QStringLiteral("L")},
                                    {QStringLiteral("filepath"), QStringLiteral("F")}}));
    ASSERT_EQ(p.canvases.size(), 2u);
    const KivoCanvas& prints = p.canvases[0];
    EXPECT_EQ(prints.name, QStringLiteral("Prints"));
    EXPECT_EQ(prints.id, kWedding);
    ASSERT_EQ(prints.templates.size(), 1u);
    EXPECT_EQ(prints.templates[0].filepath, QStringLiteral("a.xml"));
    EXPECT_EQ(prints.destinations.size(), 1u);
    // Within an output the rules change: data is now kept and layout dropped, the reverse of the
    // package level. The empty element is left out.
    EXPECT_EQ(prints.extras, (KivoExtras{{QStringLiteral("notes"), QStringLiteral("canvas")},
                                         {QStringLiteral("data"), QStringLiteral("cd")}}));
    const KivoCanvas& second = p.canvases[1];
    // An unnamed output gets this placeholder, not the file name that the canvas reader would fall
    // back to.
    EXPECT_EQ(second.name, QStringLiteral("(unnamed canvas)"));
    // Both canvases carry the package's URL, so the id alone cannot tell the canvases of one
    // package apart.
    EXPECT_EQ(second.id, kWedding);
    ASSERT_EQ(second.templates.size(), 1u);
    EXPECT_EQ(second.templates[0].role, QStringLiteral("b"));
    // The printer of the first output does not carry over, since the second output starts a canvas
    // of its own.
    EXPECT_TRUE(second.destinations.empty());
    EXPECT_EQ(second.whatToPrint, QStringLiteral("w"));
}

TEST(PackageReader, OutputWithoutPackageStillCollectsCanvasExtras) {
    // Canvas extras depend on being inside an output, package extras on being inside a package.
    // With no package element, "n" is therefore kept and "other" is dropped.
    const KivoPackage p = package("<r><output><n>v</n></output><other>x</other></r>");
    ASSERT_EQ(p.canvases.size(), 1u);
    EXPECT_EQ(p.canvases[0].extras, (KivoExtras{{QStringLiteral("n"), QStringLiteral("v")}}));
    EXPECT_TRUE(p.extras.empty());
}

TEST(ReaderKeySets, ExtrasDecision) {
    const KivoPackageKeySets keys;
    // The destination rule sees just the text, not the name, and empty text is dropped.
    EXPECT_EQ(kivoDestinationExtrasTarget(QString()), KivoExtrasTarget::drop);
    // Reserved names match with their case: "photoeffect" passes as an extra, while "photoEffect"
    // is dropped because it has its own field. The final flag says whether the element is inside
    // an output; without it even a free name is dropped.
    EXPECT_EQ(kivoCanvasExtrasTarget(keys, QStringLiteral("photoeffect"), QStringLiteral("x"), true),
              KivoExtrasTarget::canvas);
    EXPECT_EQ(kivoCanvasExtrasTarget(keys, QStringLiteral("photoEffect"), QStringLiteral("x"), true),
              KivoExtrasTarget::drop);
    EXPECT_EQ(kivoCanvasExtrasTarget(keys, QStringLiteral("note"), QStringLiteral("x"), false), KivoExtrasTarget::drop);
    // The two flags stand for inside an output and inside a package. The output flag is decisive
    // when both are set: layout is then dropped by the canvas rule, but goes to the package when
    // just the second flag is set.
    EXPECT_EQ(kivoPackageExtrasTarget(keys, QStringLiteral("data"), QStringLiteral("x"), true, false),
              KivoExtrasTarget::canvas);
    EXPECT_EQ(kivoPackageExtrasTarget(keys, QStringLiteral("layout"), QStringLiteral("x"), true, true),
              KivoExtrasTarget::drop);
    EXPECT_EQ(kivoPackageExtrasTarget(keys, QStringLiteral("layout"), QStringLiteral("x"), false, true),
              KivoExtrasTarget::package);
    EXPECT_EQ(kivoPackageExtrasTarget(keys, QStringLiteral("price"), QStringLiteral("x"), false, true),
              KivoExtrasTarget::drop);
    EXPECT_EQ(kivoPackageExtrasTarget(keys, QStringLiteral("notes"), QStringLiteral("x"), false, false),
              KivoExtrasTarget::drop);
}
