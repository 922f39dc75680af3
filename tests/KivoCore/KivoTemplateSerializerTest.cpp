/*
 * Runs the serializer's edits on template XML and judges the outcome by the exact bytes written,
 * so a change of whitespace, line ending or attribute order counts as a failure. The golden tests
 * send a fixture through a helper that copies it, applies one edit from source to target and
 * returns the target's bytes; most of them then parse those bytes to see that the edited values
 * also read back. Further tests build small sources in place for how layers are counted, large
 * blocks and failures, where an existing target must stay untouched. The last groups call the
 * string-level formatters and block editors directly, without files.
 */
#include "KivoCore/KivoTemplateParser.h"
#include "KivoCore/KivoTemplateSerializer.h"
#include "TemplateTestFiles.h"

#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <limits>

using namespace KivoCore;
using namespace KivoTemplateTest;
using S = KivoTemplateSerializer;

namespace {

// Copies a fixture into a scratch source file, runs `edit` from it into a fresh target and
// returns the target's bytes.
QByteArray editFixture(const QString& fixture, const std::function<void(const QString&, const QString&)>& edit) {
    // The edit works on a scratch copy, so the fixture in the data folder stays as it is even if
    // an edit writes to its source.
    const QString source = scratchFile(QStringLiteral("source.xml"), readBytes(dataPath(QStringLiteral("editor/") + fixture)));
    const QString target = QDir(KivoTest::tempHome()).filePath(QStringLiteral("target.xml"));
    // Every call uses the same target path. Without the removal, an edit that writes nothing would
    // leave the output of an earlier call to be compared, and could pass by accident.
    QFile::remove(target);
    edit(source, target);
    return readBytes(target);
}

// Parses with a new parser each time, so no state passes from one output to the next.
KivoTemplate readBack(const QByteArray& bytes) { return KivoTemplateParser().parse(bytes); }

// Sources and golden files lie in the same folder, which lets an unedited fixture serve as its own
// expectation.
QByteArray expected(const QString& name) { return readBytes(dataPath(QStringLiteral("editor/") + name)); }

} // namespace

// The five maps of saveLayerEdits are, in order, frames, file paths, zindex values, textbox edits
// and stamp edits. Each maps an index in the document to its new value, and an empty map changes
// nothing of its kind.
TEST(TemplateEditorGolden, FrameZindexAndFilepathEditsChangeOnlyTheirSpans) {
    const QByteArray out = editFixture(QStringLiteral("base.xml"), [](const QString& src, const QString& dst) {
        // The frame is written in whole numbers with halves rounded away from zero: 10.4 becomes
        // 10, 20.5 becomes 21 and 199.5 becomes 200. The path is passed as raw text; the
        // serializer does the escaping.
        S::saveLayerEdits(src, dst, {{1, QRectF(10.4, 20.5, 300, 199.5)}}, {{0, QStringLiteral("a&b<c>.png")}},
                          {{0, 7}}, {}, {});
    });
    EXPECT_EQ(out, expected(QStringLiteral("layer-edits.expected.xml")));
    const KivoTemplate t = readBack(out);
    // A fatal check, because the lines below index the layers and would read past the end of a
    // shorter list.
    ASSERT_EQ(t.layers.size(), 3u);
    const auto& graphic = std::get<KivoGraphicLayer>(t.layers[0]);
    EXPECT_EQ(graphic.zindex, 7);
    // The parser undoes the escaping, so the path must equal the raw text that was passed in, not
    // its form in the file.
    EXPECT_EQ(graphic.filepath, QStringLiteral("a&b<c>.png"));
    EXPECT_EQ(std::get<KivoTextboxLayer>(t.layers[1]).frame, QRectF(10, 21, 300, 200));
}

// The fixture has CRLF line ends and is its own golden file, so any conversion of line ends
// between reading and writing would show up here.
TEST(TemplateEditorGolden, NoEditsCopiesTheSourceUnchanged) {
    const QByteArray out = editFixture(QStringLiteral("base-crlf.xml"), [](const QString& src, const QString& dst) {
        S::saveLayerEdits(src, dst, {}, {}, {}, {}, {});
    });
    EXPECT_EQ(out, expected(QStringLiteral("base-crlf.xml")));
}

// The same deletion runs on an LF and a CRLF copy of the template, because the line end removed
// together with the block differs between the two.
TEST(TemplateEditorGolden, DeleteLayerRemovesIndentedLinesAndKeepsCrOfCrlf) {
    struct Case { const char* fixture; const char* golden; };
    for (const Case& c : {Case{"base.xml", "delete-first.expected.xml"},
                          Case{"base-crlf.xml", "delete-first-crlf.expected.xml"}}) {
        SCOPED_TRACE(c.fixture);
        const QByteArray out = editFixture(QString::fromLatin1(c.fixture), [](const QString& src, const QString& dst) {
            S::deleteLayer(src, dst, 0);
        });
        EXPECT_EQ(out, expected(QString::fromLatin1(c.golden)));
        const KivoTemplate t = readBack(out);
        ASSERT_EQ(t.layers.size(), 2u);
        // In the unedited template the textbox is at index 1. Finding it at index 0 shows that the
        // first layer went and the ones after it moved up.
        EXPECT_TRUE(std::holds_alternative<KivoTextboxLayer>(t.layers[0]));
    }
}

TEST(TemplateEditorGolden, TextboxEditsReplaceAndInsertLinesAtBlockIndentation) {
    // Each field set here is one edit within the same block, and all of them are applied in a
    // single save, so they must not disturb each other's positions.
    S::TextboxEdits edits;
    edits.string = QStringLiteral("Hi & bye");
    edits.fontName = QStringLiteral("Arial & Co");
    edits.fontSize = 14;
    // An alpha of 128/255 is a whole eight-bit step, so it becomes exactly 80 in hex and loses
    // nothing to rounding.
    edits.color = KivoColor::rgba(1, 0, 0, 128 / 255.0);
    edits.textAlignment = QStringLiteral("center");
    edits.rotation = 12.5;
    edits.shadow = KivoShadowAttrs{true, 4, KivoColor::opaqueBlack(), QSizeF(2, -2)};
    const QByteArray out = editFixture(QStringLiteral("base.xml"), [&](const QString& src, const QString& dst) {
        S::saveLayerEdits(src, dst, {}, {}, {}, {{1, edits}}, {});
    });
    EXPECT_EQ(out, expected(QStringLiteral("textbox-edits.expected.xml")));
    const auto box = std::get<KivoTextboxLayer>(readBack(out).layers[1]);
    EXPECT_EQ(box.string, QStringLiteral("Hi & bye"));
    EXPECT_EQ(box.fontName, QStringLiteral("Arial & Co"));
    EXPECT_EQ(box.fontSize, 14);
    EXPECT_EQ(box.textAlignment, QStringLiteral("center"));
    EXPECT_EQ(box.rotation, 12.5);
    // Compares the whole record, so the enabled flag, the blur, the colour and the negative offset
    // must all survive the way through the file.
    EXPECT_EQ(box.shadow, edits.shadow);
    // Compared in hex form, where 1 gives FF, 0 gives 00 and 128/255 gives 80, so the check does
    // not depend on exact equality of doubles.
    EXPECT_EQ(S::hexColor(box.color), QStringLiteral("#FF000080"));
}

TEST(TemplateEditorGolden, StampEditsUnderATabIndentedClosingLine) {
    S::StampEdits edits;
    // A stamp keeps its format in the string element, the same element that holds a textbox's
    // text.
    edits.stringFormat = QStringLiteral("shortDate");
    edits.prefixString = QStringLiteral("Date: ");
    edits.hideExtension = false;
    edits.fontSize = 10.5;
    // Two components mean grey and alpha, so this is an opaque mid grey, written as #808080FF.
    edits.shadow = KivoShadowAttrs{true, 4, KivoColor{{0.5, 1}}, QSizeF(2, -2)};
    // The first flag is the enabled state and becomes the element's text; the second is the
    // clipping flag and becomes an attribute.
    edits.border = KivoBorderAttrs{false, true, KivoColor::opaqueWhite(), 1.5};
    edits.background = KivoBackgroundAttrs{true, KivoColor::rgba(1, 0, 0)};
    const QByteArray out = editFixture(QStringLiteral("stamp-tab.xml"), [&](const QString& src, const QString& dst) {
        S::saveLayerEdits(src, dst, {}, {}, {}, {}, {{0, edits}});
    });
    EXPECT_EQ(out, expected(QStringLiteral("stamp-tab.expected.xml")));
    const auto stamp = std::get<KivoStampLayer>(readBack(out).layers[0]);
    EXPECT_EQ(stamp.stringFormat, QStringLiteral("shortDate"));
    EXPECT_EQ(stamp.prefixString, QStringLiteral("Date:"));   // the reader trims element text
    EXPECT_FALSE(stamp.hideExtension);
    EXPECT_EQ(stamp.fontSize, 10.5);
    ASSERT_TRUE(stamp.background.has_value());
    EXPECT_TRUE(stamp.background->enabled);
    // The border was saved as disabled, yet it must come back with its width and clipping flag: a
    // disabled border is written as an element with the text "no", not left out.
    ASSERT_TRUE(stamp.border.has_value());
    EXPECT_EQ(stamp.border->width, 1.5);
    EXPECT_TRUE(stamp.border->clipsContent);
}

// One size edit is applied to five textbox blocks that state their font size in different ways, so
// each form in the fixture needs its own correct replacement.
TEST(TemplateEditorGolden, FontSizeFormsAndABlockWithoutFont) {
    S::TextboxEdits edits;
    edits.fontSize = 14;
    const QByteArray out = editFixture(QStringLiteral("font-sizes.xml"), [&](const QString& src, const QString& dst) {
        S::saveLayerEdits(src, dst, {}, {}, {}, {{0, edits}, {1, edits}, {2, edits}, {3, edits}, {4, edits}}, {});
    });
    EXPECT_EQ(out, expected(QStringLiteral("font-sizes.expected.xml")));
    for (const auto& layer : readBack(out).layers) {
        const auto& box = std::get<KivoTextboxLayer>(layer);
        // The zindex in the fixture tells the blocks apart and names the failing one. The block
        // with zindex 4 must read 16 although it received the same edit to 14, so a size edit does
        // not take hold in every block.
        EXPECT_EQ(box.fontSize, box.zindex == 4 ? 16 : 14) << box.zindex;
    }
}

// Each append function is tried at least once, against a template with layers or one whose layout
// is empty. The appended layer's position is checked by the golden file, its kind by the parsed
// result.
TEST(TemplateEditorGolden, AppendsGoBeforeTheFirstClosingLayoutLine) {
    struct Case {
        const char* fixture;
        const char* golden;
        std::function<void(const QString&, const QString&)> append;
        size_t layerKind;   // index of the expected alternative of KivoLayer
    };
    // The kinds used are 0 for graphic, 1 for image, 2 for textbox and 4 for stamp. They follow
    // the order of the alternatives in the variant, so reordering that type means changing these
    // numbers.
    const Case cases[] = {
        {"base.xml", "append-graphic.expected.xml",
         [](const QString& s, const QString& t) {
             // Both trailing flags are on here and both are off in the next case, so each is seen
             // in either state. The negative zindex must be written with its sign.
             S::appendGraphicLayer(s, t, QRectF(10, 20, 300, 200), -2, QStringLiteral("logo & mark.png"), true, true);
         }, 0},
        {"empty-layout.xml", "append-graphic-flat.expected.xml",
         [](const QString& s, const QString& t) {
             S::appendGraphicLayer(s, t, QRectF(0, 0, 10, 10), 0, QStringLiteral("plain.png"), false, false);
         }, 0},
        {"empty-layout.xml", "append-image.expected.xml",
         [](const QString& s, const QString& t) {
             S::appendImageLayer(s, t, QRectF(10, 20, 300, 200), 3, QStringLiteral("photo1"), QStringLiteral("a.png"));
         }, 1},
        {"base.xml", "append-textbox.expected.xml",
         [](const QString& s, const QString& t) {
             // Text and font name are passed raw, with characters that need escaping. The colour
             // is passed as text, here with six digits; the stamp case below passes eight.
             S::appendTextboxLayer(s, t, QRectF(1, 2, 3, 4), 9, QStringLiteral("Tom & Jerry"),
                                   QStringLiteral("Avenir <Next>"), 10.5, QStringLiteral("#00FF00"),
                                   QStringLiteral("right"));
         }, 2},
        {"base.xml", "append-stamp.expected.xml",
         [](const QString& s, const QString& t) {
             S::appendStampLayer(s, t, QRectF(0, 0, 100, 20), 10, QStringLiteral("date"), QStringLiteral("longDate"),
                                 QStringLiteral("Helvetica"), 12, QStringLiteral("#000000FF"), QStringLiteral("left"));
         }, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.golden);
        const QByteArray out = editFixture(QString::fromLatin1(c.fixture), c.append);
        EXPECT_EQ(out, expected(QString::fromLatin1(c.golden)));
        const KivoTemplate t = readBack(out);
        // Calling back() on an empty vector is undefined, so an empty result has to end the test
        // here.
        ASSERT_FALSE(t.layers.empty());
        // The new layer is the last of the layout it went into (the second layout of the
        // flat fixture has no layers).
        EXPECT_EQ(t.layers.back().index(), c.layerKind);
    }
}

// Repeats the textbox append of the golden table, this time to check every field through the
// parser.
TEST(TemplateEditor, ReadBackOfAppendedTextboxAndStampFields) {
    const QByteArray out = editFixture(QStringLiteral("base.xml"), [](const QString& s, const QString& t) {
        S::appendTextboxLayer(s, t, QRectF(1, 2, 3, 4), 9, QStringLiteral("Tom & Jerry"), QStringLiteral("Avenir <Next>"),
                              10.5, QStringLiteral("#00FF00"), QStringLiteral("right"));
    });
    const auto box = std::get<KivoTextboxLayer>(readBack(out).layers.back());
    EXPECT_EQ(box.string, QStringLiteral("Tom & Jerry"));
    EXPECT_EQ(box.fontName, QStringLiteral("Avenir <Next>"));
    EXPECT_EQ(box.fontSize, 10.5);
    // Six hex digits carry no alpha, and the reader must take such a colour as fully opaque.
    EXPECT_EQ(box.color, KivoColor::rgba(0, 1, 0));
    EXPECT_EQ(box.textAlignment, QStringLiteral("right"));
    EXPECT_EQ(box.frame, QRectF(1, 2, 3, 4));
    EXPECT_EQ(box.zindex, 9);
}

// Frame and zindex edits count only the layer start tags that carry the attribute; a
// self-closing layer start tag runs to the next closing layer tag as one block.
TEST(TemplateEditor, AttributeEditsCountTagsThatCarryTheAttribute) {
    // Of the three start tags, the first has only a zindex, the second only a frame and closes
    // itself, and the third has both. Index 1 therefore means a different tag for each kind of
    // edit.
    const QByteArray source =
        "<layout>\n"
        "<layer type=\"graphic\" zindex=\"1\"><filepath>a</filepath></layer>\n"
        "<layer type=\"graphic\" frame=\"{{1, 1}, {1, 1}}\"/>\n"
        "<layer type=\"graphic\" frame=\"{{2, 2}, {2, 2}}\" zindex=\"2\"><filepath>b</filepath></layer>\n"
        "</layout>\n";
    const QString src = scratchFile(QStringLiteral("attr.xml"), source);
    const QString dst = QDir(KivoTest::tempHome()).filePath(QStringLiteral("attr-out.xml"));
    // Frame 0 is the second tag, the first one that has a frame. Zindex 1 is the third tag, as the
    // second has none. File path 1 is "b": the first layer is block 0, and the self-closing tag
    // together with the third layer forms block 1.
    S::saveLayerEdits(src, dst, {{0, QRectF(5, 5, 5, 5)}}, {{1, QStringLiteral("c")}}, {{1, -4}}, {}, {});
    EXPECT_EQ(readBytes(dst),
              QByteArray("<layout>\n"
                         "<layer type=\"graphic\" zindex=\"1\"><filepath>a</filepath></layer>\n"
                         "<layer type=\"graphic\" frame=\"{{5, 5}, {5, 5}}\"/>\n"
                         "<layer type=\"graphic\" frame=\"{{2, 2}, {2, 2}}\" zindex=\"-4\"><filepath>c</filepath></layer>\n"
                         "</layout>\n"));
}

// A block without a filepath element gets none; an element whose name only begins with
// "layer" followed by a non-ASCII letter is no layer; a lone CR starts a line as well.
TEST(TemplateEditor, WordBoundariesAndLineStartsFollowUnicodeRules) {
    // The two bytes C3 9F are one non-ASCII letter in UTF-8. If only ASCII letters counted as part
    // of a word, the element would pass for a layer and shift every index by one.
    const QByteArray source = "<layout>\r"
                              "<layer\xC3\x9F zindex=\"9\"><filepath>x</filepath></layer\xC3\x9F>\r"
                              "<layer type=\"image\" zindex=\"1\"><key>k</key></layer>\r"
                              "</layout>\r";
    const QString src = scratchFile(QStringLiteral("unicode.xml"), source);
    const QString dst = QDir(KivoTest::tempHome()).filePath(QStringLiteral("unicode-out.xml"));
    // Index 0 must be the image layer for both edits. Its zindex goes from 1 to 2, while the path
    // edit finds no filepath element there and is dropped without an error. Had the longer-named
    // element counted, its 9 and its "x" would have changed instead.
    S::saveLayerEdits(src, dst, {}, {{0, QStringLiteral("new")}}, {{0, 2}}, {}, {});
    EXPECT_EQ(readBytes(dst), QByteArray(source).replace("zindex=\"1\"", "zindex=\"2\""));
    // Reads the source again and overwrites the earlier output, so the zindex in the expected text
    // below is 1, not 2.
    S::appendImageLayer(src, dst, QRectF(0, 0, 1, 1), 0, QStringLiteral("k"), QStringLiteral("f"));
    // The closing layout tag follows a lone CR and still counts as standing at a line start. The
    // inserted lines end in LF even though the rest of the document uses CR.
    EXPECT_EQ(readBytes(dst), QByteArray(source).replace("</layout>",
                                                          "        <layer type=\"image\" frame=\"{{0, 0}, {1, 1}}\" zindex=\"0\">\n"
                                                          "            <key>k</key>\n"
                                                          "            <filepath>f</filepath>\n"
                                                          "        </layer>\n"
                                                          "</layout>"));
}

// A layer block of several megabytes is still one match (no matcher stack limit cuts it off).
TEST(TemplateEditor, LargeBlocksAreMatchedWhole) {
    QByteArray source = "<layout>\n    <layer type=\"textbox\">\n        <string>";
    // Four MiB of text inside the block, enough that a matcher which recurses or backtracks per
    // character would give up.
    source += QByteArray(4 * 1024 * 1024, 'x');
    source += "</string>\n    </layer>\n    <layer type=\"image\"></layer>\n</layout>\n";
    const QString src = scratchFile(QStringLiteral("large.xml"), source);
    const QString dst = QDir(KivoTest::tempHome()).filePath(QStringLiteral("large-out.xml"));
    // Both the block and its indented line must go while the second layer keeps its own, so a
    // match that ends too early or too late shows in the few bytes left.
    S::deleteLayer(src, dst, 0);
    EXPECT_EQ(readBytes(dst), QByteArray("<layout>\n    <layer type=\"image\"></layer>\n</layout>\n"));
}

// Every case has to throw an error of the given kind before the target is touched. That needs all
// checks and all formatting done first, and the write last.
TEST(TemplateEditor, FailedEditsLeaveTheTargetByteIdentical) {
    const QByteArray base = readBytes(dataPath(QStringLiteral("editor/base.xml")));
    // The closing layout tag follows other text on its only line, so an append finds no line to
    // insert before.
    const QByteArray noLayoutLine = "<layout><layer type=\"image\"></layer></layout>\n";
    // C3 opens a two-byte sequence and 28 cannot continue it, so this source must be rejected when
    // it is read, even by a save that has no edits.
    const QByteArray notUtf8 = QByteArray("<layout>\n\xC3\x28</layout>\n");
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN and infinity have no form that the file could hold. They are placed in edit records here
    // to show that values nested inside a block edit are checked too.
    S::TextboxEdits nanSize;
    nanSize.fontSize = nan;
    S::StampEdits infColor;
    infColor.color = KivoColor::rgba(inf, 0, 0);
    // A correct edit, to be paired with a bad one in another map: one bad map must stop the whole
    // save, not only its own part.
    S::TextboxEdits valid;
    valid.string = QStringLiteral("x");
    struct Case {
        const char* name;
        QByteArray source;
        S::SerializerError::Kind kind;
        std::function<void(const QString&, const QString&)> edit;
        // Left empty in cases where only the kind of error is checked.
        QString message;
    };
    // The template has three layers, so indices 0 to 2 exist and 3 is the first one refused. With
    // the keys -1 and 5 the message must name 5. A negative index to deleteLayer is invalid input
    // rather than a count mismatch. The width 1e19 is finite but larger than a signed 64-bit
    // integer can hold, which ends near 9.2e18.
    const Case cases[] = {
        {"frame index past the tags", base, S::SerializerError::Kind::layerCountMismatch,
         [](auto s, auto t) { S::saveFrameEdits(s, t, {{3, QRectF(0, 0, 1, 1)}}); },
         QStringLiteral("XML has 3 <layer> elements but edit references index 3")},
        {"valid textbox map but bad zindex map", base, S::SerializerError::Kind::layerCountMismatch,
         [&](auto s, auto t) { S::saveLayerEdits(s, t, {}, {}, {{-1, 1}, {5, 1}}, {{0, valid}}, {}); },
         QStringLiteral("XML has 3 <layer> elements but edit references index 5")},
        {"delete past the blocks", base, S::SerializerError::Kind::layerCountMismatch,
         [](auto s, auto t) { S::deleteLayer(s, t, 3); }, {}},
        {"negative delete index", base, S::SerializerError::Kind::invalidInput,
         [](auto s, auto t) { S::deleteLayer(s, t, -1); }, {}},
        {"infinite frame", base, S::SerializerError::Kind::invalidInput,
         [&](auto s, auto t) { S::saveFrameEdits(s, t, {{0, QRectF(inf, 0, 1, 1)}}); }, {}},
        {"frame beyond the integer range", base, S::SerializerError::Kind::invalidInput,
         [](auto s, auto t) { S::appendImageLayer(s, t, QRectF(0, 0, 1e19, 1), 0, QString(), QString()); }, {}},
        {"NaN font size", base, S::SerializerError::Kind::invalidInput,
         [&](auto s, auto t) { S::saveLayerEdits(s, t, {}, {}, {}, {{1, nanSize}}, {}); }, {}},
        {"infinite colour", base, S::SerializerError::Kind::invalidInput,
         [&](auto s, auto t) { S::saveLayerEdits(s, t, {}, {}, {}, {}, {{2, infColor}}); }, {}},
        {"append font size NaN", base, S::SerializerError::Kind::invalidInput,
         [&](auto s, auto t) {
             S::appendTextboxLayer(s, t, QRectF(), 0, QString(), QString(), nan, QString(), QString());
         }, {}},
        {"closing layout not at a line start", noLayoutLine, S::SerializerError::Kind::regexInitFailed,
         [](auto s, auto t) { S::appendGraphicLayer(s, t, QRectF(), 0, QString(), false, false); },
         QStringLiteral("Internal: frame-attribute regex failed to compile")},
        {"source not UTF-8", notUtf8, S::SerializerError::Kind::cannotReadSource,
         [](auto s, auto t) { S::saveLayerEdits(s, t, {}, {}, {}, {}, {}); }, {}},
    };
    // The target has contents beforehand, so a file that was truncated, removed or half written
    // differs from it.
    const QByteArray targetBefore = "old target contents\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Source and target are written anew for each case, so damage done by one case cannot pass
        // into the next.
        const QString src = scratchFile(QStringLiteral("fail-src.xml"), c.source);
        const QString dst = scratchFile(QStringLiteral("fail-dst.xml"), targetBefore);
        try {
            c.edit(src, dst);
            // Not fatal, so the target is still compared after a case that wrongly succeeds.
            ADD_FAILURE() << "no error";
        } catch (const S::SerializerError& e) {
            EXPECT_EQ(e.kind(), c.kind);
            if (!c.message.isEmpty()) {
                EXPECT_EQ(e.errorDescription(), c.message);
            }
        }
        // Stands outside the try block, so it runs whether or not the edit threw.
        EXPECT_EQ(readBytes(dst), targetBefore);
    }
}

TEST(TemplateEditor, ErrorMessagesNameThePaths) {
    const QString missing = QDir(KivoTest::tempHome()).filePath(QStringLiteral("no-such.xml"));
    try {
        // The missing path is both source and target. The source is read first, so the error must
        // be about reading.
        S::deleteLayer(missing, missing, 0);
        ADD_FAILURE() << "no error";
    } catch (const S::SerializerError& e) {
        EXPECT_EQ(e.kind(), S::SerializerError::Kind::cannotReadSource);
        // Only the start of the message is fixed; the text after the colon gives the cause and is
        // left open.
        EXPECT_TRUE(e.errorDescription().startsWith(QStringLiteral("Could not read source XML at ") + missing + ": "));
    }
    const QString src = scratchFile(QStringLiteral("ok.xml"), "<layout>\n</layout>\n");
    // The parent folder does not exist, so the file cannot be created although source and edits
    // are fine.
    const QString unwritable = QDir(KivoTest::tempHome()).filePath(QStringLiteral("no-dir/out.xml"));
    try {
        // Even with an empty map the target is written, which is why this call can fail at all.
        S::saveFrameEdits(src, unwritable, {});
        ADD_FAILURE() << "no error";
    } catch (const S::SerializerError& e) {
        EXPECT_EQ(e.kind(), S::SerializerError::Kind::writeFailed);
        EXPECT_TRUE(e.errorDescription().startsWith(QStringLiteral("Failed to write ") + unwritable + ": "));
    }
}

TEST(TemplateEditorFormats, Numbers) {
    // Whole numbers have no decimal point, and negative zero loses its sign. 1e9 is written out in
    // full, where a plain six-digit %g would give 1e+09, while 1e15 does take an exponent.
    const std::pair<double, const char*> cases[] = {
        {12.0, "12"}, {12.25, "12.25"}, {999999999.5, "999999999.5"}, {1e9, "1000000000"},
        {1e15, "1e+15"}, {-0.0, "0"}, {-3, "-3"}, {0.1, "0.1"}, {-1e9, "-1000000000"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(S::formatNumber(value), QLatin1String(text)) << value;
}

TEST(TemplateEditorFormats, FramesColoursAndEscapes) {
    EXPECT_EQ(S::formatFrame(QRectF(10.4, 20.5, 300, 199.5)), QStringLiteral("{{10, 21}, {300, 200}}"));
    // Negative extents are turned into positive ones by moving the origin: x is 100 - 20 = 80 with
    // width 20, and y is 50 - 10 = 40 with height 10.
    EXPECT_EQ(S::formatFrame(QRectF(100, 50, -20, -10)), QStringLiteral("{{80, 40}, {20, 10}}"));
    // Halves move away from zero on both sides, so -0.5 gives -1 and 0.5 gives 1.
    EXPECT_EQ(S::formatFrame(QRectF(-0.5, 0.5, 1, 1)), QStringLiteral("{{-1, 1}, {1, 1}}"));
    // Four components are red, green, blue and alpha, and two are grey and alpha. The lists with
    // none, one or three all give opaque black, even for three ones. Channels are limited to 0 to
    // 1 first, so 2 becomes FF and -1 becomes 00; 0.5 gives 127.5, rounded up to 80 in hex.
    const std::pair<KivoColor, const char*> colours[] = {
        {KivoColor::rgba(1, 0, 0, 1), "#FF0000FF"}, {KivoColor{{0.5, 1}}, "#808080FF"},
        {KivoColor{{1, 1, 1}}, "#000000FF"},        {KivoColor{{}}, "#000000FF"},
        {KivoColor{{0.2}}, "#000000FF"},            {KivoColor::rgba(2, -1, 0.5, 0), "#FF008000"},
    };
    for (const auto& [colour, text] : colours) EXPECT_EQ(S::hexColor(colour), QLatin1String(text));
    // Quotes stay as they are. An ampersand is escaped even where it already begins an entity, so
    // callers must pass raw text and escape only once.
    EXPECT_EQ(S::escapeText(QStringLiteral("a&b<c>\"d' &amp;")), QStringLiteral("a&amp;b&lt;c&gt;\"d' &amp;amp;"));
}

TEST(TemplateBlockEditors, TableOfBlockEdits) {
    // This block has a font and a self-closing shadow but no string and no alignment, so the edits
    // below meet both present and absent elements.
    const QString block = QStringLiteral("<layer type=\"textbox\">\n"
                                         "    <font size=\"9\">Arial</font>\n"
                                         "    <shadow blur=\"1\"/>\n"
                                         "    </layer>");
    const QString sameLine = QStringLiteral("<layer><string>a</string></layer>");
    S::TextboxEdits onlyString;
    onlyString.string = QStringLiteral("b");
    S::StampEdits onlyFormat;
    onlyFormat.stringFormat = QStringLiteral("longDate");
    S::TextboxEdits alignment;
    alignment.textAlignment = QStringLiteral("<b>&");
    S::TextboxEdits shadow;
    // A default record is disabled, with no blur, opaque black and a zero offset. Setting it is
    // still an edit and has to write an element.
    shadow.shadow = KivoShadowAttrs{};
    S::TextboxEdits colorOnSameLine;
    colorOnSameLine.color = KivoColor::opaqueBlack();
    colorOnSameLine.string = QStringLiteral("c");
    // A textbox's string is only ever replaced here: with no string element in the block, the edit
    // changes nothing.
    EXPECT_EQ(S::applyTextboxEdits(block, onlyString), block);
    // A stamp's format, unlike a textbox's string, is inserted as a new line before the closing
    // tag when the element is absent.
    EXPECT_EQ(S::applyStampEdits(block, onlyFormat),
              QStringLiteral("<layer type=\"textbox\">\n"
                             "    <font size=\"9\">Arial</font>\n"
                             "    <shadow blur=\"1\"/>\n"
                             "        <string>longDate</string>\n"
                             "    </layer>"));
    // A missing alignment gets its own line as well, and its text is escaped on the way in.
    EXPECT_EQ(S::applyTextboxEdits(block, alignment),
              QStringLiteral("<layer type=\"textbox\">\n"
                             "    <font size=\"9\">Arial</font>\n"
                             "    <shadow blur=\"1\"/>\n"
                             "        <textAlignment>&lt;b&gt;&amp;</textAlignment>\n"
                             "    </layer>"));
    // A self-closing shadow is not replaced: the new element is added as a further line.
    EXPECT_EQ(S::applyTextboxEdits(block, shadow),
              QStringLiteral("<layer type=\"textbox\">\n"
                             "    <font size=\"9\">Arial</font>\n"
                             "    <shadow blur=\"1\"/>\n"
                             "        <shadow blur=\"0\" color=\"#000000FF\" offset=\"{0, 0}\">no</shadow>\n"
                             "    </layer>"));
    // A closing tag after other text on its line gets no inserted line; replacements happen.
    EXPECT_EQ(S::applyTextboxEdits(sameLine, colorOnSameLine), QStringLiteral("<layer><string>c</string></layer>"));
    // The enabled flag is the element's text, yes or no, while the other settings are attributes.
    // Turning a border off therefore loses neither colour nor width.
    EXPECT_EQ(S::borderElement(KivoBorderAttrs{false, true, KivoColor::opaqueWhite(), 1.5}),
              QStringLiteral("<border clipsContent=\"yes\" color=\"#FFFFFFFF\" width=\"1.5\">no</border>"));
    EXPECT_EQ(S::backgroundElement(KivoBackgroundAttrs{true, KivoColor::rgba(1, 0, 0)}),
              QStringLiteral("<background color=\"#FF0000FF\">yes</background>"));
}

TEST(TemplateBlockEditors, EditRecordsCompareFieldByField) {
    S::TextboxEdits a;
    a.fontSize = 12;
    a.color = KivoColor::opaqueBlack();
    S::TextboxEdits b = a;
    EXPECT_EQ(a, b);
    b.color = KivoColor::opaqueWhite();
    EXPECT_NE(a, b);
    S::StampEdits nanA;
    // NaN does not equal itself, so a record holding it differs even from itself. Code that
    // compares records to detect changes would see one every time.
    nanA.rotation = std::numeric_limits<double>::quiet_NaN();
    EXPECT_NE(nanA, nanA);
}
