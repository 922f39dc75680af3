/*
 * Checks the path from template XML to typed layers, starting with the small text-to-value
 * converters and ending with the search for the sample template. The converters report unusable
 * text as absent, and the reader then keeps a field's default instead of failing the document.
 * Malformed XML makes the parser throw, whereas loading by path turns the same failures into an
 * empty result. The sample search tries a shared file, then a nested and a flat place in the
 * resources, and the tests follow it through captured log lines.
 */
#include "KivoCore/KivoTemplateParser.h"
#include "KivoCore/KivoTemplateValues.h"
#include "TemplateTestFiles.h"
#include "TestSupport/LogCapture.h"

#include <gtest/gtest.h>

using namespace KivoCore;
using namespace KivoTemplateTest;

namespace {

KivoTemplate read(const QByteArray& xml) { return KivoTemplateParser().parse(xml); }

// One layer of `type` holding `children`, inside a layout.
KivoTemplate readLayer(const QByteArray& attributes, const QByteArray& children) {
    return read("<layout><layer " + attributes + ">" + children + "</layer></layout>");
}

// A function that returns a value cannot use ASSERT, so an empty list is reported and a default
// layer handed back. A layer of another type makes std::get throw, which also fails the test.
template <typename Layer>
Layer only(const KivoTemplate& t) {
    EXPECT_EQ(t.layers.size(), 1u);
    if (t.layers.empty()) return Layer{};
    return std::get<Layer>(t.layers.front());
}

} // namespace

TEST(TemplateValues, NumberText) {
    // The whole text must be a finite decimal number. Surrounding spaces, units, hex floats, "inf"
    // and "nan" are refused, and "1e999" is refused because it overflows a double.
    const std::pair<const char*, std::optional<double>> cases[] = {
        {"12", 12},     {"-2.5", -2.5},    {"1e3", 1000},  {"+3", 3},      {"12.5", 12.5},
        {".5", 0.5},    {"5.", 5},         {"1E-2", 0.01}, {" 12", {}},    {"12 ", {}},
        {"12pt", {}},   {"", {}},          {"-", {}},      {"1e", {}},     {"inf", {}},
        {"nan", {}},    {"0x1p3", {}},     {"+-1", {}},    {"1,5", {}},    {"1e999", {}},
        {"\xd9\xa1", {}},
    };
    // The last case is a two-byte character, so the text has to be read as UTF-8 here.
    for (const auto& [text, value] : cases) EXPECT_EQ(kivoNumber(QString::fromUtf8(text)), value) << text;
}

TEST(TemplateValues, IntegerAndBooleanText) {
    // The largest 64-bit value is accepted and the next one up is refused, with no wrapping or
    // clamping. "3.0" does not count as an integer.
    const std::pair<const char*, std::optional<qint64>> integers[] = {
        {"+3", 3}, {"-7", -7}, {"3.0", {}}, {" 3", {}}, {"", {}}, {"+", {}}, {"--1", {}},
        {"9223372036854775807", INT64_MAX}, {"9223372036854775808", {}},
    };
    for (const auto& [text, value] : integers) EXPECT_EQ(kivoInteger(QString::fromLatin1(text)), value) << text;
    // "yes", "true" and "1" count in any case. Other text is false, including "y" and a "yes" with
    // a leading space.
    for (const char* yes : {"yes", "TRUE", "1", "Yes"}) EXPECT_TRUE(kivoBool(QString::fromLatin1(yes))) << yes;
    for (const char* no : {"no", "", "2", " yes", "y"}) EXPECT_FALSE(kivoBool(QString::fromLatin1(no))) << no;
}

TEST(TemplateValues, SizeRectangleAndColourText) {
    EXPECT_EQ(kivoSize(QStringLiteral("{600, 400}")), QSizeF(600, 400));
    // A space after the comma is fine, but a tab is not.
    EXPECT_EQ(kivoSize(QStringLiteral("{600,\t400}")), std::nullopt);
    EXPECT_EQ(kivoSize(QStringLiteral("{600, 400, 1}")), std::nullopt);
    EXPECT_EQ(kivoRect(QStringLiteral("{{10,20},{300,400}}")), QRectF(10, 20, 300, 400));
    EXPECT_EQ(kivoRect(QStringLiteral("{{10 20} {300 400}}")), std::nullopt);
    EXPECT_EQ(kivoRect(QStringLiteral("{{10, 20}, {300}}")), std::nullopt);
    // Empty pieces between commas are skipped, so stray commas still leave the four numbers 10,
    // 20, 300 and 400. Missing commas or a missing number are not forgiven.
    EXPECT_EQ(kivoRect(QStringLiteral("{{,10,, 20}, {300, 400,}}")), QRectF(10, 20, 300, 400));

    // Leading hash marks and outer white space are dropped, and then six or eight digits must
    // remain. Each pair is read as a signed hex number: "-1" is clamped to 0 and "+f" gives
    // 15/255. The fourth pair is alpha, so "80" becomes 128/255. The short three-digit form is
    // refused.
    const std::pair<const char*, std::optional<KivoColor>> colours[] = {
        {"#ff000080", KivoColor::rgba(1, 0, 0, 128 / 255.0)},
        {"#FFF", std::nullopt},
        {"##00FF00", KivoColor::rgba(0, 1, 0, 1)},
        {" #0000ff\n", KivoColor::rgba(0, 0, 1, 1)},
        {"#-10000", KivoColor::rgba(0, 0, 0, 1)},   // a signed pair stays inside 0…1
        {"#+f0000", KivoColor::rgba(15 / 255.0, 0, 0, 1)},
        {"#gg0000", std::nullopt},
        {"# 00000", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, colour] : colours) EXPECT_EQ(kivoColor(QString::fromLatin1(text)), colour) << text;
}

TEST(TemplateModel, GravityWordsAndDecorationEquality) {
    EXPECT_EQ(kivoGravity(QStringLiteral("ResizeAspectFill")), KivoGravity::resizeAspectFill);
    EXPECT_EQ(kivoGravity(QStringLiteral("resizeaspect")), KivoGravity::resizeAspect);
    // An unknown word falls back to fill, as does a missing one.
    EXPECT_EQ(kivoGravity(QStringLiteral("resize aspect")), KivoGravity::fill);
    EXPECT_EQ(kivoGravity(std::nullopt), KivoGravity::fill);
    const KivoShadowAttrs a {true, 2, KivoColor::rgba(0, 0, 0, 1), QSizeF(1, 1)};
    const KivoShadowAttrs b {true, 2, KivoColor::opaqueBlack(), QSizeF(1, 1)};
    EXPECT_EQ(a, b);
    EXPECT_NE(a, (KivoShadowAttrs{true, 2.5, KivoColor::opaqueBlack(), QSizeF(1, 1)}));
}

TEST(TemplateReader, LayerTypesFramesAndZindex) {
    // Six layers go in and four come out: the type must match in exact case, so "Graphic" is
    // dropped, as is the layer without a type.
    const KivoTemplate t = read(
        "<t><layout size=\"{600, 400}\">"
        "<layer type=\"Graphic\"/>"
        "<layer frame=\"{{1, 1}, {1, 1}}\"/>"
        "<layer type=\"image\" frame=\"{{10,20},{300,400}}\" zindex=\"+3\"><key>k</key><filepath>p</filepath></layer>"
        "<layer type=\"node\" frame=\"{{10 20} {300 400}}\" zindex=\"3.0\"><key>k</key><filepath>p</filepath></layer>"
        "<layer type=\"graphic\" frame=\"{{1, 2}, {3}}\" zindex=\" 3\"><gravity>ResizeAspect</gravity></layer>"
        "<layer type=\"graphic\" zindex=\"-4\"/>"
        "</layout><layout size=\"bad\"/><layout size=\"{1, 2}\"/><layout size=\"{x, 2}\"/></t>");
    // Each readable size replaces the one before, so {1, 2} overrides {600, 400}. The sizes "bad"
    // and "{x, 2}" leave the value untouched.
    EXPECT_EQ(t.size, QSizeF(1, 2));
    ASSERT_EQ(t.layers.size(), 4u);
    const auto image = std::get<KivoImageLayer>(t.layers[0]);
    EXPECT_EQ(image.frame, QRectF(10, 20, 300, 400));
    EXPECT_EQ(image.zindex, 3);
    EXPECT_EQ(image.key, QStringLiteral("k"));
    const auto node = std::get<KivoNodeLayer>(t.layers[1]);
    // A frame or zindex that does not parse does not cost the layer: it stays in the list with an
    // empty frame and a zindex of 0.
    EXPECT_EQ(node.frame, QRectF());
    EXPECT_EQ(node.zindex, 0);
    EXPECT_EQ(node.filepath, QStringLiteral("p"));
    const auto graphic = std::get<KivoGraphicLayer>(t.layers[2]);
    EXPECT_EQ(graphic.frame, QRectF());
    EXPECT_EQ(graphic.zindex, 0);
    EXPECT_EQ(graphic.gravity, KivoGravity::resizeAspect);
    EXPECT_EQ(kivoLayerZindex(t.layers[3]), -4);
}

TEST(TemplateReader, FontSizes) {
    // Only a positive number is used as the size. Zero, a negative value, and " 12", which the
    // number rule refuses, all give 16.
    const std::pair<const char*, double> cases[] = {{"0", 16}, {"-5", 16}, {" 12", 16}, {"12.5", 12.5}, {"0.5", 0.5}};
    for (const auto& [size, expected] : cases) {
        const auto box = only<KivoTextboxLayer>(
            readLayer("type=\"textbox\"", "<font size=\"" + QByteArray(size) + "\">Arial</font>"));
        EXPECT_EQ(box.fontSize, expected) << size;
    }
}

TEST(TemplateReader, TextboxDefaultsAndFieldReading) {
    // The short colour form is refused, so the text stays black, and without a font element the
    // font stays Helvetica at 16.
    const auto plain = only<KivoTextboxLayer>(readLayer("type=\"textbox\"", "<color>#FFF</color>"));
    EXPECT_EQ(plain.fontName, QStringLiteral("Helvetica"));
    EXPECT_EQ(plain.fontSize, 16);
    EXPECT_EQ(plain.color, KivoColor::opaqueBlack());
    EXPECT_EQ(plain.textAlignment, QStringLiteral("left"));
    EXPECT_FALSE(plain.shadow || plain.border || plain.background);

    const auto box = only<KivoTextboxLayer>(readLayer(
        "type=\"textbox\"",
        "<string> Hi &amp; <![CDATA[<there>]]> </string><font></font><color>#ff000080</color>"
        "<textOpacity>abc</textOpacity><rotation>abc</rotation><autorotate>YES</autorotate>"
        "<excludeFromPrintToFile>true</excludeFromPrintToFile><hasMovableFrame>1</hasMovableFrame>"
        "<shadow blur=\"3\" color=\"#00ff00\" offset=\"{2, -2}\">yes</shadow>"
        "<border color=\"#0000ff\" width=\"2\">no</border><background>1</background>"));
    // Entity and CDATA text are joined first, and only the outer white space is trimmed.
    EXPECT_EQ(box.string, QStringLiteral("Hi & <there>"));
    // An empty font element still sets the name, to an empty string. Helvetica remains only when
    // the element is absent.
    EXPECT_EQ(box.fontName, QString());
    EXPECT_EQ(box.color, KivoColor::rgba(1, 0, 0, 128 / 255.0));
    // Unreadable numbers leave the defaults, 1.0 for opacity and 0 for rotation.
    EXPECT_EQ(box.textOpacity, 1.0);
    EXPECT_EQ(box.rotation, 0);
    EXPECT_TRUE(box.autorotate && box.excludeFromPrintToFile && box.hasMovableFrame);
    EXPECT_FALSE(box.excludeFromPrintToPrinter || box.hasReplaceableContent);
    EXPECT_EQ(box.shadow, (KivoShadowAttrs{true, 3, KivoColor::rgba(0, 1, 0), QSizeF(2, -2)}));
    // The element's text switches the border off, but its colour and width are still kept.
    EXPECT_EQ(box.border, (KivoBorderAttrs{false, false, KivoColor::rgba(0, 0, 1), 2}));
    // Without a colour attribute the background is white, unlike the shadow's black default.
    EXPECT_EQ(box.background, (KivoBackgroundAttrs{true, KivoColor::opaqueWhite()}));
}

TEST(TemplateReader, EmptyShadowIsPresentButDisabledAndTextFollowsTheLastChild) {
    const auto stamp = only<KivoStampLayer>(readLayer(
        "type=\"stamp\"",
        "<shadow></shadow><key>Date</key><string>yyyy<em/></string><prefixString>On </prefixString>"
        "<hideImageNumber>yes</hideImageNumber>"));
    EXPECT_EQ(stamp.shadow, (KivoShadowAttrs{false, 0, KivoColor::opaqueBlack(), QSizeF(0, 0)}));
    // Text before a child element is discarded once the child appears. Nothing follows the em
    // element, so "yyyy" is lost and the format is empty.
    EXPECT_EQ(stamp.stringFormat, QString());
    EXPECT_EQ(stamp.key, QStringLiteral("Date"));
    EXPECT_EQ(stamp.prefixString, QStringLiteral("On"));
    EXPECT_TRUE(stamp.hideImageNumber);
}

TEST(TemplateReader, NamespacesAreNotProcessed) {
    // Names are compared with their prefix included, so "a:layer", "a:type" and "x:frame" are all
    // unknown names. The undeclared prefixes raise no error, and the plain layer is read even
    // though its parent is "a:layout" and not "layout".
    const KivoTemplate t = read("<a:layout><a:layer type=\"image\"/><layer a:type=\"image\"/>"
                                "<layer type=\"graphic\" x:frame=\"{{1, 1}, {1, 1}}\"/></a:layout>");
    ASSERT_EQ(t.layers.size(), 1u);
    EXPECT_EQ(std::get<KivoGraphicLayer>(t.layers[0]).frame, QRectF());
}

TEST(TemplateReader, Failures) {
    const QString missing = QDir(KivoTest::tempHome()).filePath(QStringLiteral("missing-template.xml"));
    expectParseError([&] { KivoTemplateParser().parse(missing); }, KivoXmlParseError::Kind::cannotOpen,
                     QStringLiteral("Could not open XML file"));
    // The three inputs are a document cut off inside a tag, one with invalid UTF-8, and an empty
    // one.
    for (const QByteArray& bad : {QByteArray("<layout><layer type=\"image\"></layer><layer"),
                                  QByteArray("<layout>\xC3\x28</layout>"), QByteArray()}) {
        SCOPED_TRACE(bad.constData());
        expectParseError([&] { read(bad); }, KivoXmlParseError::Kind::parserFailed,
                         QStringLiteral("XML parse failed: "));
    }
    // Loading reports an empty path, a missing file and a cut-off file alike as no template,
    // without throwing.
    EXPECT_FALSE(KivoTemplate::load(QString()).has_value());
    EXPECT_FALSE(KivoTemplate::load(missing).has_value());
    EXPECT_FALSE(KivoTemplate::load(scratchFile(QStringLiteral("cut.xml"), "<layout><layer")).has_value());
    // A good file must load, or the three checks above would pass for a loader that refused
    // everything.
    EXPECT_TRUE(KivoTemplate::load(dataPath(QStringLiteral("editor/base.xml"))).has_value());
}

TEST(TemplateReader, FileOverTheCapIsRefused) {
    QByteArray big = "<layout>";
    // The padding alone equals the cap, and the two tags add 17 bytes, so the file is just over
    // it. The XML is well formed, which leaves size as the only reason to refuse it.
    big += QByteArray(int(kMaxKivoXmlFileSize), ' ');
    big += "</layout>";
    const QString path = scratchFile(QStringLiteral("big.xml"), big);
    EXPECT_FALSE(readKivoXmlFile(path).has_value());
    EXPECT_FALSE(KivoTemplate::load(path).has_value());
    QFile::remove(path);
}

TEST(TemplateSample, LookupOrderAndLogLines) {
    KivoTest::LogCapture log;
    const QDir root(KivoTest::tempHome());
    // The nested folder is created without its sample file, so the first searches miss there and
    // the resource root holds exactly one entry, KIVO.
    root.mkpath(QStringLiteral("sample-res/KIVO/Templates/Preview Templates/ZOREL"));
    const QString shared = root.filePath(QStringLiteral("sample-shared.xml"));
    const QString resources = root.filePath(QStringLiteral("sample-res"));
    QFile::remove(shared);

    EXPECT_FALSE(KivoTemplate::findSample(shared, std::nullopt).has_value());
    EXPECT_EQ(log.messages(QStringLiteral("kivo")),
              (QStringList{QStringLiteral("sample: shared path missing (%1)").arg(shared),
                           QStringLiteral("sample: resource folder is unknown")}));

    log.clear();
    EXPECT_FALSE(KivoTemplate::findSample(shared, resources).has_value());
    const QString nested = resources + QStringLiteral("/KIVO/Templates/Preview Templates/ZOREL/sampleKivoTemplate.xml");
    // With both places missing, the search also logs what the resource root contains.
    EXPECT_EQ(log.messages(QStringLiteral("kivo")),
              (QStringList{QStringLiteral("sample: shared path missing (%1)").arg(shared),
                           QStringLiteral("sample: checking bundled %1 exists=false").arg(nested),
                           QStringLiteral("sample: trying flat fallback %1/sampleKivoTemplate.xml exists=false").arg(resources),
                           QStringLiteral("sample: bundle root has 1 entries: KIVO")}));

    scratchFile(QStringLiteral("sample-res/sampleKivoTemplate.xml"), "<layout size=\"{1, 1}\"/>");
    // Each sample has its own size, so the size tells which file was found. Here only the flat
    // fallback exists.
    EXPECT_EQ(KivoTemplate::findSample(shared, resources)->size, QSizeF(1, 1));
    scratchFile(QStringLiteral("sample-res/KIVO/Templates/Preview Templates/ZOREL/sampleKivoTemplate.xml"),
                "<layout size=\"{2, 2}\"/>");
    // With both present, the nested file is preferred over the flat one.
    EXPECT_EQ(KivoTemplate::findSample(shared, resources)->size, QSizeF(2, 2));
    // The shared file wins and no other place is tried, even when it does not read.
    scratchFile(QStringLiteral("sample-shared.xml"), "<layout");
    log.clear();
    EXPECT_FALSE(KivoTemplate::findSample(shared, resources).has_value());
    // A single log line proves the search stopped at the shared file, although both resource
    // samples exist and would load.
    EXPECT_EQ(log.messages(QStringLiteral("kivo")), QStringList{QStringLiteral("sample: using shared path ") + shared});
}
