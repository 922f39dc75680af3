// The preset record, its summary, its store form and its JSON file form.

#include "KivoPTPKit/Presets/CameraPreset.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace KivoPTPKit;
using Value = CameraPresetStore::PresetValue;

namespace {

// Checks one preset record without a library or a disk: its summary line, its reduced store form,
// its equality and the JSON it is written to and read from. The tests start from a fixed preset
// holding only the required fields and add what each case needs. The reading tests start instead
// from a JSON text with the same id and creation date, so these constants and that text must
// change together. Reading is all or nothing: one malformed known field makes the whole preset
// unreadable, while unknown keys are ignored.
const QUuid kId = QUuid::fromString(QStringLiteral("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"));
// Whole seconds in UTC, which the file form can hold exactly, so a decoded date can be compared
// directly.
const QDateTime kCreated(QDate(2025, 3, 1), QTime(14, 5, 9), Qt::UTC);

// Leaves each optional setting absent. The two dates lie a minute apart, so a mix-up between them
// would show in a round trip.
CameraPreset basePreset() {
    CameraPreset p;
    p.id = kId;
    p.name = QStringLiteral("Studio a/b");
    p.createdAt = kCreated;
    p.modifiedAt = kCreated.addSecs(60);
    p.sourceCameraManufacturer = QStringLiteral("Canon Inc.");
    p.sourceCameraModel = QStringLiteral("Canon EOS R6");
    return p;
}

// Malformed bytes give an empty object rather than an error, so a bad encoding shows up as missing
// values in the checks that follow.
QJsonObject parse(const QByteArray& bytes) { return QJsonDocument::fromJson(bytes).object(); }

} // namespace

TEST(PresetRecord, SummaryListsPresentNonEmptyItemsInOrder) {
    struct Case { const char* what; CameraPreset preset; QString expected; };
    CameraPreset empty = basePreset();
    CameraPreset isoOnly = basePreset();
    isoOnly.iso = Value{QStringLiteral("100"), std::nullopt};
    CameraPreset three = basePreset();
    three.aperture = Value{QStringLiteral("f/2.8"), 0x30};
    three.shutterSpeed = Value{QStringLiteral("1/125"), std::nullopt};
    three.iso = Value{QStringLiteral("400"), std::nullopt};
    // Copies the ISO-only preset and adds an aperture that is present but has no text; the summary
    // must come out the same, without a stray bullet.
    CameraPreset emptyAperture = isoOnly;
    emptyAperture.aperture = Value{};
    // Fills each optional item to fix the full order: exposure values, white balance, format
    // family, image quality, JPEG quality, size. Only the ISO value gets a word in front of it,
    // and raw numbers stay out.
    CameraPreset all = three;
    all.whiteBalance = Value{QStringLiteral("Daylight"), std::nullopt};
    all.imageQuality = PresetImageQuality(QStringLiteral("RAW + HEIF"), std::nullopt);
    all.stillFormatFamily = QStringLiteral("HEIF 4:2:2");
    all.jpegQuality = QStringLiteral("Fine");
    all.imageSize = QStringLiteral("L");
    const Case cases[] = {
        {"empty", empty, QStringLiteral("Empty")},
        {"iso only", isoOnly, QStringLiteral("ISO 100")},
        {"empty aperture label", emptyAperture, QStringLiteral("ISO 100")},
        {"three", three, QStringLiteral("f/2.8 \u2022 1/125 \u2022 ISO 400")},
        {"family before quality", all,
         QStringLiteral("f/2.8 \u2022 1/125 \u2022 ISO 400 \u2022 Daylight \u2022 HEIF 4:2:2 \u2022 RAW + HEIF \u2022 Fine \u2022 L")},
    };
    for (const Case& c : cases) EXPECT_EQ(c.preset.summary(), c.expected) << c.what;
}

TEST(PresetRecord, AsStorePresetFillsAbsentValuesAndDropsDatasets) {
    CameraPreset p = basePreset();
    p.aperture = Value{QStringLiteral("f/4"), 0x28};
    // Built from datasets, so its label is derived from them. The store form has no place for
    // datasets and keeps just that label, "RAW+L1", with the raw value set on the next line.
    p.imageQuality = PresetImageQuality(CanonImageQuality{{{6, 0, 0}, {1, 0, 3}}});
    p.imageQuality->raw = 0x11;
    p.jpegQuality = QStringLiteral("Fine");
    const CameraPresetStore::Preset store = p.asStorePreset();
    EXPECT_EQ(store.aperture, (Value{QStringLiteral("f/4"), 0x28}));
    // The store form has no notion of an absent setting, so a missing one becomes an empty value.
    EXPECT_EQ(store.whiteBalance, Value{});
    EXPECT_EQ(store.imageQuality, (Value{QStringLiteral("RAW+L1"), 0x11}));
}

TEST(PresetRecord, EqualityCoversEveryFieldAndImageQualityIsEmptyIgnoresRaw) {
    CameraPreset a = basePreset();
    CameraPreset b = a;
    EXPECT_EQ(a, b);
    b.modifiedAt = b.modifiedAt.addSecs(1);
    EXPECT_NE(a, b);
    // Emptiness goes by label and datasets; a raw number alone does not count as content.
    EXPECT_TRUE(PresetImageQuality(QString(), quint16(5)).isEmpty());
    EXPECT_FALSE(PresetImageQuality(CanonImageQuality{}).isEmpty()); // datasets present, even if none
    EXPECT_FALSE(PresetImageQuality(QStringLiteral("RAW"), std::nullopt).isEmpty());
}

TEST(PresetFile, RoundTripKeepsEveryFieldAndWritesTheDocumentedForm) {
    CameraPreset p = basePreset();
    p.createdAt = kCreated.addMSecs(750); // the fraction is not stored
    p.aperture = Value{QStringLiteral("f/5.6"), 0x30};
    p.shutterSpeed = Value{QStringLiteral("1/250"), std::nullopt};
    // Present but empty, which is not the same as absent: it has to be written and come back as an
    // empty value for the final comparison to hold.
    p.iso = Value{QString(), std::nullopt};
    p.imageQuality = PresetImageQuality(CanonImageQuality{{{6, 0, 0}, {1, 1, 2}}});
    p.stillFormatFamily = QStringLiteral("JPEG");
    p.imageSize = QStringLiteral("M");

    const QByteArray bytes = p.encode();
    EXPECT_TRUE(bytes.contains("\n    \"")) << "pretty-printed";
    EXPECT_TRUE(bytes.contains("f\\/5.6")) << "slashes escaped";
    const QJsonObject json = parse(bytes);
    // The id is parsed from lower case but written in upper case, and the file name below follows
    // the same form.
    EXPECT_EQ(json.value("id").toString(), QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"));
    EXPECT_EQ(json.value("createdAt").toString(), QStringLiteral("2025-03-01T14:05:09Z"));
    EXPECT_EQ(json.value("aperture").toObject().value("raw").toInt(), 0x30);
    // A raw value that is not set leaves its key out instead of writing null.
    EXPECT_FALSE(json.value("shutterSpeed").toObject().contains("raw"));
    // With datasets, neither label nor raw is written; the label is worked out again on reading,
    // so the two can't drift apart.
    EXPECT_EQ(json.value("imageQuality").toObject().keys(), QStringList{QStringLiteral("datasets")});
    EXPECT_FALSE(json.contains("whiteBalance"));
    EXPECT_FALSE(json.contains("jpegQuality"));
    // Named by the id, so the slash in "Studio a/b" never reaches a path.
    EXPECT_EQ(p.fileName(), QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.json"));

    const auto back = CameraPreset::decode(bytes);
    ASSERT_TRUE(back);
    CameraPreset expected = p;
    expected.createdAt = kCreated;
    EXPECT_EQ(*back, expected);
}

TEST(PresetFile, DecodeTable) {
    // Left without its closing brace, so each case's tail can add fields and close the object.
    // 15:05:09+01:00 is the same instant as 14:05:09Z, which the first case checks against
    // kCreated.
    const QByteArray head = R"({"id":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","name":"n",)"
                            R"("createdAt":"2025-03-01T14:05:09Z","modifiedAt":"2025-03-01T15:05:09+01:00",)"
                            R"("sourceCameraManufacturer":"","sourceCameraModel":"m")";
    struct Case { const char* what; QByteArray tail; bool readable; std::function<void(const CameraPreset&)> check; };
    // The refused cases sit just past a limit or break a type: 65536 is one more than 16 bits
    // hold, and 4294967296 one more than 32 bits. None of these fields is required, yet a bad one
    // still refuses the whole preset.
    const Case cases[] = {
        {"minimal, offset date", "}", true, [](const CameraPreset& p) {
             EXPECT_EQ(p.modifiedAt, kCreated);
             EXPECT_FALSE(p.aperture);
             EXPECT_FALSE(p.imageQuality);
         }},
        {"bare string quality", R"(,"imageQuality":"RAW"})", true, [](const CameraPreset& p) {
             EXPECT_EQ(*p.imageQuality, PresetImageQuality(QStringLiteral("RAW"), std::nullopt));
         }},
        {"quality without label or datasets", R"(,"imageQuality":{}})", true, [](const CameraPreset& p) {
             EXPECT_EQ(p.imageQuality->label, QString());
             EXPECT_FALSE(p.imageQuality->raw);
         }},
        {"datasets win over an edited label", R"(,"imageQuality":{"label":"Edited","raw":3,"datasets":[{"format":1,"size":0,"quality":3}]}})",
         true, [](const CameraPreset& p) {
             // The stored label "Edited" and raw 3 are both dropped, since datasets decide the
             // label whenever they are there.
             EXPECT_EQ(p.imageQuality->label, QStringLiteral("Jpeg LargeFine"));
             EXPECT_FALSE(p.imageQuality->raw);
             EXPECT_EQ(p.imageQuality->datasets->size(), 1);
         }},
        {"null datasets fall back to label", R"(,"imageQuality":{"label":"L","raw":7,"datasets":null}})", true,
         [](const CameraPreset& p) { EXPECT_EQ(*p.imageQuality, PresetImageQuality(QStringLiteral("L"), quint16(7))); }},
        {"bare string value, escaped slash, null optional", R"(,"aperture":"f\/4.0","iso":null,"extra":1})", true,
         [](const CameraPreset& p) {
             // A bare string is read as a label without a raw value, null counts as absent, and
             // the unknown key "extra" does no harm.
             EXPECT_EQ(*p.aperture, (Value{QStringLiteral("f/4.0"), std::nullopt}));
             EXPECT_FALSE(p.iso);
         }},
        {"raw out of range", R"(,"aperture":{"label":"f/4","raw":65536}})", false, {}},
        {"raw not a whole number", R"(,"aperture":{"label":"f/4","raw":1.5}})", false, {}},
        {"value without label", R"(,"aperture":{"raw":3}})", false, {}},
        {"dataset missing a key", R"(,"imageQuality":{"datasets":[{"format":1,"size":0}]}})", false, {}},
        {"dataset out of range", R"(,"imageQuality":{"datasets":[{"format":4294967296,"size":0,"quality":1}]}})", false, {}},
        {"family not a string", R"(,"stillFormatFamily":3})", false, {}},
    };
    for (const Case& c : cases) {
        const auto p = CameraPreset::decode(head + c.tail);
        EXPECT_EQ(p.has_value(), c.readable) << c.what;
        // The refused cases carry an empty function, and calling one would throw, hence the test
        // of c.check.
        if (p && c.check) c.check(*p);
    }

    // The same text as the first case above, which is readable, so each refusal below is due to
    // its one edit.
    const QByteArray good = head + "}";
    struct Broken { const char* what; QByteArray from, to; };
    // QUuid itself accepts braces, so the decoder has to be stricter than Qt to refuse the braced
    // id.
    const Broken broken[] = {
        {"id not a UUID", "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "not-a-uuid"},
        {"braced id", "\"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0\"", "\"{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}\""},
        {"fractional date", "14:05:09Z", "14:05:09.5Z"},
        {"date without zone", "14:05:09Z", "14:05:09"},
        {"null required key", "\"name\":\"n\"", "\"name\":null"},
        {"missing required key", "\"sourceCameraModel\":\"m\"", "\"other\":\"m\""},
    };
    for (const Broken& b : broken) {
        QByteArray bytes = good;
        // If the text to replace were no longer in the head, the bytes would stay valid and the
        // check below would fail, so an outdated row can't pass unnoticed.
        bytes.replace(b.from, b.to);
        EXPECT_FALSE(CameraPreset::decode(bytes)) << b.what;
    }
}
